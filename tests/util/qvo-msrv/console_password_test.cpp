// The administrator-password prompt read from a pipe and from a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "util/qvo-msrv/bootstrap_config/console_password.h"

namespace qvo::test {
namespace {

// Puts `fd` in place of the standard input for the fixture's life.
class stdin_swap {
public:
    explicit stdin_swap(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~stdin_swap() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

// Runs `body` with the standard input reading `keys` from a pipe.
template <typename F>
void with_piped_keys(const std::string& keys, F body) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ::close(fds[1]);
    {
        stdin_swap swap(fds[0]);
        body();
    }
    ::close(fds[0]);
}

TEST(console_password, prompted_password_is_checked_and_written_into_the_record) {
    struct {
        std::string keys;
        bool accepted;
        const char* stored;
    } cases[] = {
        {"long-enough\nlong-enough\n", true, "long-enough"},
        {"long-enough\r\nlong-enough\r\n", true, "long-enough"},    // CR ends the line too
        {"long-enoughXY\b\b\nlong-enough\n", true, "long-enough"},  // backspace erases
        {"long\x01-enough\nlong-enough\n", true, "long-enough"},    // control keys ignored
        {"short\n", false, ""},
        {"long-enough\nlong-enougH\n", false, ""},
        {"long-enough\n", false, ""},  // the input ends before the second prompt
        {"", false, ""},
    };
    for (const auto& c : cases) {
        config_bootstrap_data data;
        data.reset();
        bool accepted = false;
        with_piped_keys(c.keys, [&] { accepted = update_bootstrap_data_password(&data); });
        EXPECT_EQ(accepted, c.accepted) << c.keys;
        EXPECT_STREQ(data.admin_password, c.stored) << c.keys;
    }
}

TEST(console_password, prompt_stops_at_1023_characters) {
    std::string password;
    with_piped_keys(std::string(1500, 'a') + "\n",
                    [&] { password = read_console_password(nullptr); });
    EXPECT_EQ(password, std::string(1023, 'a'));
}

// On a terminal nothing typed is echoed, the erase key works, and the
// terminal's settings are as they were afterwards.
TEST(console_password, terminal_keys_are_not_echoed) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    // The keys are typed once the prompt has switched echo off, as a person
    // would type them.
    std::thread typist([&] {
        termios now{};
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::tcgetattr(slave, &now);
        } while (now.c_lflag & ECHO);
        for (char key : std::string("secret-pwX\x7f\r")) (void)::write(master, &key, 1);
    });
    std::string password;
    {
        stdin_swap swap(slave);
        password = read_console_password("Password: ");
    }
    typist.join();
    EXPECT_EQ(password, "secret-pw");
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // The prompt went to the standard output; the terminal shows nothing.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[64];
    const ssize_t n = ::read(master, echoed, sizeof echoed);
    EXPECT_LE(n, 0) << std::string(echoed, n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace qvo::test
