#include "platform/card/config_registers.h"

namespace qvo::card {

std::vector<std::pair<std::uint32_t, std::uint32_t>> config_registers(const card_description& d)
{
    std::uint32_t reported = d.reported_pads ? d.reported_pads : d.pads_per_bank;
    std::uint32_t data = d.data_pads ? d.data_pads : (d.pads_per_bank ? d.pads_per_bank - 1 : 0);
    std::uint32_t banks = d.banks & 0xFF;
    std::uint32_t capabilities = (reported & 0xFF) << 4 | 1u << 21 | 1u << 30 | (d.smp_fitted ? 1u << 28 : 0u);
    std::uint32_t queues = static_cast<std::uint32_t>(d.queue_field & 0xF) << 8;
    std::uint32_t power = (d.power_good ? 1u << 3 : 0u) | (d.nand_clock_locked ? 1u << 31 : 0u);
    return {
        {0x1204, capabilities},
        {0x1238, queues | 1u << 3},
        {0x1240, d.buffer_depth},
        {0x1244, d.ecc_alignment_bits & 0xFFFF},
        {0x124C, data},
        {0x1254, banks << 16 | banks},
        {0x2204, power},
        {0x1300, 0xC7B40000u | 0xCA40u},
        {0x1318, d.fpga_core_code & 0xFFFF},
        {0x131C, d.fpga_aux_code & 0xFFFF},
        // The monitor's minimum (low half) and peak (high half) of each
        // supply: a steady supply's extremes are its average.
        {0x1324, (d.fpga_core_code & 0xFFFF) * 0x10001u},
        {0x1328, (d.fpga_aux_code & 0xFFFF) * 0x10001u},
        {0x1338, 0x6000},
    };
}

}  // namespace qvo::card
