// A simulated card behind the fake driver: the register requests (47, 48)
// reach the card's register space, as the driver host's handlers do, so the
// library's NOR and semaphore code runs against the card's own NOR model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "kbl/fake_driver.h"
#include "platform/card/sim_card.h"

namespace kbl::test {

struct sim_card_window {
    std::unique_ptr<qvo::card::sim_card> card;
    std::map<std::uint32_t, unsigned>
        writes;  // register-space writes by (offset << 16 | value & 0xFFFF)
    unsigned requests = 0;

    explicit sim_card_window(const qvo::card::card_description& d)
        : card(std::make_unique<qvo::card::sim_card>(d)) {}

    void install(fake_card& fake) {
        fake.handlers[47] = [this](std::uint8_t* r, std::uint32_t) {
            ++requests;
            put<std::uint32_t>(r, 32, card->read32(0, get<std::uint32_t>(r, 16)));
            return 0u;
        };
        fake.handlers[48] = [this](std::uint8_t* r, std::uint32_t) {
            ++requests;
            const std::uint32_t offset = get<std::uint32_t>(r, 16),
                                value = get<std::uint32_t>(r, 32);
            ++writes[offset << 16 | (value & 0xFFFF)];
            card->write32(0, offset, value);
            return 0u;
        };
    }
    // NOR commands written as data words (0xD0 confirms an erase or program).
    unsigned data_writes(std::uint16_t word) const {
        auto it = writes.find(0x90A0u << 16 | word);
        return it == writes.end() ? 0 : it->second;
    }
};

}  // namespace kbl::test
