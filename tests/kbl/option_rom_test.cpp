// The option ROM group: card registers, the NOR flash behind them and the
// card's hardware semaphore, over a fake register file.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

#include "card_records.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"

namespace kbl {
namespace {

constexpr std::uint32_t base = 0x8000;

// Registers of a card whose NOR flash holds an option ROM image.
struct register_file {
    std::map<std::uint32_t, std::uint32_t> regs;
    std::vector<std::uint8_t> nor = std::vector<std::uint8_t>(0x2000000, 0xFF);
    std::uint32_t foreign_owner = 0;  // another process holding the semaphore

    void install(test::fake_card& card, std::shared_ptr<register_file> self) {
        card.handlers[47] = [self](std::uint8_t* r, std::uint32_t) {
            const std::uint32_t offset = get<std::uint32_t>(r, 16) - base;
            std::uint32_t value = self->regs[offset];
            if (offset == 0x10A0) {
                const std::uint32_t address = self->regs[0x10A4] * 2;
                value = static_cast<std::uint32_t>(self->nor[address] | self->nor[address + 1] << 8) << 16;
            }
            if (offset == 0x10D8 && self->foreign_owner) value = self->foreign_owner;
            put<std::uint32_t>(r, 32, value);
            return 0u;
        };
        card.handlers[48] = [self](std::uint8_t* r, std::uint32_t) {
            self->regs[get<std::uint32_t>(r, 16) - base] = get<std::uint32_t>(r, 32);
            return 0u;
        };
    }
    void image(std::uint32_t at, std::uint16_t signature, std::uint32_t marker) {
        put<std::uint16_t>(nor.data(), at, signature);
        put<std::uint16_t>(nor.data(), at + 2, 3);
        put<std::uint32_t>(nor.data(), at + 4, 0xEF1);
        const std::uint32_t block = at + 512 * 3;
        put<std::uint32_t>(nor.data(), block, marker);
        put<std::uint32_t>(nor.data(), block + 4, 2);
        put<std::uint32_t>(nor.data(), block + 8, 1);
        put<std::uint32_t>(nor.data(), block + 12, 9);
        put<std::uint32_t>(nor.data(), block + 16, 4321);
    }
};

class option_rom : public ::testing::Test {
protected:
    void SetUp() override {
        auto& card = driver.add_card(0);
        test::typical_card(card);
        regs->regs[0x1200] = 7;
        regs->install(card, regs);
        ASSERT_EQ(kbl_init(default_access_code, nullptr), 0u);
    }
    void TearDown() override {
        kbl_destroy(&h, nullptr);
        kbl_fini();
    }
    kbl_handle* fresh() {
        kbl_destroy(&h, nullptr);
        EXPECT_EQ(kbl_nmx_create_by_index(0, &h, nullptr), 0u);
        return h;
    }
    test::fake_driver driver;
    std::shared_ptr<register_file> regs = std::make_shared<register_file>();
    kbl_handle* h = nullptr;
};

TEST_F(option_rom, an_image_at_the_default_base) {
    regs->regs[0x1248] = 0xCAFECAFE;
    regs->image(0x1E00000, 0x55AA, 0xEF10B001);
    fresh();
    EXPECT_EQ(kbl_optrom_base_addr(h, nullptr), 0x1E00000u);
    EXPECT_EQ(kbl_optrom_enabled(h, nullptr), 0);
    EXPECT_EQ(kbl_optrom_image_valid(h, nullptr), 1);
    EXPECT_STREQ(kbl_optrom_current_version(h, nullptr), "2.1.9");
    EXPECT_EQ(kbl_optrom_current_revision(h, nullptr), 4321u);
    EXPECT_EQ(regs->regs[0x10D8], 0u);  // the semaphore is given back
    EXPECT_EQ(regs->regs[0x10A8], 0u);
}

TEST_F(option_rom, a_bad_version_block_marks_the_image_invalid) {
    regs->regs[0x1248] = 0x100000;
    regs->image(0x100000, 0xAA55, 0x12345678);
    fresh();
    EXPECT_EQ(kbl_optrom_enabled(h, nullptr), 1);
    EXPECT_EQ(kbl_optrom_image_valid(h, nullptr), 0);
    EXPECT_FALSE(kbl_has_optrom_current_version(h, nullptr));
}

TEST_F(option_rom, cards_without_a_readable_base_report_no_rom) {
    regs->regs[0x1200] = 1;
    fresh();
    EXPECT_EQ(kbl_optrom_base_supported(h, nullptr), 0);
    EXPECT_EQ(kbl_optrom_image_valid(h, nullptr), 0);
}

TEST_F(option_rom, a_semaphore_held_elsewhere_makes_the_device_busy) {
    regs->regs[0x1248] = 0xCAFECAFE;
    regs->foreign_owner = static_cast<std::uint32_t>(getpid()) + 1;
    fresh();
    for (int i = 0; i < 2; ++i) {
        qvo_error e{};
        EXPECT_EQ(kbl_optrom_enabled(h, &e), 0);
        EXPECT_EQ(e.code, 5008u);
    }
    qvo_error e{};
    EXPECT_FALSE(kbl_has_optrom_enabled(h, &e));
    EXPECT_STREQ(e.message, "Device is busy, some resources are unavailable.");
}

TEST_F(option_rom, a_card_without_a_semaphore_needs_none) {
    regs->regs[0x10E0] = 0xCAFECAFE;
    regs->regs[0x1248] = 0xCAFECAFE;
    regs->image(0x1E00000, 0xAA55, 0xEF10B001);
    regs->foreign_owner = 99;  // would refuse a take
    fresh();
    EXPECT_EQ(kbl_optrom_image_valid(h, nullptr), 1);
}

}  // namespace
}  // namespace kbl
