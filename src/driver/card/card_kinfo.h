// The information nodes of the driver and of each card:
//   kbl4.version
//   zdvN.nand_dev.{bus_id, channels.0.{client, stats, interval-stats, geom.*}}
//   zdvN.tarvex.{program, firmware_version, bus_id, board_info, ecc,
//                interval-ecc, bus_enumerated, fpga_upsets, read_stats,
//                mem_stats.*, power_monitor.*, irqs, irq_mapping, cq_info, sim_int}
//
// The geom values are read live: the erase-block geometry (blocks, bank
// pages of a block, data bytes of a bank page) follows the card's geometry
// record. The cards here have no power monitor of their own, so its nodes
// print zero figures.
//
// Thread safety: print functions run under the tree's mutex; the request
// statistics are read under the channel's statistics lock, other figures
// without further locks.
#pragma once

#include "driver/card/card_device.h"

namespace qvo::driver {

int nand_dev_kinfo_init(kqvo_card_context* context);
void nand_dev_kinfo_fini(kqvo_card_context* context);

}  // namespace qvo::driver
