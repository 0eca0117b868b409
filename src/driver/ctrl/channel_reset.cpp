#include "driver/ctrl/channel_reset.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/nand_bus.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t reset_timeout_register = reg_timeout_read;

// Resets one bank: true when it reported the reset done in time.
bool bank_reset_one(nand_dev* nd, unsigned bank)
{
    std::uint32_t target;
    {
        std::lock_guard lock(nd->command_lock);
        bank_kick(nd, bank, 2, true);
        target = nd->cmd.queue.issue_count[bank];
    }
    return bank_wait_done(nd, target, bank) == 0;
}

void bank_read(nand_dev* nd, bank_reset_record* record, unsigned bank)
{
    bank_reset_entry& e = record->banks[bank];
    if (nd->bank_engine) {
        std::uint8_t status[120] = {};
        if (ctrl_cmd26_read(nd, bank, status) == 0)
            std::memcpy(e.status, status, sizeof e.status);
        std::uint8_t rows[256];
        if (ctrl_cmd21_read(nd, bank, rows) == 0)
            std::memcpy(e.identity, rows, sizeof rows);
        else
            record->banks_id_failed |= 1u << bank;
        return;
    }
    unsigned pads = nd->total_pads < 32 ? nd->total_pads : 32;
    nand_bus_manual(nd, true);
    nand_bus_read_status(nd, bank, pads, e.status);
    nand_bus_read_id(nd, bank, pads, e.identity);
    nand_bus_manual(nd, false);
}

}  // namespace

void bank_reset_all(nand_dev* nd, bank_reset_record* record)
{
    *record = bank_reset_record{};
    std::memset(nd->bad_pads, 0, sizeof nd->bad_pads);
    record->mid_banks = nd->mid.physical_banks;
    record->mid_pads = nd->mid.pads_per_bank;
    unsigned banks = record->mid_banks < 8 ? record->mid_banks : 8;

    if (nd->bank_engine) {
        unsigned pads = record->mid_pads;
        std::uint32_t pad_bits = pads >= 32 ? 0 : static_cast<std::uint32_t>(-(1ll << pads));
        const std::uint32_t values[2] = {25, pad_bits};
        // A bank that misses this write is found again by its reset below.
        bank_feature_write(nd, (1u << banks) - 1, 2, values);
    }

    for (unsigned bank = 0; bank < banks; ++bank) {
        std::uint32_t saved = 0;
        if (!nd->bank_engine) {
            // The reset may take 11 ms of NAND clock cycles.
            saved = ctrl_reg_read(nd->regs, reset_timeout_register);
            std::uint64_t cycles = (static_cast<std::uint64_t>(nd->config.timing.clock_hz) * 11000000 + 999999999) /
                                   1000000000;
            ctrl_reg_write(nd->regs, reset_timeout_register, static_cast<std::uint32_t>(cycles));
        }
        bool done = bank_reset_one(nd, bank);
        if (!nd->bank_engine)
            ctrl_reg_write(nd->regs, reset_timeout_register, saved);
        if (!done) {
            record->banks_timed_out |= 1u << bank;
            continue;
        }
        bank_read(nd, record, bank);
    }
    pad_id_compare(nd, record, banks);
    bank_reset_evaluate(nd, record);
}

int channel_reset_and_configure(nand_dev* nd, std::uint32_t* banks_found)
{
    std::unique_ptr<bank_reset_record> record(new (std::nothrow) bank_reset_record);
    if (!record) {
        ctrl_print(ctrl_error, "%s: reset and configure channel: out of memory\n", nd->name);
        return -ENOMEM;
    }
    nd->config.config_word |= 0x2400;
    if (!nd->bank_engine)
        ctrl_reg_write(nd->regs, reg_bank_config, nd->config.config_word);
    bank_reset_all(nd, record.get());
    nd->banks_per_channel = static_cast<std::uint8_t>(record->banks_found);
    nd->config.usable_banks = record->banks_found;
    if (banks_found)
        *banks_found = record->banks_found;
    return bank_reset_conclude(nd, record.get());
}

}  // namespace qvo::driver
