// Standard Linux NBD clients against an export: qemu-io, nbdinfo, nbdcopy,
// nbdsh and fio's nbd engine speak the protocol as third parties do.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "ram_export.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace qvo::disk::test {
namespace {

class nbd_clients : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ex.server); }
    std::string run(const std::string& command, bool* ok) {
        bool status = false;
        std::string out = qvo::test::run_command(command + " 2>&1", status);
        *ok = status;
        return out;
    }
    ram_export ex;
};

TEST_F(nbd_clients, qemu_io_writes_and_reads_patterns_anywhere) {
    const std::string commands =
        " -c 'write -P 0xab 0 4k' -c 'read -P 0xab 0 4k'"
        " -c 'write -P 0x11 513 1000' -c 'read -P 0x11 513 1000' -c 'read -P 0xab 0 513'"
        " -c 'write -P 0x22 1M 3M' -c 'read -P 0x22 1M 3M'"
        " -c 'write -P 0x33 67108352 512' -c 'read -P 0x33 67108352 512'"
        " -c 'discard 1M 1M' -c 'read -P 0 1M 1M' -c 'read -P 0x22 2M 2M' -c 'flush'"
        " -c 'write -z 2M 64k' -c 'read -P 0 2M 64k' -c 'read -P 0 40M 1M'";
    bool ok = false;
    const std::string out = run("qemu-io -f raw '" + ram_export::uri() + "'" + commands, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out.find("fail"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

TEST_F(nbd_clients, nbdinfo_and_qemu_img_see_size_and_block_sizes) {
    bool ok = false;
    std::string out = run("nbdinfo --json '" + ram_export::uri() + "'", &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("\"export-size\": 67108864"), std::string::npos) << out;
    EXPECT_NE(out.find("\"block_size_minimum\": 512"), std::string::npos) << out;
    EXPECT_NE(out.find("\"block_size_maximum\": 33554432"), std::string::npos) << out;
    EXPECT_NE(out.find("\"can_trim\": true"), std::string::npos) << out;
    out = run("qemu-img info --output=json '" + ram_export::uri() + "'", &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("\"virtual-size\": 67108864"), std::string::npos) << out;
}

TEST_F(nbd_clients, nbdcopy_round_trip_is_byte_exact) {
    qvo::test::temp_dir dir;
    std::string data(16u << 20, '\0');
    std::mt19937_64 random(7);
    for (auto& c : data) c = static_cast<char>(random());
    qvo::test::write_file(dir / "in", data);
    bool ok = false;
    std::string out =
        run("nbdcopy '" + (dir / "in").string() + "' '" + ram_export::uri() + "'", &ok);
    ASSERT_TRUE(ok) << out;
    out = run("nbdcopy '" + ram_export::uri() + "' '" + (dir / "out").string() + "'", &ok);
    ASSERT_TRUE(ok) << out;
    const std::string back = qvo::test::read_file(dir / "out");
    ASSERT_EQ(back.size(), 64u << 20);
    EXPECT_TRUE(back.compare(0, data.size(), data) == 0);
    EXPECT_EQ(back.find_first_not_of('\0', data.size()), std::string::npos);
}

TEST_F(nbd_clients, nbdsh_sees_the_flags_and_reads_zeros_after_trim) {
    const std::string script =
        "h.connect_uri('" + ram_export::uri() +
        "')\n"
        "assert h.can_flush() and h.can_fua() and h.can_trim() and h.can_zero()\n"
        "assert not h.is_read_only() and not h.can_multi_conn()\n"
        "h.pwrite(b'\\x77' * 65536, 1048576)\n"
        "assert h.pread(65536, 1048576) == b'\\x77' * 65536\n"
        "h.trim(65536, 1048576)\n"
        "assert h.pread(65536, 1048576) == bytes(65536)\n"
        "h.flush()\n"
        "print('done')\n";
    qvo::test::temp_dir dir;
    qvo::test::write_file(dir / "check.py", script);
    bool ok = false;
    // nbdsh runs under the system's Python, which carries the nbd module.
    const std::string out = run(
        "PATH=/usr/bin:$PATH nbdsh -c \"exec(open('" + (dir / "check.py").string() + "').read())\"",
        &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

TEST_F(nbd_clients, fio_verifies_random_writes_at_queue_depth_32) {
    bool ok = false;
    const std::string out =
        run("fio --name=verify --ioengine=nbd --uri='" + ram_export::uri() +
                "' --rw=randwrite --bs=4k --iodepth=32 --size=16m --verify=crc32c"
                " --do_verify=1 --verify_fatal=1 --output-format=terse",
            &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out.find("verify:"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

}  // namespace
}  // namespace qvo::disk::test
