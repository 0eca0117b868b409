// The card's NOR flash part: its command set as the host drives it, the
// locked-down fallback area, its files across power cycles, and the boot
// rule that picks the controller image.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "control_api/controller_image.h"
#include "platform/card/nor_part.h"
#include "platform/card/sim_card.h"
#include "platform/card/test_hooks/card_test_hooks.h"
#include "support/temp_dir.h"

namespace qvo::card {
namespace {

using namespace qvo::control_api;

class nor_part_test : public ::testing::Test {
protected:
    std::unique_ptr<nor_part> part(nor_faults faults = {}, std::uint16_t id = 0x887E) {
        // Something in the fallback area.
        return std::make_unique<nor_part>(id, dir.path(), 0x800000, faults,
                                          nor_factory_images{{0, bytes{1, 2, 3, 4}}});
    }
    // Polls the status until ready (at most `polls` reads): the status.
    static std::uint16_t settle(nor_part& p, unsigned polls = 10) {
        std::uint16_t s = 0;
        for (unsigned i = 0; i < polls && !(s & nor_part::status_ready); ++i) s = p.read_cycle(0);
        return s;
    }
    // Buffered program of `words` at byte address `at` with command 0xE9.
    static void program(nor_part& p, std::uint32_t at, const std::vector<std::uint16_t>& words) {
        p.write_cycle(at / 2, 0xE9);
        p.write_cycle(at / 2, static_cast<std::uint16_t>(words.size() - 1));
        for (std::size_t i = 0; i < words.size(); ++i)
            p.write_cycle(static_cast<std::uint32_t>(at / 2 + i), words[i]);
        p.write_cycle(at / 2, 0xD0);
    }
    test::temp_dir dir{"nor"};
};

TEST_F(nor_part_test, identifier_status_and_array_modes) {
    auto p = part();
    p->write_cycle(0, 0x90);
    EXPECT_EQ(p->read_cycle(0), nor_part::manufacturer);
    EXPECT_EQ(p->read_cycle(1), 0x887E);
    p->write_cycle(0, 0xFF);
    EXPECT_EQ(p->read_cycle(0), 0x0201);
    EXPECT_EQ(p->read_cycle(0x500000), 0xFFFF);  // never written: erased
    EXPECT_EQ(p->size(), 0x4000000u);
}

TEST_F(nor_part_test, programs_clear_bits_and_erase_sets_them) {
    auto p = part();
    program(*p, 0x800000, {0xFF00, 0x1234});
    EXPECT_FALSE(p->read_cycle(0) & nor_part::status_ready) << "busy right after the program";
    EXPECT_EQ(settle(*p) & 0x3F, 0);
    program(*p, 0x800000, {0x0FF0});
    settle(*p);
    p->write_cycle(0, 0xFF);
    EXPECT_EQ(p->read_cycle(0x400000), 0x0F00);  // only cleared bits stick
    EXPECT_EQ(p->read_cycle(0x400001), 0x1234);
    p->write_cycle(0x400000, 0x20);
    p->write_cycle(0x400000, 0xD0);
    EXPECT_EQ(settle(*p) & 0x3F, 0);
    p->write_cycle(0, 0xFF);
    EXPECT_EQ(p->read(0x800000, 4), (bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(nor_part_test, locked_down_area_refuses_unlock_erase_and_program) {
    auto p = part();
    p->write_cycle(0, 0x60);
    p->write_cycle(0, 0xD0);
    EXPECT_TRUE(settle(*p) & nor_part::status_locked);
    p->write_cycle(0, 0x50);
    p->write_cycle(0, 0x20);
    p->write_cycle(0, 0xD0);
    EXPECT_TRUE(settle(*p) & nor_part::status_erase_error);
    program(*p, 0, {0x0000});
    EXPECT_TRUE(settle(*p) & nor_part::status_program_error);
    EXPECT_EQ(p->read(0, 4), (bytes{1, 2, 3, 4}));
}

TEST_F(nor_part_test, locked_block_unlocks) {
    nor_faults f;
    f.locked_block = 0x840000;
    auto p = part(f);
    p->write_cycle(0x420000, 0x20);
    p->write_cycle(0x420000, 0xD0);
    EXPECT_TRUE(settle(*p) & nor_part::status_locked);
    p->write_cycle(0x420000, 0x50);
    p->write_cycle(0x420000, 0x60);
    p->write_cycle(0x420000, 0xD0);
    p->write_cycle(0x420000, 0x20);
    p->write_cycle(0x420000, 0xD0);
    EXPECT_EQ(settle(*p) & 0x3F, 0);
}

TEST_F(nor_part_test, buffer_past_the_part_limit_or_across_blocks_fails) {
    auto p = part();
    p->write_cycle(0x400000, 0xE9);
    p->write_cycle(0x400000, 512);  // 513 words: one more than the buffer
    EXPECT_TRUE(settle(*p) & nor_part::status_program_error);
    p->write_cycle(0, 0x50);
    program(*p, 0x83FFFE, {0x0000, 0x0000});  // the second word is in the next block
    EXPECT_TRUE(settle(*p) & nor_part::status_program_error);
    EXPECT_EQ(p->read(0x83FFFE, 4), (bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(nor_part_test, stuck_part_never_becomes_ready) {
    nor_faults f;
    f.stuck_busy = true;
    auto p = part(f);
    program(*p, 0x800000, {0x0000});
    EXPECT_FALSE(settle(*p, 1000) & nor_part::status_ready);
}

TEST_F(nor_part_test, contents_survive_the_part) {
    {
        auto p = part();
        program(*p, 0x800000, {0xBEEF});
    }
    auto p = part();  // the files exist: the factory images are not written again
    EXPECT_EQ(p->read(0x800000, 2), (bytes{0xEF, 0xBE}));
    std::ifstream img(dir.path() / "nor.img", std::ios::binary);
    img.seekg(0x800000);
    EXPECT_EQ(img.get(), 0xEF);
    EXPECT_EQ(img.get(), 0xBE);
}

TEST(nor_layouts, parts_and_their_blocks) {
    EXPECT_EQ(nor_part_layout(0x887E).size(), 256u);
    EXPECT_EQ(nor_part_layout(0x8919).back().start, 0x1FF8000u);
    EXPECT_EQ(nor_part_layout(0x891C).front().length, 0x8000u);
    EXPECT_TRUE(nor_part_layout(0x1111).empty());
    test::temp_dir dir("nor");
    EXPECT_THROW(nor_part(0x1111, dir.path(), 0, {}, {}), std::invalid_argument);
}

class card_boot : public ::testing::Test {
protected:
    card_description description() {
        card_description d;
        d.media_folder = dir.path().string();
        return d;
    }
    test::temp_dir dir{"boot"};
};

TEST_F(card_boot, runs_the_main_image_and_shows_its_version) {
    const std::uint32_t v = firmware_version_pack(8, 7, 52);
    {
        sim_card card(description());
        EXPECT_EQ(test_hooks(card).register_for_test(0x1208), description().firmware_version);
        EXPECT_EQ(test_hooks(card).register_for_test(0x10B0), 1u);
        test_hooks(card).write_memory_for_test(main_image_address,
                                               controller_image_build(v, 117, 8192));
    }
    sim_card card(description());  // the next power-on
    EXPECT_EQ(test_hooks(card).register_for_test(0x1208), v);
    EXPECT_EQ(test_hooks(card).register_for_test(0x120C), 117u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x10B0), 1u);
}

TEST_F(card_boot, a_damaged_image_boots_the_fallback) {
    const card_description d = description();
    {
        sim_card card(d);
        bytes image = controller_image_build(firmware_version_pack(8, 7, 52), 117, 8192);
        image[controller_image_header + 100] ^= 1;  // half written, or changed after its digest
        test_hooks(card).write_memory_for_test(main_image_address, image);
    }
    sim_card card(d);
    EXPECT_EQ(test_hooks(card).register_for_test(0x10B0), 3u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x1208),
              d.firmware_version);  // the fallback's own
}

TEST_F(card_boot, another_factory_description_starts_from_its_own_images) {
    card_description d = description();
    { sim_card card(d); }
    d.firmware_version = firmware_version_pack(8, 7, 9);
    d.build_word = 77;
    sim_card card(d);  // the same folder, another factory
    EXPECT_EQ(test_hooks(card).register_for_test(0x1208), d.firmware_version);
    EXPECT_EQ(test_hooks(card).register_for_test(0x120C), 77u);
}

TEST(controller_image, digest_and_header_checks) {
    bytes image = controller_image_build(firmware_version_pack(8, 7, 40), 5, 256);
    EXPECT_TRUE(controller_image_valid(image));
    EXPECT_EQ(controller_image_header_of(image)->payload_length, 256u);
    bytes short_image(image.begin(), image.end() - 1);
    EXPECT_FALSE(controller_image_valid(short_image));
    image[0] = 'X';
    EXPECT_FALSE(controller_image_header_of(image));
    EXPECT_FALSE(controller_image_valid(bytes(10, 0)));
}

}  // namespace
}  // namespace qvo::card
