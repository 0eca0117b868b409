#include "driver/ctrl/indicators.h"

#include <algorithm>
#include <atomic>

#include "driver/ctrl/smp_discover.h"
#include "driver/ctrl/twi.h"

namespace qvo::driver {

namespace {

// The beacon word is shared by the beacon request and the monitoring pass
// (and by every card of the adapter): read and written whole, atomically.
std::atomic_ref<std::uint32_t> beacon_word(const nand_dev* nd)
{
    return std::atomic_ref<std::uint32_t>(*nd->indicator_word);
}

}  // namespace

bool indicators_shown(const nand_dev* nd, const unsigned modes[4])
{
    auto& last = const_cast<nand_dev*>(nd)->indicators_last;
    if (!std::atomic_ref(const_cast<nand_dev*>(nd)->indicators_applied).load(std::memory_order_acquire))
        return false;
    for (unsigned i = 0; i < 4; ++i)
        if (std::atomic_ref(last[i]).load(std::memory_order_acquire) != modes[i])
            return false;
    return true;
}

void activity_indicators_set(nand_dev* nd, unsigned a, unsigned b, bool forced)
{
    unsigned m[4] = {1, 0, 0, 0};
    const std::uint32_t mode = nd->indicator_word ? beacon_word(nd).load(std::memory_order_relaxed) : 0;
    if (mode == 2) {
        m[1] = m[2] = m[3] = 1;
    } else if (mode != 0 && !forced) {
        m[0] = 0;
        m[1] = a == 0 ? 0 : a >= 128 ? 3 : 2;
        unsigned g = b >= 128 ? 3 : 2;
        m[3] = a < b ? g : m[1];
        m[2] = b != 0 ? g : 1;
    }
    if (indicators_shown(nd, m))
        return;
    if (nd->smp.paths[smp_function_2000].state == 1) {
        for (unsigned i = 0; i < 3; ++i)
            indicator_set_pmp(nd, i, m[i]);
    } else {
        switch_master_set(nd, m[0], m[1], m[2], m[3]);
    }
    for (unsigned i = 0; i < 4; ++i)
        std::atomic_ref(nd->indicators_last[i]).store(m[i], std::memory_order_release);
    std::atomic_ref(nd->indicators_applied).store(true, std::memory_order_release);
}

bool indicator_set_pmp(nand_dev* nd, unsigned indicator, unsigned mode)
{
    if (mode > 3)
        return false;
    pmp_addr processor = smp_path_address(nd->smp.paths[smp_controller]);
    std::uint8_t byte = static_cast<std::uint8_t>(mode);
    return pmp_kv_write(&nd->link, nd->pmp_mutex, processor, pmp_key_indicators, 1u << indicator, &byte, 1) == 1;
}

void switch_master_set(nand_dev* nd, unsigned m0, unsigned m1, unsigned m2, unsigned m3)
{
    unsigned first = m0 == 0 ? 1 : m0 == 1 ? 0 : m0;
    std::lock_guard lock(nd->smp_bus_lock);
    twi_reg_write(nd->regs, 0xC4, 5,
                  static_cast<std::uint8_t>((m3 & 3) << 6 | (m2 & 3) << 4 | (m1 & 3) << 2 | (first & 3)));
}

int beacon_callback(pipeline_dev* pd, std::uint32_t* slot)
{
    nand_dev* nd = &pd->nand;
    if (!nd->indicator_word)
        return 0;
    if (*slot == 2) {
        *slot = beacon_word(nd).load(std::memory_order_relaxed) == 2 ? 1 : 0;
        return 0;
    }
    beacon_word(nd).store(*slot == 1 ? 2 : 1, std::memory_order_relaxed);
    // The monitoring pass refreshes the indicators itself while it runs.
    // Otherwise: without a request pipeline there is no traffic, so both
    // activity levels are 0.
    if (!(nd->channel_flags.load() & 0x2000000))
        activity_indicators_set(nd, 0, 0, nd->channel_state.load() == channel_state_failed);
    return 0;
}

}  // namespace qvo::driver
