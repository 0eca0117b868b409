// What a disk answers without touching its block device: capacity, mode
// sense, verify and bounds of reads and writes, geometry by capacity,
// storage properties, and the ids and texts of its child device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/disk/disk_identity.h"
#include "driver/disk/disk_ioctl.h"
#include "driver/disk/disk_property.h"
#include "driver/disk/disk_scsi.h"
#include "platform/kernel/storage_requests.h"

namespace qvo::driver {
namespace {

namespace k = qvo::kernel;

kqvo_disk sized(std::uint64_t sectors, std::uint32_t block = 512, std::uint32_t card_sector = 0) {
    kqvo_disk d;
    kqvo_disk_size(&d, block, sectors, card_sector);
    std::strcpy(d.uuid_text, "0a0b0c0d-0000-1111-2222-333344445555");
    std::strcpy(d.card_serial, "1416G0101");
    return d;
}

std::uint64_t be(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

k::NTSTATUS run(kqvo_disk* d, std::vector<std::uint8_t> cdb, std::vector<std::uint8_t>* data,
                std::uint32_t* bytes = nullptr) {
    k::scsi_request_block srb;
    std::memcpy(srb.cdb, cdb.data(), cdb.size());
    srb.cdb_length = static_cast<std::uint8_t>(cdb.size());
    srb.data_buffer = data->data();
    srb.data_transfer_length = static_cast<std::uint32_t>(data->size());
    std::uint32_t out = 0;
    const k::NTSTATUS status = kqvo_disk_execute_cdb(d, nullptr, &srb, &out);
    if (bytes) *bytes = out;
    return status;
}

TEST(disk_sizes, the_reported_sector_is_the_cards_when_not_smaller_than_the_block) {
    kqvo_disk d = sized(8000, 512, 4096);
    EXPECT_EQ(d.sector_size, 4096u);
    EXPECT_EQ(d.ratio, 8u);
    EXPECT_EQ(d.sectors, 1000u);
    EXPECT_EQ(d.capacity, 4096000u);
    d = sized(8000, 4096, 512);
    EXPECT_EQ(d.sector_size, 4096u);
    EXPECT_EQ(d.sectors, 8000u);
}

TEST(disk_commands, read_capacity_reports_the_last_sector_and_clamps_at_32_bits) {
    kqvo_disk big = sized((1ULL << 32) + 5);
    std::vector<std::uint8_t> data(8);
    ASSERT_EQ(run(&big, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &data), k::STATUS_SUCCESS);
    EXPECT_EQ(be(data.data(), 4), 0xFFFFFFFFu);
    EXPECT_EQ(be(data.data() + 4, 4), 512u);
    data.assign(12, 0);
    std::vector<std::uint8_t> cdb16(16, 0);
    cdb16[0] = 0x9E;
    cdb16[1] = 0x10;
    std::uint32_t bytes = 0;
    ASSERT_EQ(run(&big, cdb16, &data, &bytes), k::STATUS_SUCCESS);
    EXPECT_EQ(bytes, 12u);
    EXPECT_EQ(be(data.data(), 8), (1ULL << 32) + 4);
    kqvo_disk small = sized(1000);
    data.assign(8, 0);
    ASSERT_EQ(run(&small, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &data), k::STATUS_SUCCESS);
    EXPECT_EQ(be(data.data(), 4), 999u);
    data.assign(4, 0xFF);
    ASSERT_EQ(run(&small, {0x1A, 0, 0, 0, 4, 0}, &data), k::STATUS_SUCCESS);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{4, 0, 0, 0}));
}

TEST(disk_commands, reads_and_writes_past_the_end_fail_before_the_block_device_is_asked) {
    kqvo_disk d = sized(1000);
    struct bounds_case {
        const char* name;
        std::vector<std::uint8_t> cdb;
        std::uint32_t bytes;
        k::NTSTATUS status;
    };
    const bounds_case cases[] = {
        // Inside the disk: with no block device behind it, "not ready".
        {"read(10) of the last sector",
         {0x28, 0, 0, 0, 0x03, 0xE7, 0, 0, 1, 0},
         512,
         k::STATUS_DEVICE_NOT_READY},
        {"read(10) one sector further",
         {0x28, 0, 0, 0, 0x03, 0xE8, 0, 0, 1, 0},
         512,
         k::STATUS_INVALID_BLOCK_LENGTH},
        {"write(10) across the end",
         {0x2A, 0, 0, 0, 0x03, 0xE7, 0, 0, 2, 0},
         1024,
         k::STATUS_INVALID_BLOCK_LENGTH},
        {"read(16) at a huge LBA",
         {0x88, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
         512,
         k::STATUS_INVALID_BLOCK_LENGTH},
        {"verify(10) past the end",
         {0x2F, 0, 0, 0, 0x03, 0xE0, 0, 0, 9, 0},
         0,
         k::STATUS_INVALID_BLOCK_LENGTH},
        {"verify(10) to the end", {0x2F, 0, 0, 0, 0x03, 0xE0, 0, 0, 8, 0}, 0, k::STATUS_SUCCESS},
        {"synchronize cache without a block device",
         {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         k::STATUS_DEVICE_NOT_READY},
        {"unknown command", {0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, k::STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        std::vector<std::uint8_t> data(t.bytes);
        EXPECT_EQ(run(&d, t.cdb, &data), t.status);
    }
    EXPECT_EQ(kqvo_disk_srb_status(k::STATUS_INVALID_BLOCK_LENGTH), 0x15);
    EXPECT_EQ(kqvo_disk_srb_status(k::STATUS_NO_SUCH_DEVICE), 0x08);
    EXPECT_EQ(kqvo_disk_srb_status(k::STATUS_SUCCESS), 0x01);
    EXPECT_EQ(kqvo_disk_srb_status(k::STATUS_DEVICE_NOT_READY), 0x06);
}

TEST(disk_geometry, tracks_and_sectors_follow_the_capacity) {
    struct geometry_case {
        std::uint64_t bytes;
        std::uint32_t tracks, sectors;
    };
    const geometry_case cases[] = {{0x7FFE00, 16, 2},         {0x800000, 32, 8},
                                   {0x1FFFFE00, 32, 8},       {0x7FFFFE00, 128, 16},
                                   {0x100000000ULL, 256, 32}, {0x1FFFFFE00ULL, 256, 32},
                                   {0x200000000ULL, 255, 63}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.bytes);
        kqvo_disk d = sized(t.bytes / 512);
        std::uint8_t out[24];
        kqvo_disk_geometry(&d, out);
        std::uint32_t tracks, sectors, media, bytes_per_sector;
        std::uint64_t cylinders;
        std::memcpy(&cylinders, out, 8);
        std::memcpy(&media, out + 8, 4);
        std::memcpy(&tracks, out + 12, 4);
        std::memcpy(&sectors, out + 16, 4);
        std::memcpy(&bytes_per_sector, out + 20, 4);
        EXPECT_EQ(tracks, t.tracks);
        EXPECT_EQ(sectors, t.sectors);
        EXPECT_EQ(media, 12u);
        EXPECT_EQ(bytes_per_sector, 512u);
        EXPECT_EQ(cylinders, t.bytes / t.tracks / t.sectors / 512);
    }
}

std::vector<std::uint8_t> query(const kqvo_disk& d, std::uint32_t id, std::uint32_t type,
                                std::size_t out_length, k::NTSTATUS* status) {
    k::storage_property_query q;
    q.property_id = id;
    q.query_type = type;
    std::vector<std::uint8_t> out(out_length, 0xCC);
    std::uint64_t bytes = 0;
    *status = kqvo_disk_query_property(&d, &q, sizeof q, out.data(), out.size(), &bytes);
    out.resize(bytes);
    return out;
}

TEST(disk_properties, descriptors_answer_in_full_or_header_only) {
    kqvo_disk d = sized(2343750000ULL);  // 1.2 TB
    d.version_word = (4u << 20) | (2u << 10) | 7u;
    d.revision = 0x40000005;
    k::NTSTATUS status;
    auto header = query(d, 0, 0, 8, &status);
    ASSERT_EQ(status, k::STATUS_SUCCESS);
    ASSERT_EQ(header.size(), 8u);
    EXPECT_EQ(header[0], 40);
    EXPECT_EQ(header[4] | header[5] << 8, 296);
    auto full = query(d, 0, 0, 512, &status);
    ASSERT_EQ(full.size(), 296u);
    auto text_at = [&](std::uint32_t offset_field) {
        std::uint32_t offset;
        std::memcpy(&offset, full.data() + offset_field, 4);
        return std::string(reinterpret_cast<const char*>(full.data() + offset));
    };
    EXPECT_EQ(text_at(12), "Veltra ");
    EXPECT_EQ(text_at(16), "Skelvor3 1200GB ");
    EXPECT_EQ(text_at(24), "0a0b0c0d-0000-1111-2222-333344445555 ");
    EXPECT_EQ(text_at(20), "4.2.7  rev 1073741829 Internal");
    auto id = query(d, 2, 0, 512, &status);
    EXPECT_EQ(std::string(id.begin() + 36, id.end()),
              "1416G0101 {0a0b0c0d-0000-1111-2222-333344445555} ");
    auto adapter = query(d, 1, 0, 64, &status);
    ASSERT_EQ(adapter.size(), 32u);
    std::uint32_t max_transfer;
    std::memcpy(&max_transfer, adapter.data() + 8, 4);
    EXPECT_EQ(max_transfer, 0x20000u);
    auto trim = query(d, 8, 0, 64, &status);
    ASSERT_EQ(trim.size(), 12u);
    EXPECT_EQ(trim[8], 1);

    for (std::uint32_t known : {0u, 1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 12u, 14u}) {
        query(d, known, 1, 0, &status);
        EXPECT_EQ(status, k::STATUS_SUCCESS) << known;
    }
    query(d, 3, 1, 0, &status);
    EXPECT_EQ(status, k::STATUS_NOT_SUPPORTED);
    query(d, 3, 0, 64, &status);
    EXPECT_EQ(status, k::STATUS_NOT_SUPPORTED);
    query(d, 0, 2, 64, &status);
    EXPECT_EQ(status, k::STATUS_NOT_SUPPORTED);
    query(d, 0, 0, 4, &status);
    EXPECT_EQ(status, k::STATUS_INVALID_PARAMETER);
}

TEST(disk_identity, ids_and_texts_of_the_child) {
    EXPECT_EQ(kqvo_disk_capacity_10gb(1200000000000ULL), 1200u);
    EXPECT_EQ(kqvo_disk_device_id(1200), "PCIE\\DiskVeltranoIO_Tarvex__1200GB_0001");
    bool defaulted = false;
    EXPECT_EQ(kqvo_disk_description_text("   ", 1, 0, 1200, &defaulted), "Tarvex");
    EXPECT_TRUE(defaulted);
    EXPECT_EQ(kqvo_disk_description_text("Board X  ", 4, 1, 1200, &defaulted),
              "Board X, Port 1, Tarvex 1200GB");
    EXPECT_FALSE(defaulted);
    const std::string long_name(126, 'n');
    EXPECT_EQ(kqvo_disk_description_text(long_name, 14, 2, 10, &defaulted).size(), 128u);
    EXPECT_EQ(kqvo_disk_location_text(5, 3, "u"), "PCI bus 5, PCI slot 3, SN u");
    EXPECT_EQ(kqvo_disk_location_text(5, 0, "u"), "PCI bus 5, SN u");
}

}  // namespace
}  // namespace qvo::driver
