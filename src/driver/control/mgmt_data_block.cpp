// The management readers of the controller's data blocks and the monitor
// record that names the card's information areas.
#include <cerrno>
#include <cstring>

#include "control_api/control_records.h"
#include "driver/control/mgmt_ioctl.h"
#include "driver/ctrl/data_block.h"

namespace qvo::driver {

namespace api = qvo::control_api;

int mgmt_read_data_block(card_control* card, std::uint64_t user_buffer) {
    api::data_block_record record;
    if (control_copy_from_user(&record, user_buffer, sizeof record) != 0) return -EFAULT;
    if (record.zero[0] != 0 || record.zero[1] != 0) return -EINVAL;
    static_assert(sizeof record.key == data_block_key_bytes && sizeof record.block == data_block_bytes);
    std::uint8_t key[data_block_key_bytes];
    std::memcpy(key, record.key, sizeof key);
    std::uint8_t block[data_block_bytes];
    const bool found = data_block_lookup(&card->pd->nand, key, block);
    if (found) std::memcpy(record.block, block, sizeof block);
    if (control_copy_to_user(user_buffer, &record, sizeof record) != 0) return -EFAULT;
    return found ? 0 : -EFAULT;
}

int mgmt_get_monitor_counters(card_control* card, std::uint64_t user_buffer) {
    const std::uint64_t* counters = card->pd->nand.monitor_counters;
    api::monitor_counters_record record{};
    std::memcpy(record.counters_0, counters, sizeof record.counters_0);
    std::memcpy(record.counters_8, counters + 8, sizeof record.counters_8);
    record.counter_16 = counters[16];
    record.counter_17 = counters[17];
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

}  // namespace qvo::driver
