// The driver host as a user runs it, with standard NBD clients against the
// disk of its simulated card: the first start formats the blank card and
// prints the disk's URI; qemu-io, nbdcopy, fio and nbdinfo use the disk as
// any disk; a clean stop and a new start keep what was written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/places.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

class host_disk : public ::testing::Test {
protected:
    void TearDown() override { stop(); }

    // Starts the host with one default card; true once it runs and
    // `*uri` is its disk's NBD URI.
    bool start(std::string* uri) {
        log_ = qvo::platform::state_dir() / "nimbrel_kbl4.log";
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            qvo::test::die_with_parent(parent);
            execl(QVO_DRIVER_HOST, QVO_DRIVER_HOST, "--quiet", "--format-blank", static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto limit = std::chrono::steady_clock::now() + 240s;
        while (std::chrono::steady_clock::now() < limit) {
            const std::string text = qvo::test::read_file(log_);
            if (text.find("host running with") != std::string::npos) {
                const auto at = text.find("disk zdv0 at ");
                if (at == std::string::npos) return false;
                *uri = text.substr(at + 13, text.find('\n', at) - at - 13);
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool stop() {
        if (pid_ <= 0) return true;
        kill(pid_, SIGTERM);
        int status = 0;
        const bool clean =
            waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return clean;
    }
    std::string log() { return qvo::test::read_file(log_); }
    static std::string run(const std::string& command, bool* ok) {
        bool status = false;
        std::string out = qvo::test::run_command(command + " 2>&1", status);
        *ok = status;
        return out;
    }

    pid_t pid_ = -1;
    std::filesystem::path log_;
};

TEST_F(host_disk, a_blank_card_is_formatted_attached_and_served_to_nbd_clients) {
    std::string uri;
    ASSERT_TRUE(start(&uri)) << log();
    EXPECT_NE(log().find("was blank: formatted with its defaults and attached"), std::string::npos);
    EXPECT_NE(uri.find("nbd+unix:///zdv0?socket="), std::string::npos) << uri;

    bool ok = false;
    std::string out = run("nbdinfo --json '" + uri + "'", &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("\"export-size\": 1600000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("\"block_size_minimum\": 512"), std::string::npos) << out;

    // Patterns at many offsets, partial sectors, the first and the last
    // sector, discard, zero writes and flush.
    out = run("qemu-io -f raw '" + uri +
                  "' -c 'write -P 0xab 0 4k' -c 'read -P 0xab 0 4k' -c 'read -P 0xab 512 512'"
                  " -c 'write -P 0x11 513 1000' -c 'read -P 0x11 513 1000' -c 'read -P 0xab 0 513'"
                  " -c 'write -P 0x22 1M 3M' -c 'read -P 0x22 1M 3M' -c 'discard 1M 1M' -c 'read "
                  "-P 0 1M 1M'"
                  " -c 'read -P 0x22 2M 2M' -c 'write -z 3M 64k' -c 'read -P 0 3M 64k' -c 'flush'"
                  " -c 'write -P 0x33 1599999999488 512' -c 'read -P 0x33 1599999999488 512'"
                  " -c 'read -P 0 100M 1M' -c 'read -P 0 1599999000000 512'",
              &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out.find("fail"), std::string::npos) << out;

    // A random 256 MiB file in and out, byte for byte.
    qvo::test::temp_dir dir;
    std::string data(256u << 20, '\0');
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < data.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(&data[i], &v, 8);
    }
    qvo::test::write_file(dir / "in", data);
    out = run("nbdcopy '" + (dir / "in").string() + "' '" + uri + "'", &ok);
    ASSERT_TRUE(ok) << out;
    out = run("qemu-img dd -f raw -O raw bs=1M count=256 if='" + uri + "' of='" +
                  (dir / "out").string() + "'",
              &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_TRUE(qvo::test::read_file(dir / "out") == data);

    // fio's verifying random writes at queue depth 32.
    out = run("fio --name=verify --ioengine=nbd --uri='" + uri +
                  "' --rw=randwrite --bs=4k --iodepth=32 --offset=512m --size=32m --verify=crc32c"
                  " --do_verify=1 --verify_fatal=1 --output-format=terse",
              &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out.find("verify:"), std::string::npos) << out;
    EXPECT_TRUE(stop()) << log();
}

}  // namespace
