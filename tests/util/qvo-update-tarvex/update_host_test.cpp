// qvo-update-tarvex against the driver host with a simulated card: the
// archive listing, an update that the card runs after its next start, older
// and corrupt archives that write nothing, and power cuts in the middle of an
// update that leave a card that can be updated again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>

#include "driver_host_process.h"
#include "platform/places/places.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace {

using qvo::test::run_program;

constexpr std::uint32_t image_address = 0x800000;
constexpr const char* member = "tarvex_8.7.52.bin";

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class update_host : public ::testing::Test {
protected:
    void SetUp() override {
        // Each case starts from a card fresh from the factory.
        setenv("QVO_STATE_DIR", (places.path() / "state").c_str(), 1);
        setenv("QVO_DEV_DIR", (places.path() / "dev").c_str(), 1);
        ASSERT_TRUE(host.start(1));
    }
    void TearDown() override { host.stop(); }

    // The archive of the checked-in description, or a variant of it.
    std::string archive(const std::string& corruption = "",
                        const std::string& description = QVO_QFW_DESCRIPTION) {
        const auto out =
            dir / ((corruption.empty() ? "fw" : corruption) + std::to_string(++built) + ".qfw");
        std::string command =
            std::string(QVO_PYTHON) + " " + QVO_QFW_BUILD + " " + description + " " + out.string();
        if (!corruption.empty()) command += " --corrupt " + corruption;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out.string();
    }
    // The checked-in description with the controller image's version changed.
    std::string description_with_version(const std::string& version, unsigned revision) {
        std::string text = file_text(QVO_QFW_DESCRIPTION);
        const auto replace_all = [&text](const std::string& from, const std::string& to) {
            for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
                 at += to.size())
                text.replace(at, from.size(), to);
        };
        replace_all("8.7.52.117", version + "." + std::to_string(revision));
        replace_all("\"revision\": 117", "\"revision\": " + std::to_string(revision));
        replace_all("8.7.52", version);
        replace_all("\"117\"", "\"" + std::to_string(revision) + "\"");
        const auto path = dir / ("description_" + version + ".json");
        std::ofstream(path) << text;
        return path.string();
    }
    std::filesystem::path nor_image() const {
        return qvo::platform::state_dir() / "cards" / "1416G0101" / "nor.img";
    }
    std::string nor_bytes(std::uint32_t at, std::size_t length) const {
        std::ifstream in(nor_image(), std::ios::binary);
        in.seekg(at);
        std::string out(length, '\0');
        in.read(out.data(), static_cast<std::streamsize>(length));
        return out;
    }
    void restart() {
        ASSERT_TRUE(host.stop());
        ASSERT_TRUE(host.start(1));
    }
    qvo::test::program_result update(const std::vector<std::string>& args) {
        return run_program(QVO_UPDATE_BINARY, args);
    }

    qvo::test::temp_dir places{"places"};
    qvo::test::driver_host_process host;
    qvo::test::temp_dir dir{"qfw"};
    int built = 0;
};

TEST_F(update_host, listing_matches_the_golden_text) {
    const auto r = update({"-l", archive()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file_text(QVO_LISTING_GOLDEN));
    const auto bad = update({"-l", archive("truncated")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("does not appear to be a valid firmware archive"), std::string::npos)
        << bad.err;
}

TEST_F(update_host, update_runs_after_the_next_start_and_is_then_up_to_date) {
    const std::string qfw = archive();
    const auto r = update({"-y", qfw});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" zdv0 - successfully updated the following:\n"
                         " Updated the firmware from 8.7.40 rev 74565 to 8.7.52 rev 117\n"
                         "  Updated CONTROLLER from 8.7.40.74565 to 8.7.52.117\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nPlease reboot this machine to activate new firmware.\n"),
              std::string::npos);
    // The image lies in the NOR flash byte for byte as the archive holds it.
    const std::string cmp = "unzip -p " + qfw + " " + member + " | cmp -i " +
                            std::to_string(image_address) + ":0 -n $(unzip -p " + qfw + " " +
                            member + " | wc -c) " + nor_image().string() + " -";
    EXPECT_EQ(run_program("/bin/sh", {"-c", cmp}).status, 0) << cmp;

    restart();
    const auto again = update({"-y", qfw});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(" zdv0 - already up to date 8.7.52 rev 117\n"), std::string::npos)
        << again.out;
    EXPECT_EQ(again.out.find("Please reboot"), std::string::npos);
}

TEST_F(update_host, pretend_and_older_archives_write_nothing) {
    const std::string before = nor_bytes(0, 0x2000000);
    const auto pretend = update({"-p", "-y", archive()});
    EXPECT_EQ(pretend.status, 0) << pretend.err;
    EXPECT_NE(pretend.out.find("PRETENDING: no changes are being made.\n"), std::string::npos);
    const auto older = update({"-y", archive("", description_with_version("8.7.30", 9))});
    EXPECT_EQ(older.status, 0) << older.err;
    EXPECT_NE(older.out.find(" zdv0 - already up to date 8.7.40 rev 74565\n"), std::string::npos)
        << older.out;
    EXPECT_TRUE(nor_bytes(0, 0x2000000) == before);
}

TEST_F(update_host, forced_downgrade_warns_and_runs_the_older_firmware) {
    const auto r =
        update({"-f", "-y", "-d", "/dev/zdv0", archive("", description_with_version("8.7.30", 9))});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(
                  "WARNING: '/dev/zdv0': YOU ARE ATTEMPTING TO FORCE A FIRMWARE VERSION DOWNGRADE"),
              std::string::npos)
        << r.out;
    restart();
    const auto again = update({"-y", archive("", description_with_version("8.7.30", 9))});
    EXPECT_NE(again.out.find("already up to date 8.7.30 rev 9"), std::string::npos) << again.out;
}

TEST_F(update_host, corrupt_archives_are_refused_before_anything_is_written) {
    const std::string before = nor_bytes(0, 0x2000000);
    struct refusal {
        const char* corruption;
        const char* text;  // in standard error, after the archive path's place
    };
    const refusal cases[] = {
        {"bad_crc", "Error: Invalid firmware file "},
        {"truncated", "Error: Invalid firmware file "},
        {"no_info", "Error: Invalid firmware file "},
        {"false_sizes", "Error: Invalid firmware file "},
        {"bad_image", "Error: Invalid firmware file "},
        {"no_section",
         "Error: Firmware file does not contain firmware for device 'zdv0', part 'TVX1600'.\n"}};
    for (const auto& c : cases) {
        const std::string qfw = archive(c.corruption);
        const auto r = update({"-y", qfw});
        EXPECT_NE(r.status, 0) << c.corruption;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.corruption << ": " << r.err;
        if (std::string(c.text).find("Invalid") != std::string::npos) {
            EXPECT_NE(r.err.find(qfw + " for 'zdv0'.\n"), std::string::npos) << r.err;
        }
    }
    const auto missing = update({"-y", (dir / "absent.qfw").string()});
    EXPECT_NE(missing.err.find("Error: Unable to open firmware file "), std::string::npos)
        << missing.err;
    EXPECT_TRUE(nor_bytes(0, 0x2000000) == before);
}

TEST_F(update_host, firmware_below_the_barrier_is_refused_until_bypassed) {
    host.stop();
    const auto card = (dir / "old_card.json").string();
    std::ofstream(card) << R"({"board_serial": "1416G0199", "firmware_version": "4.5.0", "build_word": 42894})";
    ASSERT_TRUE(host.start(1, {card}));  // minimal mode: firmware older than the driver takes
    const std::string qfw = archive();
    const auto refused = update({"-y", qfw});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Error: Update from current firmware 4.5.0.42894 to target firmware for device 'zdv0' "
                               "is not allowed.\n"),
              std::string::npos)
        << refused.err;
    const auto bypassed = update({"--bypass-barrier", "-y", "-d", "/dev/zdv0", qfw});
    ASSERT_EQ(bypassed.status, 0) << bypassed.out << bypassed.err;
    ASSERT_TRUE(host.stop());
    ASSERT_TRUE(host.start(1, {card}));
    const auto again = update({"-y", qfw});
    EXPECT_NE(again.out.find(" zdv0 - already up to date 8.7.52 rev 117\n"), std::string::npos)
        << again.out << again.err;
}

// Power cuts at seeded random moments of an update: after each the card
// comes back (running its image or its fallback), and an update run to its
// end leaves the new firmware running after the next start.
TEST_F(update_host, power_cut_during_an_update_never_bricks_the_card) {
    const unsigned seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::cout << "power cut seed " << seed << std::endl;
    std::mt19937 random(seed);
    const std::string qfw = archive();
    for (int round = 0; round < 2; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(QVO_UPDATE_BINARY, QVO_UPDATE_BINARY, "-q", "-y", qfw.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 8000)(random)));
        host.power_cut();
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(host.start(1))
            << "the card's control device did not come back (seed " << seed << ")";
    }
    const auto r = update({"-y", qfw});
    EXPECT_EQ(r.status, 0) << "seed " << seed << "\n" << r.out << r.err;
    restart();
    const auto again = update({"-y", qfw});
    EXPECT_NE(again.out.find(" zdv0 - already up to date 8.7.52 rev 117\n"), std::string::npos)
        << "seed " << seed << "\n"
        << again.out << again.err;
}

}  // namespace
