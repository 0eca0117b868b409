// The PCI Express capability reads over a configuration space the test lays
// out byte by byte: the capability walk, the slot power limit from either
// register, the error filter of the platforms that raise advisory and
// masked errors, and the clearing of latched errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/ctrl/pcie_caps.h"
#include "platform/kernel/event_trace.h"

namespace qvo::driver {
namespace {

struct config_space {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4096, 0);
    std::vector<std::uint32_t> writes;  // offsets written

    void put16(std::uint32_t at, std::uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
    void put32(std::uint32_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

    // A capability list 0x34 -> 0x50 (power management) -> 0x70 (PCI
    // Express), so the walk has to follow a pointer.
    std::uint32_t with_pcie() {
        bytes[0x34] = 0x50;
        bytes[0x50] = 0x01;
        bytes[0x51] = 0x70;
        bytes[0x70] = 0x10;
        return 0x70;
    }
    pcie_config config(std::uint16_t subsystem_vendor = 0x1C2F) {
        pcie_config c;
        c.context = this;
        c.read = [](void* ctx, std::uint32_t offset, void* buffer, std::uint32_t length) {
            auto* self = static_cast<config_space*>(ctx);
            std::memcpy(buffer, &self->bytes[offset], length);
            return 0;
        };
        c.write = [](void* ctx, std::uint32_t offset, const void* buffer, std::uint32_t length) {
            auto* self = static_cast<config_space*>(ctx);
            self->writes.push_back(offset);
            // Write one to clear.
            for (std::uint32_t i = 0; i < length; ++i)
                self->bytes[offset + i] &= ~static_cast<const std::uint8_t*>(buffer)[i];
            return 0;
        };
        c.bus = 5;
        c.subsystem_vendor_id = subsystem_vendor;
        return c;
    }
};

bool logged(const std::string& text) {
    for (const auto& r : qvo::kernel::trace_capture_for_test())
        if (r.text.find(text) != std::string::npos) return true;
    return false;
}

TEST(pcie_caps, link_figures_and_the_slot_power_limit_from_either_register) {
    struct power_case {
        const char* what;
        bool slot;
        std::uint32_t value, scale, expected_mw;
    };
    const power_case cases[] = {
        {"captured 25 x 1000", false, 25, 0, 25000}, {"captured 250 x 100", false, 250, 1, 25000},
        {"captured 75 x 1", false, 75, 3, 75},       {"slot 250 x 100", true, 250, 1, 25000},
        {"slot 150 x 10", true, 150, 2, 1500},
    };
    for (const auto& c : cases) {
        config_space s;
        const std::uint32_t cap = s.with_pcie();
        s.put16(cap + 2, c.slot ? 0x0100 : 0);
        // The register not chosen carries a different limit.
        const std::uint32_t captured = c.slot ? 99u << 18 : (c.value << 18 | c.scale << 26);
        const std::uint32_t slot = c.slot ? (c.value << 7 | c.scale << 15) : 99u << 7;
        s.put32(cap + 4, captured);
        s.put32(cap + 0x14, slot);
        s.put32(cap + 0x0C, 3 | 16 << 4);
        s.put16(cap + 0x12, 2 | 8 << 4);
        s.put16(cap + 0x0A, 0x11);  // correctable, and a bit above the four
        pcie_info info;
        ASSERT_EQ(pcie_caps_read(s.config(), &info), 0) << c.what;
        EXPECT_EQ(info.slot_power_mw, c.expected_mw) << c.what;
        EXPECT_EQ(info.max_link_speed, 3u);
        EXPECT_EQ(info.max_link_width, 16u);
        EXPECT_EQ(info.link_speed, 2u);
        EXPECT_EQ(info.link_width, 8u);
        EXPECT_EQ(info.device_status, 1u);
    }
}

TEST(pcie_caps, a_card_without_the_capability_is_unknown) {
    qvo::kernel::trace_capture_clear_for_test();
    config_space s;
    s.bytes[0x34] = 0x50;
    s.bytes[0x50] = 0x01;
    s.bytes[0x51] = 0x50;  // a list that loops
    pcie_info info;
    EXPECT_EQ(pcie_caps_read(s.config(), &info), 1);
    EXPECT_TRUE(logged("05:00.00: Cannot read PCIe capabilities for device"));
    std::uint32_t status = 7;
    EXPECT_EQ(pcie_error_status(s.config(), &status), 1);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(pcie_errors_clear(s.config()), 0);
    EXPECT_TRUE(s.writes.empty());
}

// Only the platforms that raise advisory and masked errors get the filter;
// it needs the error reporting capability, wherever it sits in the list.
TEST(pcie_caps, the_platform_filter_drops_advisory_and_masked_errors) {
    struct filter_case {
        const char* what;
        std::uint16_t vendor;
        std::uint16_t status;
        std::uint32_t uncorrectable, mask, correctable;
        std::uint32_t expected;
    };
    const filter_case cases[] = {
        {"advisory non-fatal alone", 0x103C, 0x1, 0, 0, 1u << 13, 0x0},
        {"other vendor keeps it", 0x1C2F, 0x1, 0, 0, 1u << 13, 0x1},
        {"correctable without advisory", 0x1590, 0x1, 0, 0, 1u << 6, 0x1},
        {"masked unsupported request", 0x1590, 0xA, 1u << 20, 1u << 20, 0, 0x0},
        {"fatal masked unsupported request", 0x103C, 0xD, 1u << 20, 1u << 20, 1u << 13, 0x0},
        {"unmasked unsupported request", 0x103C, 0xA, 1u << 20, 0, 0, 0xA},
        {"another error besides", 0x103C, 0xA, 1u << 20 | 1u << 4, 1u << 20, 0, 0xA},
    };
    for (const auto& c : cases) {
        config_space s;
        const std::uint32_t cap = s.with_pcie();
        s.put16(cap + 0x0A, c.status);
        // Another extended capability first, then error reporting at 0x180.
        s.put32(0x100, 0x0002 | 1u << 16 | 0x180u << 20);
        s.put32(0x180, 0x0001 | 2u << 16);
        s.put32(0x184, c.uncorrectable);
        s.put32(0x188, c.mask);
        s.put32(0x190, c.correctable);
        std::uint32_t out = 0xFF;
        ASSERT_EQ(pcie_error_status(s.config(c.vendor), &out), 0) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(pcie_caps, latched_errors_are_cleared_and_serious_ones_logged) {
    struct clear_case {
        std::uint16_t status;
        bool message;
    };
    for (const clear_case c :
         {clear_case{0x1, false}, clear_case{0x4, true}, clear_case{0x0, false}}) {
        qvo::kernel::trace_capture_clear_for_test();
        config_space s;
        const std::uint32_t cap = s.with_pcie();
        s.put16(cap + 0x0A, c.status);
        EXPECT_EQ(pcie_errors_clear(s.config()), 0);
        EXPECT_EQ(s.bytes[cap + 0x0A], 0) << c.status;
        EXPECT_EQ(s.writes.empty(), c.status == 0);
        EXPECT_EQ(logged("05:00.00: Clearing PCIe errors (0x" + std::to_string(c.status) + ")"),
                  c.message)
            << c.status;
    }
}

}  // namespace
}  // namespace qvo::driver
