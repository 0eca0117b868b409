// The erase-block header record: its seal (CRC-32K), its scrambling, the
// check that tells erased, plain, scrambled and damaged headers apart, and
// the header page with its payload.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "driver/ftl/crc32k.h"
#include "driver/ftl/eb_header.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver::test {
namespace {

eb_header_fields sample_fields(std::uint16_t block) {
    eb_header_fields f{};
    f.block = block;
    f.version = 4;
    f.physical = block;
    f.failed_pads = 0x5;
    f.erase_time = 1700000000;
    f.erase_count = 42;
    f.layout_word = 7;
    f.spare_bytes = 4096;
    return f;
}

// A header page of two areas as the writer leaves it.
std::vector<std::uint8_t> written_page(std::uint16_t block, std::uint32_t p, std::uint32_t s,
                                       std::vector<std::uint8_t>* payload) {
    std::vector<std::uint8_t> page(p + s, 0);
    payload->resize(p + s - 96);
    std::iota(payload->begin(), payload->end(), std::uint8_t{1});
    std::memcpy(page.data() + 96, payload->data(), payload->size());
    std::uint8_t record[eb_header_bytes];
    eb_header_record_build(record, sample_fields(block));
    eb_header_write(record, page.data(), p, s);
    return page;
}

TEST(crc32k, check_value_of_the_nine_digits) {
    EXPECT_EQ(crc32k("123456789", 9), 0x2D3DD0AEu);
}

TEST(eb_header_check, a_scrambled_record_reads_back_plain) {
    std::vector<std::uint8_t> payload;
    auto page = written_page(0x1234, 4096, 4096, &payload);
    EXPECT_EQ(le_get<std::uint16_t>(page.data(), 2), 0x1237);
    std::uint8_t plain[eb_header_bytes];
    eb_header_record_build(plain, sample_fields(0x1234));
    EXPECT_NE(std::memcmp(page.data() + 4, plain + 4, 44), 0) << "bytes from 4 on are scrambled";
    std::uint8_t out[eb_header_bytes];
    ASSERT_EQ(eb_header_check(out, page.data()), 0);
    const auto f = eb_header_fields_of(out);
    EXPECT_EQ(f.erase_count, 42u);
    EXPECT_EQ(f.erase_time, 1700000000u);
    EXPECT_EQ(f.failed_pads, 5u);
    // The second copy, at the start of the second area, checks too.
    ASSERT_EQ(eb_header_check(out, page.data() + 4096), 0);
    EXPECT_EQ(eb_header_fields_of(out).block, 0x1234);
}

TEST(eb_header_check, a_plain_record_is_read_without_descrambling) {
    std::uint8_t r[eb_header_bytes];
    eb_header_record_build(r, sample_fields(0x0102));
    le_put<std::uint16_t>(r, 2, static_cast<std::uint16_t>(~0x0102));
    le_put<std::uint32_t>(r, 44, crc32k(r, 44));
    std::uint8_t out[eb_header_bytes];
    ASSERT_EQ(eb_header_check(out, r), 0);
    EXPECT_EQ(std::memcmp(out, r, eb_header_bytes), 0);
}

TEST(eb_header_check, seed_zero_is_a_scrambled_record) {
    std::vector<std::uint8_t> payload;
    auto page = written_page(0, 4096, 4096, &payload);
    EXPECT_EQ(le_get<std::uint32_t>(page.data(), 0), 0x00030000u);
    std::uint8_t out[eb_header_bytes];
    EXPECT_EQ(eb_header_check(out, page.data()), 0);
}

TEST(eb_header_check, refuses_erased_foreign_and_damaged_records) {
    std::uint8_t out[eb_header_bytes];
    std::uint8_t erased[eb_header_bytes];
    std::memset(erased, 0xFF, sizeof erased);
    EXPECT_EQ(eb_header_check(out, erased), -2);

    std::uint8_t foreign[eb_header_bytes] = {1, 2, 3, 4};
    EXPECT_EQ(eb_header_check(out, foreign), -22);

    // Version 5 with a correct seal.
    std::uint8_t v5[eb_header_bytes];
    auto f = sample_fields(9);
    f.version = 5;
    eb_header_record_build(v5, f);
    le_put<std::uint16_t>(v5, 2, static_cast<std::uint16_t>(~9));
    le_put<std::uint32_t>(v5, 44, crc32k(v5, 44));
    EXPECT_EQ(eb_header_check(out, v5), -22);

    // Any changed byte of 0-43 of a valid plain record.
    std::uint8_t good[eb_header_bytes];
    eb_header_record_build(good, sample_fields(9));
    le_put<std::uint16_t>(good, 2, static_cast<std::uint16_t>(~9));
    le_put<std::uint32_t>(good, 44, crc32k(good, 44));
    ASSERT_EQ(eb_header_check(out, good), 0);
    for (std::size_t i = 4; i < 44; ++i) {
        std::uint8_t bad[eb_header_bytes];
        std::memcpy(bad, good, sizeof bad);
        bad[i] ^= 0x10;
        EXPECT_EQ(eb_header_check(out, bad), -22) << "byte " << i;
    }
}

TEST(eb_header_page, payload_survives_write_and_unpack) {
    for (std::uint32_t s : {4096u, 8192u}) {
        std::vector<std::uint8_t> payload;
        auto page = written_page(77, 4096, s, &payload);
        EXPECT_NE(std::memcmp(page.data() + 48, payload.data(), 64), 0) << "payload scrambled";
        eb_header_page_unpack(page.data(), 77, true, 4096, s);
        // The first area's payload is back at 96; the rest stays behind the
        // second copy.
        EXPECT_EQ(std::memcmp(page.data() + 96, payload.data(), 4096 - 48), 0);
        EXPECT_EQ(std::memcmp(page.data() + 4096 + 48, payload.data() + 4096 - 48, s - 48), 0);
    }
}

TEST(eb_header_page, first_chunk_prepare_moves_the_payload_without_a_seal_check) {
    std::vector<std::uint8_t> payload;
    auto page = written_page(300, 2048, 2048, &payload);
    page[44] ^= 0xFF;  // seal broken: prepare does not check it
    ASSERT_EQ(eb_first_chunk_prepare(page.data(), 2048, 2048), 0);
    EXPECT_EQ(std::memcmp(page.data() + 96, payload.data(), 2048 - 48), 0);
    std::vector<std::uint8_t> erased(4096, 0xFF);
    EXPECT_EQ(eb_first_chunk_prepare(erased.data(), 2048, 2048), -2);
}

}  // namespace
}  // namespace qvo::driver::test
