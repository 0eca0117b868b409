#include "driver/ctrl/bank_engine.h"

#include <vector>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ctrl_window.h"
#include "driver/ctrl/nand_cmd.h"
#include "driver/port/kqvo_errno.h"

namespace qvo::driver {

namespace {

int send(nand_dev* nd, std::uint32_t mask, const std::vector<std::uint32_t>& words)
{
    return bank_feature_write(nd, mask, static_cast<unsigned>(words.size()), words.data());
}

}  // namespace

int bank_config_set(nand_dev* nd, std::uint8_t layout1, std::uint8_t banks, bool mode, std::uint8_t layout2)
{
    {
        std::lock_guard lock(nd->command_lock);
        const cmd_entry select{nand_pads_mask(nd->mid.pads_per_bank), 0x8000 + 0x48, false};
        ctrl_cmd_queue_append(nd, &select, 1);
    }
    std::uint32_t word = static_cast<std::uint32_t>(banks) | static_cast<std::uint32_t>(layout1) << 8 | 1u << 16 |
                         (mode ? 1u << 25 : 1u << 24) | static_cast<std::uint32_t>(layout2 & 0x1F) << 27;
    if (send(nd, 1, {3, word}) != 0) {
        ctrl_print(ctrl_error, "%s: Unable to set bank configuration.\n", nd->name);
        return -KQVO_EHARDWARE;
    }
    return 0;
}

int nce_engine_setup(nand_dev* nd, std::uint32_t bank_mask)
{
    if (send(nd, bank_mask, {2, nd->mid.pads_per_bank}) != 0)
        return 1;
    const nand_timing& t = nd->config.timing;
    const std::uint32_t timing[3] = {t.clock_period_ps, t.clock_delay_ps, t.third_word};
    int rc;
    switch (nd->engine_variant) {
    case 2:
        rc = send(nd, bank_mask, {0, 84}) || send(nd, bank_mask, {8, 20, timing[0], timing[1], timing[2]});
        break;
    case 1:
        rc = send(nd, bank_mask, {8, 54, timing[0], timing[1], timing[2]});
        break;
    default:
        rc = send(nd, bank_mask, {0, 5}) || send(nd, bank_mask, {1, 5});
        break;
    }
    if (rc != 0)
        return 1;
    if (!ctrl_window_acquire(nd))
        return 1;
    if (nd->window_semaphore)
        ctrl_reg_write(nd->regs, reg_hardware_lock, 0);
    return send(nd, 1, {23, ctrl_le32(nd->nand_identity), ctrl_le32(nd->nand_identity + 4)}) != 0 ? 1 : 0;
}

}  // namespace qvo::driver
