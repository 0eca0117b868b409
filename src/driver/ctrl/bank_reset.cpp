#include "driver/ctrl/bank_reset.h"

#include <bit>
#include <cstring>

#include "driver/ctrl/channel_geometry.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/port/kqvo_errno.h"

namespace qvo::driver {

namespace {

unsigned planes(const nand_dev* nd) { return nd->planes ? nd->planes : 1; }

bool bad_pad(const nand_dev* nd, unsigned bank, unsigned pad)
{
    unsigned bit = pad + nd->total_pads * planes(nd) * bank;
    return bit < 480 && (nd->bad_pads[bit / 64] >> (bit % 64)) & 1;
}

void mark_bad(nand_dev* nd, unsigned bank, unsigned pad)
{
    unsigned bit = pad + nd->total_pads * planes(nd) * bank;
    if (bit < 480)
        nd->bad_pads[bit / 64] |= 1ull << (bit % 64);
}

// Highest set bit + 1, 0 for none.
std::uint32_t found(std::uint32_t mask) { return mask ? 32 - static_cast<std::uint32_t>(std::countl_zero(mask)) : 0; }

}  // namespace

void pad_id_compare(nand_dev* nd, const bank_reset_record* record, unsigned bank_count)
{
    unsigned pads = nd->total_pads < 32 ? nd->total_pads : 32;
    for (unsigned bank = 0; bank < bank_count && bank < 8; ++bank)
        for (unsigned row = 0; row < 5; ++row)
            for (unsigned pad = 0; pad < pads; ++pad)
                if (record->banks[bank].identity[row][pad] != nd->mid.nand_id[row])
                    mark_bad(nd, bank, pad);
}

void bank_reset_evaluate(nand_dev* nd, bank_reset_record* record)
{
    unsigned banks = record->mid_banks < 8 ? record->mid_banks : 8;
    unsigned pads = record->mid_pads < 32 ? record->mid_pads : 32;
    for (unsigned bank = 0; bank < banks; ++bank) {
        if (record->banks_id_failed & (1u << bank))
            continue;
        bank_reset_entry& e = record->banks[bank];
        for (unsigned pad = 0; pad < pads; ++pad) {
            std::uint32_t bit = 1u << pad;
            if (!bad_pad(nd, bank, pad))
                e.good |= bit;
            for (unsigned row = 0; row < 8; ++row)
                if (e.identity[row][pad] != 0x00 && e.identity[row][pad] != 0xFF)
                    e.not_blank |= bit;
            if (e.status[pad] == 0x40 || e.status[pad] == 0x60)
                e.write_protected |= bit;
        }
        if (e.good)
            record->banks_good |= 1u << bank;
        record->good |= e.good;
        record->not_blank |= e.not_blank;
        record->write_protected |= e.write_protected;
    }
    record->pads_found = found(record->good);
    record->banks_found = found(record->banks_good);
    for (unsigned bank = 0; bank < banks; ++bank) {
        bank_reset_entry& e = record->banks[bank];
        e.canonical_pad = canonical_pad_find(e.identity, e.good, e.not_blank, &e.canonical_mask);
        record->canonical |= e.canonical_mask;
        if (!(record->banks_timed_out & (1u << bank)) && e.good == 0)
            ctrl_print(ctrl_info, "%s: Physical bank %u absent: reset failed.\n", nd->name, bank);
    }
}

int bank_reset_conclude(nand_dev* nd, const bank_reset_record* record)
{
    if (record->banks_found == 0) {
        ctrl_print(ctrl_error, "%s: Failed to successfully initialize any banks\n", nd->name);
        return -KQVO_EHARDWARE;
    }
    if (static_cast<std::uint32_t>(std::popcount(record->banks_good)) != record->banks_found) {
        ctrl_print(ctrl_error, "%s: Not all banks initialized\n", nd->name);
        return -KQVO_EHARDWARE;
    }
    if (record->pads_found == 0) {
        ctrl_print(ctrl_error, "%s: Failed to successfully initialize any pads\n", nd->name);
        return -KQVO_EHARDWARE;
    }
    if (std::uint32_t both = record->canonical & record->write_protected) {
        ctrl_print(ctrl_error, "%s: Some pads are write protected:\n", nd->name);
        std::uint32_t last = found(record->not_blank);
        for (unsigned pad = 0; pad < last; ++pad)
            if (both & (1u << pad))
                ctrl_print(ctrl_info, "%s:   pad %d is write protected\n", nd->name, static_cast<int>(pad));
        return -KQVO_EHARDWARE;
    }
    const bank_reset_entry& bank0 = record->banks[0];
    if (bank0.canonical_pad < 0) {
        ctrl_print(ctrl_error, "%s: could not find canonical value across %d pads\n", nd->name,
                   static_cast<int>(record->pads_found));
        return -KQVO_EHARDWARE;
    }
    std::uint8_t identity[8];
    for (unsigned row = 0; row < 8; ++row)
        identity[row] = bank0.identity[row][bank0.canonical_pad];
    unsigned length = nd->mid.nand_id_length < 8 ? nd->mid.nand_id_length : 8;
    if (length != 0 && std::memcmp(identity, nd->mid.nand_id, length) != 0) {
        ctrl_print(ctrl_error,
                   "%s: Nand ID bytes specified in the MID don't match hardware NAND ID bytes! Entering minimal "
                   "mode!\n",
                   nd->name);
        return -KQVO_EHARDWARE;
    }
    std::memcpy(nd->nand_identity, identity, sizeof identity);
    if (record->pads_found < nd->total_pads) {
        nd->total_pads = record->pads_found;
        nd->data_pads = nd->total_pads - 1;  // one parity pad
    }
    return 0;
}

}  // namespace qvo::driver
