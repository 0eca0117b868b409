#include "driver/ctrl/nce_microcode.h"

#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "driver/ctrl/bank_cmd.h"
#include "platform/card/card_kit.h"
#include "support/dma_mapping.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

using namespace qvo::card;

struct microcode : card_under_test {
    void SetUp() override
    {
        make_card();
        nd.regs = regs;
        nd.firmware_version = 0x801C28;
        queue.assign(2 * 0x20000, 0);
        nd.command_queue = queue.data();
        queue_mapping.map(queue);
    }
    std::vector<std::uint8_t> archive(const std::vector<bytes>& images)
    {
        std::vector<std::uint8_t> out;
        for (const auto& i : images)
            out.insert(out.end(), i.begin(), i.end());
        return out;
    }
    static bytes image(std::uint32_t flags, std::uint32_t revision = 676)
    {
        return nce_image_build(flags, 0x000102, revision, {{1, {0x1000, 7, 8}}});
    }
    nand_dev nd;
    std::vector<std::uint32_t> queue;
    qvo::test::dma_mapping queue_mapping;
};

TEST_F(microcode, the_card_archive_fits_and_each_variant_finds_its_image)
{
    std::vector<std::uint8_t> images;
    ASSERT_EQ(nce_archive_read(&nd, &images), 0);
    for (unsigned variant : {0u, 1u, 3u}) {
        const std::uint8_t* found = nce_image_find(&nd, images.data(), static_cast<std::uint32_t>(images.size()),
                                                   nce_wanted_kind(variant));
        ASSERT_NE(found, nullptr) << variant;
        EXPECT_EQ(get_le32(found + 12), nce_wanted_kind(variant));
    }
}

TEST_F(microcode, firmware_outside_the_archive_range_is_refused)
{
    nd.firmware_version = 0x802000;
    std::vector<std::uint8_t> images;
    EXPECT_EQ(nce_archive_read(&nd, &images), microcode_error);
    EXPECT_TRUE(images.empty());
}

TEST_F(microcode, a_bad_image_stops_the_search)
{
    const struct {
        const char* name;
        bytes first;
        const char* message;
    } cases[] = {
        {"revision 681", image(0x100, 681), "Microcode out of date!"},
        {"poisoned", image(0x10100 | 4), "poisoned version"},
    };
    for (const auto& c : cases) {
        qvo::kernel::trace_capture_clear_for_test();
        auto images = archive({c.first, image(0x10100)});
        EXPECT_EQ(nce_image_find(&nd, images.data(), static_cast<std::uint32_t>(images.size()), 0x10100), nullptr)
            << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name;
    }
    bytes bad_crc = image(0x100);
    bad_crc[24] ^= 1;
    auto images = archive({bad_crc, image(0x10100)});
    EXPECT_EQ(nce_image_find(&nd, images.data(), static_cast<std::uint32_t>(images.size()), 0x10100), nullptr);
}

TEST_F(microcode, load_queues_the_sections_and_refuses_unknown_types)
{
    bytes good = image(0x10100);
    ASSERT_EQ(nce_image_load(&nd, good.data()), 0);
    // Pad mask, load address, two data words, start.
    ASSERT_EQ(nd.command_producer, 5u);
    EXPECT_EQ(queue[0], 1u);
    EXPECT_EQ(queue[1], 0x8048u);
    EXPECT_EQ(queue[2], 0x1000u);
    EXPECT_EQ(queue[3], 0x8180u);
    EXPECT_EQ(queue[9], 0x8188u);
    EXPECT_TRUE(logged("Loading microcode image 0.1.2 rev 676 with flags 0x00010100"));

    bytes bad = nce_image_build(0x10100, 0x000102, 676, {{1, {0x1000, 7}}, {3, {1}}});
    EXPECT_EQ(nce_image_load(&nd, bad.data()), microcode_error);
}

TEST_F(microcode, a_loaded_image_reaches_the_engine_through_the_controller)
{
    nd.command_queue_bus = reinterpret_cast<std::uintptr_t>(queue.data());
    ctrl_cmd_queue_program(&nd, true);
    bytes good = nce_image_build(0x10100, 0x000102, 676, {{1, {0x2000, 7, 9}}});
    ASSERT_EQ(nce_image_load(&nd, good.data()), 0);
    EXPECT_EQ(test_hooks(card).register_for_test(0x48), 1u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x180), 0x2000u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x184), 9u);  // the last data word
    EXPECT_EQ(card->read32(0, 0x148), 5u << 13);    // every slot taken
}

TEST_F(microcode, boot_retries_and_counts_the_failed_attempts)
{
    nd.command_queue_bus = reinterpret_cast<std::uintptr_t>(queue.data());
    ctrl_cmd_queue_program(&nd, true);
    const struct {
        unsigned garbled;  // window reads answering garbage
        int result;
        const char* message;
    } cases[] = {
        {0, 0, "Microcoded loaded (0)."},
        {1, 0, "Microcoded loaded (1)."},  // the first attempt reads a bad directory
        {1000000, microcode_error, "Failed to boot microcode (3)!"},
    };
    for (const auto& c : cases) {
        qvo::kernel::trace_capture_clear_for_test();
        test_hooks(card).garble_window_reads_for_test(c.garbled);
        EXPECT_EQ(nce_microcode_boot(&nd), c.result) << c.message;
        EXPECT_TRUE(logged(c.message)) << c.message;
    }
    EXPECT_EQ(test_hooks(card).register_for_test(0x188), 0u);  // the engine was started
}

TEST_F(microcode, the_engine_variant_picks_the_image)
{
    nd.engine_variant = 1;
    ASSERT_EQ(nce_microcode_load_once(&nd), 0);
    EXPECT_EQ(nd.microcode_flags, 0x20100u);
    nd.engine_variant = 2;
    ASSERT_EQ(nce_microcode_load_once(&nd), 0);
    EXPECT_EQ(nd.microcode_flags, 0x10100u);
}

TEST_F(microcode, byte_split_entries_take_four_slots)
{
    const cmd_entry entries[] = {{0x11223344, 0x809C, true}, {5, 0x818C, false}};
    EXPECT_EQ(ctrl_cmd_queue_append(&nd, entries, 2), 5u);
    EXPECT_EQ(queue[0], 0x44u);
    EXPECT_EQ(queue[6], 0x11u);
    EXPECT_EQ(queue[8], 5u);
}

}  // namespace
}  // namespace qvo::driver::test
