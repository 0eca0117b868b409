// The management readers of the controller's data blocks and the monitor
// record that names the card's information areas.
#include <cstring>

#include "driver/control/mgmt_ioctl.h"
#include "driver/control/mgmt_record.h"
#include "driver/ctrl/data_block.h"

namespace qvo::driver {

int mgmt_read_data_block(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t record[mgmt_data_block_record_size];
    if (control_copy_from_user(record, user_buffer, sizeof record) != 0) return -14;
    if (mgmt_get<std::uint32_t>(record, 16) != 0 || mgmt_get<std::uint32_t>(record, 20) != 0) return -22;
    std::uint8_t key[data_block_key_bytes];
    std::memcpy(key, record, sizeof key);
    std::uint8_t block[data_block_bytes];
    const bool found = data_block_lookup(&card->pd->nand, key, block);
    if (found) std::memcpy(record + 24, block, sizeof block);
    if (control_copy_to_user(user_buffer, record, sizeof record) != 0) return -14;
    return found ? 0 : -14;
}

int mgmt_get_monitor_counters(card_control* card, std::uint64_t user_buffer) {
    const std::uint64_t* counters = card->pd->nand.monitor_counters;
    std::uint8_t record[128] = {};
    std::memcpy(record, counters, 8 * sizeof *counters);
    std::memcpy(record + 64, counters + 8, 6 * sizeof *counters);
    mgmt_put(record, 112, counters[16]);
    mgmt_put(record, 120, counters[17]);
    return control_copy_to_user(user_buffer, record, sizeof record);
}

}  // namespace qvo::driver
