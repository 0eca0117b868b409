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
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control_api/request_number.h"
#include "platform/disk/disk_stack.h"
#include "platform/places/places.h"
#include "platform/win32/device_io.h"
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
            execl(QVO_DRIVER_HOST, QVO_DRIVER_HOST, "--quiet", "--format-blank",
                  static_cast<char*>(nullptr));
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

// A unit request on the card's control device; false when it failed.
bool unit_request(HANDLE card, std::uint32_t dir, std::uint32_t nr,
                  std::vector<std::uint8_t>* record) {
    namespace c = qvo::control_api;
    const std::uint32_t size = static_cast<std::uint32_t>(record->size());
    DWORD returned = 0;
    return DeviceIoControl(card,
                           c::control_code(c::request_number(dir, c::ioc_type_driver, nr, size)),
                           record->data(), size, record->data(), size, &returned, nullptr);
}

TEST_F(host_disk, every_unit_is_an_export_of_its_own) {
    std::string uri;
    ASSERT_TRUE(start(&uri)) << log();
    HANDLE card = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(card, INVALID_HANDLE_VALUE);
    // The compatibility unit covering the card makes room for two units.
    std::vector<std::uint8_t> next(16, 0);
    next[0] = 1;
    ASSERT_TRUE(unit_request(card, 3, 235, &next));
    std::vector<std::uint8_t> gone(8, 0);
    std::memcpy(gone.data(), next.data() + 4, 4);
    ASSERT_TRUE(unit_request(card, 1, 233, &gone));
    std::vector<std::string> names;
    for (std::uint8_t id = 1; id <= 2; ++id) {
        std::vector<std::uint8_t> create(72, 0);
        std::memset(create.data(), 0x40 + id, 16);  // the unit's identity
        const std::uint64_t sectors = 1u << 21;     // 1 GiB of 512-byte sectors
        std::memcpy(create.data() + 16, &sectors, 8);
        const std::uint8_t compat[16] = {0x91, 0x7e, 0x7d, 0xbf, 0x06, 0x4b, 0x42, 0x22,
                                         0xa2, 0x6e, 0xf5, 0x7e, 0x21, 0xd7, 0x5a, 0x11};
        std::memcpy(create.data() + 48, compat, 16);
        ASSERT_TRUE(unit_request(card, 3, 232, &create)) << int(id);
        std::vector<std::uint8_t> record(152, 0);
        std::memcpy(record.data(), create.data() + 68, 4);
        ASSERT_TRUE(unit_request(card, 3, 234, &record));
        names.emplace_back(reinterpret_cast<const char*>(record.data() + 89));
        ASSERT_FALSE(names.back().empty()) << "the unit's disk is exposed";
    }
    CloseHandle(card);
    // Each export is published once its disk is made.
    for (const std::string& name : names) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(qvo::disk::disk_socket_path(name)) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(20ms);
    }
    bool ok = false;
    std::string out = run("nbdinfo --size '" + qvo::disk::disk_nbd_uri(names[0]) + "'", &ok);
    ASSERT_TRUE(ok) << out << log();
    EXPECT_EQ(out, "1073741824\n");
    out = run(
        "qemu-io -f raw '" + qvo::disk::disk_nbd_uri(names[0]) +
            "' -c 'write -P 0x5a 0 64k' -c 'read -P 0x5a 0 64k' -c 'write -P 0x5b 1073676288 64k'",
        &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out.find("fail"), std::string::npos) << out;
    // The second unit is a range of its own: it sees none of the first.
    out =
        run("qemu-io -f raw '" + qvo::disk::disk_nbd_uri(names[1]) + "' -c 'read -P 0 0 64k'", &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out.find("fail"), std::string::npos) << out;
    EXPECT_TRUE(stop()) << log();
}

}  // namespace
