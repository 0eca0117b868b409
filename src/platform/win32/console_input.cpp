#include "platform/win32/console_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qvo::platform {

namespace {

constexpr int key_enter = 13;
constexpr int key_backspace = 8;
constexpr int key_erase = 0x7f;

// The terminal's settings while keys are read quietly.
termios saved;
bool quiet = false;

void restore_terminal() {
    if (!quiet) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    quiet = false;
}

// Echo and line buffering off; false when the input is no terminal.
bool make_quiet() {
    if (quiet) return true;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    static const bool at_exit = std::atexit(restore_terminal) == 0;
    (void)at_exit;
    termios keys = saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    quiet = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    return quiet;
}

// One byte of the standard input; -1 at its end or on an error.
int read_byte() {
    unsigned char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

int _getch() {
    const bool terminal = make_quiet();
    int c = read_byte();
    if (!terminal)
        while (c == '\r') c = read_byte();
    if (c < 0 || c == '\n' || c == '\r') {
        restore_terminal();
        return key_enter;
    }
    if (terminal && c == key_erase) return key_backspace;
    return c;
}

}  // namespace qvo::platform
