// A configured simulated card (minimal mode: the request pipeline is not
// there) with the control record the management handlers receive, and the
// record field readers their tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../ctrl/ctrl_fixture.h"
#include "driver/control/control_ioctl.h"
#include "record_bytes.h"

namespace qvo::driver::test {

struct mgmt_card : card_under_test {
    void SetUp() override {
        ASSERT_EQ(configure(), 0);
        control.pd = pd();
        std::snprintf(pd()->control_name, sizeof pd()->control_name, "zdv%u", pd()->card_number);
    }
    // Runs a handler on `record` as the control path does: the record is
    // the caller's whole buffer.
    template <std::size_t N>
    int call(control_handler handler, std::uint8_t (&record)[N]) {
        auto address = reinterpret_cast<std::uintptr_t>(record);
        control_user_span_set(address, N);
        int rc = handler(&control, address);
        control_user_span_clear();
        return rc;
    }
    void reg_set(std::uint32_t offset, std::uint32_t value) { ctrl_reg_write(regs, offset, value); }

    card_control control;
};

inline std::uint32_t u32_at(const std::uint8_t* r, std::size_t offset) {
    return mgmt_get<std::uint32_t>(r, offset);
}
inline std::int32_t i32_at(const std::uint8_t* r, std::size_t offset) {
    return mgmt_get<std::int32_t>(r, offset);
}
inline std::uint16_t u16_at(const std::uint8_t* r, std::size_t offset) {
    return mgmt_get<std::uint16_t>(r, offset);
}

}  // namespace qvo::driver::test
