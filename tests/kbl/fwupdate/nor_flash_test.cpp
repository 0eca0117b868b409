// NOR programming from the library against the simulated card's NOR part:
// identification, images with comparison and verification, erase with
// unlock, read-modify-write inside one block, faults of the part, and the
// card's flash semaphore.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "control_api/controller_image.h"
#include "kbl/card_records.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "kbl/nmx_handle.h"
#include "kbl/nor_flash.h"
#include "platform/card/test_hooks/card_test_hooks.h"
#include "sim_card_window.h"

namespace kbl {
namespace {

using qvo::card::test_hooks;

using qvo::card::card_description;

class nor_flash_test : public ::testing::Test {
protected:
    void start(card_description d = {}) {
        sim = std::make_unique<test::sim_card_window>(d);
        auto& fake = driver.add_card(0);
        test::typical_card(fake);
        sim->install(fake);
        ASSERT_EQ(kbl_init(default_access_code, nullptr), 0u);
        ASSERT_EQ(nmx_handle::create_by_index(&h, nullptr, 0), 0u);
        ASSERT_EQ(h->open_nor_flash(nullptr), 0u);
        w = *h->nor_flash();
        window_write(w, 0x10A8, 1);
    }
    void TearDown() override {
        if (h) {
            h->close_nor_flash(nullptr);
            delete h;
        }
        kbl_fini();
    }
    static std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint8_t>(i * 31 + seed + (i >> 9));
        return v;
    }
    std::vector<std::uint8_t> nor(std::uint32_t at, std::uint32_t n) {
        return test_hooks(sim->card).read_memory_for_test(at, n);
    }

    test::fake_driver driver;
    std::unique_ptr<test::sim_card_window> sim;
    nmx_handle* h = nullptr;
    nor_window w;
};

TEST_F(nor_flash_test, identifies_part_and_layout) {
    struct part_case {
        std::uint16_t id;
        std::size_t blocks;
        std::uint16_t command;
        std::uint32_t last_start, last_words;
    };
    const part_case cases[] = {{0x887E, 256, 0xE9, 0x3FC0000, 0x20000},
                               {0x8919, 259, 0xE8, 0x1FF8000, 0x4000},
                               {0x891C, 259, 0xE8, 0x1FE0000, 0x10000}};
    for (const auto& c : cases) {
        nor_flash::block_table t;
        ASSERT_TRUE(nor_flash::build_block_table(c.id, &t));
        EXPECT_EQ(t.blocks.size(), c.blocks);
        EXPECT_EQ(t.program_command, c.command);
        EXPECT_EQ(t.blocks.back().start, c.last_start);
        EXPECT_EQ(t.blocks.back().length, c.last_words);
    }
    nor_flash::block_table t;
    EXPECT_FALSE(nor_flash::build_block_table(0x1234, &t));
    card_description d;
    d.nor_part_id = 0x8919;
    start(d);
    EXPECT_EQ(nor_flash::read_device_id(w), 0x8919);
}

TEST_F(nor_flash_test, writes_an_image_and_leaves_the_rest) {
    start();
    const auto before_next = nor(0x840000, 64);
    const auto image = pattern(0x48000, 7);  // one whole block and part of the next
    ASSERT_EQ(nor_flash::program_image(w, image.data(), image.size(), 0x800000, nullptr), 0);
    EXPECT_EQ(nor(0x800000, image.size()), image);
    EXPECT_EQ(nor(0x848000, 64),
              std::vector<std::uint8_t>(64, 0xFF));  // the rest of the erased block
    EXPECT_EQ(test_hooks(sim->card).register_for_test(0x1080), 1u);
    (void)before_next;
}

TEST_F(nor_flash_test, identical_image_is_only_compared) {
    start();
    const auto image = nor(0x800000, 8192);  // what the factory wrote there
    ASSERT_EQ(nor_flash::program_image(w, image.data(), image.size(), 0x800000, nullptr), 0);
    EXPECT_EQ(sim->data_writes(0x20), 0u);  // no erase
    EXPECT_EQ(sim->data_writes(0xE9), 0u);  // no program
    EXPECT_EQ(test_hooks(sim->card).register_for_test(0x1080), 1u);
}

TEST_F(nor_flash_test, address_must_start_a_block) {
    start();
    const auto old = nor(0x800000, 4096);
    const auto image = pattern(4096, 1);
    EXPECT_EQ(nor_flash::program_image(w, image.data(), image.size(), 0x800002, nullptr), -1);
    EXPECT_EQ(sim->data_writes(0x20), 0u);
    EXPECT_EQ(nor(0x800000, 4096), old);
    EXPECT_EQ(nor_flash::default_image_address(9232444), 0x1000000u);
    EXPECT_EQ(nor_flash::default_image_address(1000000), 0x800000u);
}

TEST_F(nor_flash_test, locked_block_is_unlocked_once_and_erased) {
    card_description d;
    d.nor_locked_block = 0x800000;
    start(d);
    const auto image = pattern(4096, 3);
    ASSERT_EQ(nor_flash::program_image(w, image.data(), image.size(), 0x800000, nullptr), 0);
    EXPECT_EQ(nor(0x800000, 4096), image);
    EXPECT_EQ(sim->data_writes(0x60), 2u);  // the read-configuration set-up and the one unlock
}

TEST_F(nor_flash_test, fallback_image_cannot_be_rewritten) {
    start();
    const auto old = nor(0, 4096);
    const auto image = pattern(4096, 9);
    EXPECT_NE(nor_flash::program_image(w, image.data(), image.size(), 0, nullptr), 0);
    EXPECT_EQ(nor(0, 4096), old);
    EXPECT_EQ(nor_flash::erase_block(w, 0), -1);
}

TEST_F(nor_flash_test, part_faults_fail_without_hanging) {
    for (const char* fault : {"nor_erase_failure", "nor_program_failure", "nor_stuck_busy"}) {
        SCOPED_TRACE(fault);
        TearDown();
        h = nullptr;
        driver.remove_card(0);
        card_description d;
        qvo::card::apply_fault_script(d, fault);
        d.media_folder = ::testing::TempDir() + "/nor-" + fault + std::to_string(::getpid());
        start(d);
        const auto image = pattern(4096, 5);
        EXPECT_EQ(nor_flash::program_image(w, image.data(), image.size(), 0x800000, nullptr), -1);
    }
}

TEST_F(nor_flash_test, verify_glitch_is_rewritten) {
    card_description d;
    qvo::card::apply_fault_script(d, "nor_verify_glitch");
    start(d);
    const auto image = pattern(4096, 11);
    ASSERT_EQ(nor_flash::program_image(w, image.data(), image.size(), 0x800000, nullptr), 0);
    EXPECT_EQ(nor(0x800000, 4096), image);
}

TEST_F(nor_flash_test, small_top_blocks_are_rewritten_one_by_one) {
    card_description d;
    d.nor_part_id = 0x8919;
    start(d);
    const auto image = pattern(0x10000, 13);  // the last 64 KiB: two of the four small blocks
    ASSERT_EQ(nor_flash::program_image(w, image.data(), image.size(), 0x1FF0000, nullptr), 0);
    EXPECT_EQ(nor(0x1FF0000, image.size()), image);
    EXPECT_EQ(sim->data_writes(0x20), 2u);  // one erase per small block
}

TEST_F(nor_flash_test, read_modify_write_stays_inside_its_block) {
    start();
    const auto around = nor(0x1F00000, 0x10000);
    std::vector<std::uint8_t> record(168, 0);
    put<std::uint32_t>(record.data(), 0, nor_flash::board_record_magic);
    put<std::uint32_t>(record.data(), 8, 8);
    ASSERT_EQ(nor_flash::write_rmw(w, nor_flash::board_record_address, 168, record.data()), 0);
    EXPECT_EQ(nor(0x1F10000, 168), record);
    EXPECT_EQ(nor(0x1F00000, 0x10000), around);  // the rest of the block kept
    std::uint8_t content[160];
    ASSERT_EQ(nor_flash::read_block(w, content), 0);
    EXPECT_EQ(get<std::uint32_t>(content, 0), 8u);

    EXPECT_EQ(nor_flash::write_rmw(w, 0x1F3FFF0, 168, record.data()), -1);  // crosses the block end
    EXPECT_EQ(nor(0x1F3FFF0, 16), std::vector<std::uint8_t>(16, 0xFF));
}

TEST_F(nor_flash_test, semaphore_keeps_other_owners_out) {
    start();
    ASSERT_TRUE(has_hw_semaphore(w));
    EXPECT_EQ(take_hw_semaphore(w, 4242, 0), 0);
    EXPECT_EQ(take_hw_semaphore(w, 5353, 0), 1);
    release_hw_semaphore(w, 5353);  // not the owner: nothing happens
    EXPECT_EQ(test_hooks(sim->card).register_for_test(0x10D8), 4242u);
    release_hw_semaphore(w, 4242);
    EXPECT_EQ(take_hw_semaphore(w, 5353, 0), 0);
}

TEST_F(nor_flash_test, lease_runs_out_after_the_owners_last_access) {
    start();
    ASSERT_EQ(take_hw_semaphore(w, 4242, 200000), 0);  // a lease of 20 ms
    EXPECT_EQ(take_hw_semaphore(w, 5353, 0), 1);       // the owner is still within its lease
    // The owner went away: once its lease has run out another owner gets in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int taken = 1;
    while (taken != 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(5000);
        taken = take_hw_semaphore(w, 5353, 0);
    }
    EXPECT_EQ(taken, 0);
}

}  // namespace
}  // namespace kbl
