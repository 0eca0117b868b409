// The library against a running driver host with a simulated card: what the
// card description holds must come back through the driver.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "platform/win32/places.h"

namespace {

// Starts the driver host in this test's device and state folders and stops
// it (a clean unload) when the test ends.
class driver_host : public ::testing::Test {
protected:
    void SetUp() override { start(1); }
    void start(int cards) {
        const std::string count = std::to_string(cards);
        const std::filesystem::path dev = qvo::platform::device_dir();
        std::filesystem::create_directories(dev);
        std::filesystem::create_directories(qvo::platform::state_dir());
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("QVO_TEST_KEEP_PLACES", "1", 1);
            ::execl(QVO_DRIVER_HOST, QVO_DRIVER_HOST, "--cards", count.c_str(), "--quiet", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto socket = dev / ("zdv" + std::to_string(cards - 1));
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(std::filesystem::exists(socket)) << "the driver host did not publish " << socket;
    }
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
    }
    void TearDown() override {
        kbl_destroy(&h, nullptr);
        kbl_fini();
        stop();
    }
    pid_t pid = -1;
    kbl_handle* h = nullptr;
};

TEST_F(driver_host, the_library_finds_and_reads_the_card) {
    qvo_error e{};
    ASSERT_EQ(kbl_init(kbl::default_access_code, &e), 0u) << e.message;
    EXPECT_TRUE(kbl_is_driver_loaded());

    kbl_handle* cursor = nullptr;
    int cards = 0;
    while (kbl_nmx_iterate(&cursor, true, nullptr)) ++cards;
    EXPECT_EQ(cards, 1);

    ASSERT_EQ(kbl_nmx_create_by_name("\\\\.\\zdv0", &h, &e), 0u) << e.message;
    EXPECT_EQ(kbl_ioctl_api_compatible(h, &e), 1) << e.message;
    EXPECT_EQ(kbl_ioctl_api_version_major(h, nullptr), 113u);
    EXPECT_EQ(kbl_ioctl_api_version_minor(h, nullptr), 2u);

    // Driver version.
    EXPECT_TRUE(kbl_has_driver_version(h, &e)) << e.message;
    EXPECT_EQ(kbl_driver_major_ver(h, nullptr), 4u);

    // PCI identity of the card description.
    EXPECT_EQ(kbl_pci_vendor_id(h, &e), 0x1C2F) << e.message;
    EXPECT_EQ(kbl_pci_device_id(h, nullptr), 0x1005);
    EXPECT_EQ(kbl_pci_subsys_device_id(h, nullptr), 0x1010);
    EXPECT_STREQ(kbl_pci_addr(h, nullptr), "05:00.0");

    // State: the card is in a state the library can name. A card in minimal
    // mode carries its reason and the matching warning.
    EXPECT_TRUE(kbl_has_nmx_state(h, &e)) << e.message;
    const std::uint32_t state = kbl_nmx_state(h, &e);
    EXPECT_LE(state, 7u);
    if (state == 5) {
        EXPECT_NE(kbl_minimal_mode_reason(h, nullptr), 0u);
        EXPECT_EQ(kbl_current_warnings(h, nullptr) & 0x100u, 0x100u);
    }

    // Whatever the driver answers for a group, a second read reports the same.
    qvo_error first{}, second{};
    kbl_total_physical_bytes_written(h, &first);
    kbl_total_physical_bytes_written(h, &second);
    EXPECT_EQ(first.code, second.code);
}

TEST_F(driver_host, the_beacon_setter_reaches_the_card) {
    qvo_error e{};
    ASSERT_EQ(kbl_init(kbl::default_access_code, &e), 0u) << e.message;
    ASSERT_EQ(kbl_nmx_create_by_name("\\\\.\\zdv0", &h, &e), 0u) << e.message;
    for (const std::uint8_t on : {1, 0, 1}) {
        ASSERT_EQ(kbl_set_beacon_state(h, on, &e), 0u) << e.message;
        // Read back from the card, not from the handle's cache.
        ASSERT_EQ(kbl_clear_cache(h, &e), 0u) << e.message;
        EXPECT_EQ(kbl_beacon_state(h, &e), on) << e.message;
    }
}

TEST_F(driver_host, a_walk_finds_two_cards_and_none_after_the_unload) {
    stop();
    start(2);
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    int cards = 0;
    kbl_handle* cursor = nullptr;
    while (kbl_nmx_iterate(&cursor, true, nullptr)) ++cards;
    EXPECT_EQ(cards, 2);
    stop();
    EXPECT_FALSE(kbl_is_driver_loaded());
    qvo_error e{};
    kbl_fini();
    EXPECT_EQ(kbl_init(0, &e), 27u);
}

}  // namespace
