// Block headers with their opener on the simulated card: written, read back
// and gathered into the format table at attach; the NV-data record that rides
// in every opener, recovered at the next start.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control_api/control_records.h"
#include "driver/bdev/nand_builders.h"
#include "driver/control/control_ioctl.h"
#include "driver/ftl/eb_header.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_le.h"
#include "media_card_fixture.h"

namespace qvo::driver::test {
namespace {

struct opener_card : media_card {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(lebmap_write_all(nd()), 0);
        eb_format_record_build(format, 2, false, 7, volume, 512, 1000000, 0, true, false);
        geometry = bdev()->geo.default_geometry;
        geometry.header_size = eb_header_page_bytes(nd());
    }
    // Erases `block` and writes its header page with the opener; `edit`
    // changes the opener before it is sealed.
    template <typename F>
    void write_header(std::uint16_t block, std::uint64_t sequence, F edit) {
        ASSERT_EQ(nand_erase_eb(nd(), block, nullptr, 0), 0);
        const std::uint32_t d = page_bytes(block, 0);
        std::vector<std::uint8_t> page(d, 0);
        const std::uint32_t bytes = eb_header_page_bytes(nd());
        eb_opener_page_build(nd(), block, sequence, 0xFFFF, format, geometry, page.data(), bytes);
        // Rebuild after the edit: the opener sits behind the sealed header.
        std::vector<std::uint8_t> plain(bytes);
        eb_header_pages_unpacked(page.data(), block, bytes, plain.data());
        edit(plain.data() + eb_header_payload_start);
        std::memcpy(page.data(), plain.data(), bytes);
        eb_header_build(nd(), block, page.data(), bytes);
        ASSERT_EQ(nand_program_page(nd(), block, 0, page.data(), d, true), 0);
    }
    void write_header(std::uint16_t block, std::uint64_t sequence) {
        write_header(block, sequence, [](std::uint8_t*) {});
    }
    // Undoes the scrambling and the payload move of a built page.
    void eb_header_pages_unpacked(const std::uint8_t* built, std::uint16_t seed,
                                  std::uint32_t bytes, std::uint8_t* out) {
        std::memcpy(out, built, bytes);
        const std::uint32_t p = eb_header_first_area(nd());
        eb_header_page_unpack(out, seed, true, p, bytes - p);
    }

    std::uint8_t format[eb_format_record_bytes];
    std::uint8_t volume[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    log_geometry geometry{};
};

TEST_F(opener_card, an_opener_reads_back_and_registers_its_format) {
    write_header(30, 64 * 5);
    std::vector<std::uint8_t> page(eb_header_page_bytes(nd()));
    std::vector<std::uint8_t> o(eb_opener_bytes);
    ASSERT_EQ(eb_header_read(nd(), page.data(), 30, o.data()), 0);
    EXPECT_EQ(o[0], 0x84);
    EXPECT_EQ(le_get<std::uint32_t>(o.data(), 4), 0xFFFE0000u + 30);
    EXPECT_EQ(le_get<std::uint16_t>(o.data(), 10), eb_opener_version);
    EXPECT_EQ(le_get<std::uint64_t>(o.data(), 176), 64u * 5);
    EXPECT_EQ(le_get<std::uint32_t>(o.data(), nv_area_offset), nv_magic);
    ASSERT_EQ(eb_header_read(nd(), page.data(), 31, o.data()), 0);
    EXPECT_EQ(o[0], 0xFF) << "an erased block has no opener";

    write_header(31, 64 * 6);
    std::vector<eb_block_info> info(bdev()->leb_count);
    eb_attach_scan scan{};
    ASSERT_EQ(eb_headers_read(nd(), info.data(), &scan), 0);
    EXPECT_EQ(info[0].kind, eb_block_retired) << "a LEB map copy";
    EXPECT_EQ(info[30].kind, eb_block_data);
    EXPECT_EQ(info[30].sequence, 64u * 5);
    EXPECT_EQ(info[31].format_id, 7u);
    EXPECT_EQ(info[32].kind, eb_block_erased);
    EXPECT_EQ(le_get<std::uint16_t>(scan.formats[0], 6), 1);
    EXPECT_EQ(le_get<std::uint32_t>(scan.formats[0], 8), 7u);
    EXPECT_EQ(std::memcmp(scan.formats[0] + 12, volume, 16), 0);
    EXPECT_EQ(le_get<std::uint64_t>(scan.formats[0], 32), 1000000u);
    EXPECT_EQ(scan.formats[0][48], 1);
    EXPECT_EQ(le_get<std::uint16_t>(scan.formats[1], 6), 0) << "one format";
    EXPECT_FALSE(scan.format_invalid);
}

TEST_F(opener_card, inconsistent_headers_fail_the_read) {
    struct bad_case {
        const char* what;
        void (*edit)(std::uint8_t*);
        int result;
        const char* message;
    };
    const bad_case cases[] = {
        {"another geometry", [](std::uint8_t* o) { le_put<std::uint32_t>(o, 128, 4096); }, -22,
         "had sector size mismatch"},
        {"version 1536", [](std::uint8_t* o) { le_put<std::uint16_t>(o, 10, 1536); }, -9,
         "unsupported format version 1536"},
        {"version 4", [](std::uint8_t* o) { le_put<std::uint16_t>(o, 10, 4); }, -9,
         "unsupported format version 4"},
        {"label of another block",
         [](std::uint8_t* o) { le_put<std::uint32_t>(o, 4, 0xFFFE0000u + 3); }, -22,
         "has EBO number mismatch"},
        {"another log id", [](std::uint8_t* o) { le_put<std::uint16_t>(o, 170, 2); }, -22,
         "has invalid log_id: 2"},
    };
    write_header(40, 64);
    std::uint16_t block = 41;
    for (const auto& c : cases) {
        write_header(block, 128, c.edit);
        std::vector<eb_block_info> info(bdev()->leb_count);
        eb_attach_scan scan{};
        EXPECT_EQ(eb_headers_read(nd(), info.data(), &scan), c.result) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
        ASSERT_EQ(nand_erase_eb(nd(), block, nullptr, 0), 0);
        ++block;
    }
}

TEST_F(opener_card, a_newer_format_replaces_the_record_and_marks_the_card) {
    write_header(50, 64);
    write_header(51, 128, [](std::uint8_t* o) { le_put<std::uint32_t>(o, 108, 8); });
    std::vector<eb_block_info> info(bdev()->leb_count);
    eb_attach_scan scan{};
    ASSERT_EQ(eb_headers_read(nd(), info.data(), &scan), 0);
    EXPECT_EQ(le_get<std::uint32_t>(scan.formats[0], 8), 8u);
    EXPECT_TRUE(scan.format_invalid);
}

TEST_F(opener_card, the_nv_record_comes_back_newer_at_the_next_start) {
    ASSERT_NE(nv_data_of(nd()), nullptr);
    EXPECT_TRUE(logged("Init NV data'"));
    EXPECT_TRUE(nv_data_is_fresh(nd()));
    const std::uint64_t generation = le_get<std::uint64_t>(nv_data_of(nd())->record, 204);
    write_header(60, 64);
    write_header(61, 128);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(logged("Init NV data'"));
    nv_status st{};
    ASSERT_EQ(nv_data_status_get(nd(), &st), 0);
    EXPECT_EQ(st.version, eb_opener_version);
    EXPECT_EQ(st.sectors, 1000000u);
    EXPECT_EQ(std::memcmp(st.identity, volume, 16), 0);
    EXPECT_EQ(st.persistent_trim, 1);
    // Each stamp writes the current generation and then counts one up: the
    // newest opener carries generation + 1, and the load adds one.
    EXPECT_EQ(le_get<std::uint64_t>(nv_data_of(nd())->record, 204), generation + 2);
    std::uint8_t usage[60];
    EXPECT_EQ(nv_data_usage_get(nd(), usage), 0);
    EXPECT_NE(le_get<std::uint64_t>(usage, 0), 0u) << "creation time";
}

TEST_F(opener_card, the_format_information_requests_read_the_recovered_record) {
    card_control control;
    control.pd = pd();
    auto ask = [&](std::uint32_t dir, std::uint32_t size, std::uint32_t nr, void* record) {
        auto address = reinterpret_cast<std::uintptr_t>(record);
        control_user_span_set(address, size);
        int rc = control_ioctl(&control, veltra_ioc(dir, size, nr), address);
        control_user_span_clear();
        return rc;
    };
    qvo::control_api::format_info_record info{};
    // A card whose blocks carry no opener was never formatted.
    EXPECT_EQ(ask(ioc_read_write, 48, 77, &info), -1);
    EXPECT_EQ(info.version, 0);

    write_header(70, 64);
    ASSERT_NO_FATAL_FAILURE(restart());
    control.pd = pd();
    ASSERT_EQ(ask(ioc_read_write, 48, 77, &info), 0);
    EXPECT_EQ(info.version, eb_opener_version);
    EXPECT_EQ(info.sector_size, 512u);
    EXPECT_EQ(info.sectors, 1000000u);
    EXPECT_EQ(info.mode, 1u);
    EXPECT_EQ(std::memcmp(info.uuid, volume, 16), 0);
    EXPECT_EQ(info.status_s6, 1) << "persistent trim";

    qvo::control_api::nv_flags_record flags{};
    EXPECT_EQ(ask(ioc_read, 8, 115, &flags), 0);
    std::uint8_t usage[64] = {};
    EXPECT_EQ(ask(ioc_read, 64, 155, usage), 0);
    EXPECT_NE(le_get<std::uint64_t>(usage, 0), 0u) << "creation time";
}

TEST(nv_area, impossible_counters_and_foreign_magic_are_refused) {
    std::uint8_t a[128] = {};
    le_put<std::uint32_t>(a, 0, nv_magic);
    EXPECT_TRUE(nv_area_check(a));
    le_put<std::uint64_t>(a, 28, nv_impossible_count + 1);
    EXPECT_FALSE(nv_area_check(a));
    le_put<std::uint64_t>(a, 28, 0);
    le_put<std::uint32_t>(a, 64, 16);
    EXPECT_FALSE(nv_area_check(a)) << "flags above 15";
    le_put<std::uint32_t>(a, 64, 0);
    le_put<std::uint64_t>(a, 4, ~0ull);
    EXPECT_FALSE(nv_area_check(a)) << "generation all ones";
    le_put<std::uint64_t>(a, 4, 1);
    le_put<std::uint32_t>(a, 0, 0xC0FFEF00);
    EXPECT_FALSE(nv_area_check(a));
}

}  // namespace
}  // namespace qvo::driver::test
