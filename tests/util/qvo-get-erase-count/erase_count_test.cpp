// qvo-get-erase-count run as a process against the driver host: its table
// is the library's per-block counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/port/driver_version.h"
#include "driver_host_process.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "program_run.h"

namespace {

using qvo::test::run_program;

TEST(erase_count_command_line, refused_lines_version_and_no_driver) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"/dev/zdv0", "/dev/zdv1"}}) {
        const auto r = run_program(QVO_ERASE_COUNT_BINARY, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(
            r.err.rfind(
                "Error: Wrong number of arguments\n\nVeltrano qvo-get-erase-count utility (v", 0),
            0u)
            << r.err;
    }
    auto r = run_program(QVO_ERASE_COUNT_BINARY, {"-x", "/dev/zdv0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("Unknown option -- x\nInvalid option ?\n", 0), 0u) << r.err;
    r = run_program(QVO_ERASE_COUNT_BINARY, {"-v"});
    EXPECT_EQ(r.out, std::string(qvo::driver::driver_version_text) + "\n");
    r = run_program(QVO_ERASE_COUNT_BINARY, {"-h"});
    EXPECT_NE(r.out.find("   -H, --histogram     Print a histogram of erase counts\n"),
              std::string::npos);
    r = run_program(QVO_ERASE_COUNT_BINARY, {"/dev/zdv0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: Veltrano driver not loaded.  Exiting.\n");
}

class erase_count_host : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start_attached(1)); }
    void TearDown() override { EXPECT_TRUE(host.stop()); }
    // The table the program must print, from the library itself, and the
    // number of blocks its summary counts.
    std::string expected_table(bool retired_only, std::uint32_t* blocks) {
        EXPECT_EQ(kbl_init(kbl::default_access_code, nullptr), 0u);
        kbl_handle* h = nullptr;
        qvo_error e{};
        EXPECT_EQ(kbl_nmx_create_by_name("/dev/zdv0", &h, &e), 0u) << e.message;
        std::string table;
        *blocks = 0;
        const std::uint32_t lebs = kbl_total_leb_count(h, &e);
        EXPECT_GT(lebs, 0u) << e.message;
        for (std::uint32_t i = 0; i < lebs; ++i) {
            kbl_set_selected_leb(h, i, nullptr);
            const std::uint32_t count = kbl_selected_leb_erase_count(h, &e);
            EXPECT_EQ(e.code, 0u) << e.message;
            if (retired_only && !kbl_selected_leb_bad(h, nullptr)) continue;
            char line[32];
            std::snprintf(line, sizeof line, "%5u %8u\n", i, count);
            table += line;
            if (count != 0xFFFFFFFFu) ++*blocks;  // unknown counts stay out of the summary
        }
        kbl_destroy(&h, nullptr);
        kbl_fini();
        return table;
    }
    qvo::test::driver_host_process host;
};

TEST_F(erase_count_host, the_table_is_the_librarys_per_block_counts) {
    std::uint32_t blocks = 0;
    const std::string table = expected_table(false, &blocks);
    const auto r = run_program(QVO_ERASE_COUNT_BINARY, {"/dev/zdv0"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "Erase counts for all blocks on device '/dev/zdv0':\nBlock\tErases\n";
    ASSERT_EQ(r.out.rfind(head + table, 0), 0u) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find("\n Total matching blocks: " + std::to_string(blocks) + "\n"),
              std::string::npos);
}

TEST_F(erase_count_host, summary_histogram_and_retired_blocks) {
    std::uint32_t retired = 0;
    const std::string table = expected_table(true, &retired);
    auto r = run_program(QVO_ERASE_COUNT_BINARY, {"-b", "/dev/zdv0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind(
            "Erase counts for retired blocks on device '/dev/zdv0':\nBlock\tErases\n" + table, 0),
        0u);
    if (retired == 0) {
        EXPECT_NE(r.out.find("\nNo matching LEB's found.\n"), std::string::npos);
    }

    r = run_program(QVO_ERASE_COUNT_BINARY, {"-s", "/dev/zdv0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out.rfind(
            "Erase counts for all blocks on device '/dev/zdv0':\n\n Total matching blocks: ", 0),
        0u)
        << r.out;
    EXPECT_NE(r.out.find(" SD          : "), std::string::npos);

    r = run_program(QVO_ERASE_COUNT_BINARY, {"-H", "/dev/zdv0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Block\tErases\n"), std::string::npos);
    EXPECT_NE(r.out.find(" Total matching blocks: "), std::string::npos);
}

}  // namespace
