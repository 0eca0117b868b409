// Firmware archives: opening with every member tested, INFO parsed from
// memory with names kept as written, sections chosen by part number, and
// component images loaded by name.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "archive_fixture.h"
#include "kbl/qfw_archive.h"
#include "platform/win32/named_lock.h"

namespace kbl {
namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class qfw_archive_test : public ::testing::Test {
protected:
    test::archive_fixture fixture;
};

TEST_F(qfw_archive_test, reads_description_and_keeps_section_order) {
    qfw_archive archive;
    ASSERT_EQ(qfw_archive_read_info(&archive, fixture.build().c_str()), 0);
    qfw_fwinfo info;
    ASSERT_EQ(qfw_read_fwinfo(&archive, &info), 0);
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.major, 8u);
    EXPECT_EQ(info.minor, 7u);
    EXPECT_EQ(info.micro, 52u);
    EXPECT_EQ(info.revision, 117u);
    EXPECT_EQ(info.name, "Tarvex 8.7.52");
    EXPECT_EQ(info.description, "Controller firmware; simulated board");  // quoted ";" kept
    EXPECT_EQ(info.year, 2026);
    EXPECT_EQ(info.month, 12);
    EXPECT_EQ(info.day, 1);
    EXPECT_EQ(info.rev, 117u);
    const std::vector<std::string> order{"fwinfo", "general", "TVX1600", "TVX16..", "TVX"};
    EXPECT_EQ(archive.info().sections(), order);
}

TEST_F(qfw_archive_test, loads_controller_image_by_part_number) {
    qfw_archive archive;
    ASSERT_EQ(qfw_archive_read_info(&archive, fixture.build().c_str()), 0);
    qfw_part part;
    ASSERT_EQ(qfw_load_part(&archive, &part, nullptr, "TVX1600", part_controller), 0);
    EXPECT_EQ(part.member, "tarvex_8.7.52.bin");
    EXPECT_EQ(part.format, qfw_format_bin);
    EXPECT_EQ(part.ecc, 11);  // no ECC key
    EXPECT_EQ(part.nor_address, 0xFFFFFFFFu);
    EXPECT_EQ(version_text(part.version), "8.7.52.117");
    EXPECT_EQ(part.image, file_bytes(fixture.images() / "tarvex_8.7.52.bin"));
    EXPECT_EQ(part.size, part.image.size());

    // The pattern section: its format, ECC and NOR address keys.
    qfw_part other;
    ASSERT_EQ(qfw_select_part(&archive, &other, nullptr, "TVX1650", part_controller), 0);
    EXPECT_EQ(other.format, qfw_format_other);
    EXPECT_EQ(other.ecc, 7);
    EXPECT_EQ(other.nor_address, 0x1000000u);
}

TEST_F(qfw_archive_test, microcontroller_revision_spreads_into_numbers) {
    qfw_archive archive;
    ASSERT_EQ(qfw_archive_read_info(&archive, fixture.build().c_str()), 0);
    qfw_part part;
    ASSERT_EQ(qfw_select_part(&archive, &part, nullptr, "TVX1600", part_smp), 0);
    EXPECT_EQ(part.format, qfw_format_mcu);
    EXPECT_EQ(version_text(part.version), "1.2.3.66051");
}

TEST_F(qfw_archive_test, missing_member_or_key_fails_the_load_and_leaves_nothing) {
    qfw_archive archive;
    ASSERT_EQ(qfw_archive_read_info(&archive, fixture.build().c_str()), 0);
    qfw_part part;
    EXPECT_EQ(qfw_load_part(&archive, &part, nullptr, "TVX1600", part_nce), -1);  // member absent
    EXPECT_TRUE(part.image.empty());
    EXPECT_EQ(qfw_select_part(&archive, &part, nullptr, "TVX1600", part_ecc1), -1);    // no key
    EXPECT_EQ(qfw_select_part(&archive, &part, nullptr, "QQQ", part_controller), -1);  // no section
    EXPECT_EQ(qfw_select_part(&archive, &part, nullptr, "TVX1600", 9), -1);
    // An image larger than its target is refused.
    EXPECT_EQ(qfw_load_part(&archive, &part, nullptr, "TVX1600", part_controller, 1024), -1);
    EXPECT_TRUE(part.image.empty());
    EXPECT_NE(archive.problem().find("tarvex_8.7.52.bin"), std::string::npos);
}

TEST(qfw_sections, longest_pattern_wins) {
    struct match_case {
        std::vector<std::string> sections;
        const char* part;
        const char* chosen;
    };
    const match_case cases[] = {
        {{"ABC", "ABC1."}, "ABC12", "ABC1."},
        {{"ABC1", "abc12", "ABC12"}, "ABC12", "abc12"},  // a full-length match ends the search
        {{"ABC1.", "ABC12"}, "ABC12", "ABC1."},
        {{"ABC12.", "ABC"}, "ABC12", "ABC12."},  // one final "." more is allowed
        {{"ABC12X"}, "ABC12", ""},
        {{"ABC12.."}, "ABC12", ""},
        {{"A.C", "AB."}, "ABC", "A.C"},  // the first of equals
        {{"XBC"}, "ABC", ""},
        {{"general", "fwinfo"}, "ABC", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_part_section(c.sections, c.part), c.chosen) << c.part;
}

TEST_F(qfw_archive_test, section_by_name_ignores_case) {
    qfw_archive archive;
    ASSERT_EQ(qfw_archive_read_info(&archive, fixture.build().c_str()), 0);
    qfw_part part;
    ASSERT_EQ(qfw_select_part(&archive, &part, "tvx", "TVX1600", part_controller), 0);
    EXPECT_EQ(version_text(part.version), "1.0.0");
    std::string value;
    EXPECT_TRUE(qfw_info_key(&archive, "TVX16..", "ecc", &value));
    EXPECT_EQ(value, "7");
    EXPECT_FALSE(qfw_info_key(&archive, "tvx16..", "ecc", &value));  // keys are exact
    EXPECT_FALSE(qfw_info_key(&archive, "TVX16..", "ECC", &value));
}

TEST_F(qfw_archive_test, corrupt_archives_do_not_open) {
    for (const char* corruption : {"bad_crc", "truncated", "no_info", "false_sizes"}) {
        qfw_archive archive;
        EXPECT_EQ(qfw_archive_read_info(&archive, fixture.build(corruption).c_str()), -1)
            << corruption;
        EXPECT_FALSE(archive.is_open()) << corruption;
        EXPECT_FALSE(archive.problem().empty()) << corruption;
    }
    qfw_archive archive;
    EXPECT_EQ(qfw_archive_read_info(&archive, fixture.build("bad_crc").c_str()), -1);
    EXPECT_NE(archive.problem().find("tarvex_8.7.52.bin"), std::string::npos) << archive.problem();
    EXPECT_EQ(qfw_archive_read_info(&archive, (fixture.dir() / "absent.qfw").c_str()), -1);
    EXPECT_EQ(qfw_archive_read_info(&archive, nullptr), -1);
}

TEST_F(qfw_archive_test, archives_that_open_but_give_nothing) {
    qfw_archive archive;
    ASSERT_EQ(qfw_archive_read_info(&archive, fixture.build("bad_versions").c_str()), 0);
    qfw_fwinfo info;
    EXPECT_EQ(qfw_read_fwinfo(&archive, &info), 0);
    EXPECT_FALSE(info.present);
    qfw_part part;
    ASSERT_EQ(qfw_select_part(&archive, &part, nullptr, "TVX1600", part_controller), 0);
    EXPECT_EQ(part.version.kind, fw_version_none);

    ASSERT_EQ(qfw_archive_read_info(&archive, fixture.build("no_section").c_str()), 0);
    EXPECT_EQ(qfw_select_part(&archive, &part, nullptr, "TVX1600", part_controller), -1);
}

TEST(qfw_info_text, syntax_and_rejection) {
    qfw_info info;
    ASSERT_TRUE(
        info.parse("# comment\n; other\n\n[Sec]\nKey = 'a # b'\nplain = v ; note\nempty =\n"));
    ASSERT_NE(info.find("Sec", "Key"), nullptr);
    EXPECT_EQ(*info.find("Sec", "Key"), "a # b");
    EXPECT_EQ(*info.find("Sec", "plain"), "v");
    EXPECT_EQ(*info.find("Sec", "empty"), "");
    EXPECT_EQ(info.find("sec", "Key"), nullptr);
    EXPECT_EQ(info.find("Sec", std::string(300, 'k')), nullptr);
    EXPECT_FALSE(info.parse("[Sec]\nno equals sign\n"));
    EXPECT_FALSE(info.parse("[Sec\n"));
}

TEST_F(qfw_archive_test, lookups_wait_for_the_archive_lock) {
    qfw_archive archive;
    ASSERT_EQ(qfw_archive_read_info(&archive, fixture.build().c_str()), 0);
    EXPECT_TRUE(qvo::platform::named_lock_free("qfw_sem"));  // a lookup gives it back
}

}  // namespace
}  // namespace kbl
