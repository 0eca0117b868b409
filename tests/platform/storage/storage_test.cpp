// Snapshots from a sysfs-shaped tree, the device folder and fixtures.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/storage/storage.h"
#include "support/temp_dir.h"

namespace qvo::storage {
namespace {

void make_socket(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

TEST(storage, host_disks_come_from_sysfs_and_exports_from_the_device_folder) {
    test::temp_dir root;
    const auto sys = root / "block";
    std::filesystem::create_directories(sys / "sdb" / "device");
    std::filesystem::create_directories(sys / "sdb" / "queue");
    std::filesystem::create_directories(sys / "loop0" / "queue");  // virtual: skipped
    test::write_file(sys / "sdb" / "device" / "vendor", "ATA     \n");
    test::write_file(sys / "sdb" / "device" / "model", "Disk 2\n");
    test::write_file(sys / "sdb" / "device" / "rev", "1.0\n");
    test::write_file(sys / "sdb" / "size", "2048\n");
    test::write_file(sys / "sdb" / "queue" / "logical_block_size", "4096\n");
    const auto dev = root / "dev";
    std::filesystem::create_directories(dev);
    make_socket(dev / "zdv0");    // a control device, not a disk
    make_socket(dev / "zda");
    test::write_file(dev / "notes", "not a socket");

    const snapshot snap = read_host(sys, dev);
    ASSERT_EQ(snap.disks.size(), 2u);
    EXPECT_EQ(snap.disks[0].name, "sdb");
    EXPECT_EQ(snap.disks[0].vendor, "ATA");
    EXPECT_EQ(snap.disks[0].product, "Disk 2");
    EXPECT_EQ(snap.disks[0].size_bytes, 2048u * 512);
    EXPECT_EQ(snap.disks[0].sector_size_bytes, 4096u);
    EXPECT_EQ(snap.disks[1].name, "zda");
    EXPECT_EQ(snap.disks[1].vendor, export_vendor);
}

TEST(storage, fixtures_replace_the_host) {
    test::temp_dir root;
    test::write_file(root / "host.json", R"({"disks": [{"name": "sda", "serial": "S1", "size_bytes": 1000,
        "sector_size_bytes": 512}], "volumes": {"C:\\": "\\\\?\\Volume{1}\\"}})");
    setenv("QVO_STORAGE_FIXTURE", (root / "host.json").c_str(), 1);
    std::string error;
    const snapshot snap = take_snapshot(&error);
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(snap.disks.size(), 1u);
    EXPECT_EQ(snap.disks[0].serial, "S1");
    char volume[64];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("c:\\", volume, sizeof(volume)));
    EXPECT_STREQ(volume, "\\\\?\\Volume{1}\\");
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointA("D:\\", volume, sizeof(volume)));
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointA("C:\\", volume, 4));

    test::write_file(root / "host.json", R"({"disks": [{"serial": "no name"}]})");
    EXPECT_TRUE(take_snapshot(&error).disks.empty());
    EXPECT_NE(error.find("name"), std::string::npos);
    unsetenv("QVO_STORAGE_FIXTURE");
}

}  // namespace
}  // namespace qvo::storage
