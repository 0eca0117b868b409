// The information nodes of the driver and of each card:
//   kbl4.version
//   zdvN.nand_dev.{bus_id, channels.0.{client, geom.*}}
//   zdvN.tarvex.{firmware_version, bus_id, board_info, ecc, interval-ecc,
//                read_stats, bus_enumerated, fpga_upsets, irqs, irq_mapping,
//                sim_int}
//
// Thread safety: print functions run under the tree's mutex and read the
// card's figures without further locks.
#pragma once

#include "driver/port/card_device.h"

namespace qvo::driver {

int nand_dev_kinfo_init(kqvo_card_context* context);
void nand_dev_kinfo_fini(kqvo_card_context* context);

}  // namespace qvo::driver
