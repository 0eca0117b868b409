// The statistics request: the card's byte totals, the attached block
// device's operation counts and the driver's memory.
//
// The logical (host) totals and the powered-on time are the card's
// lifetime figures kept in its NV data: what the record carried at attach
// plus what the block device has moved since. Operation counts and the
// bytes read as zeros count from the driver's load.
#include <cerrno>

#include "control_api/control_records.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/control/info_requests.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver {

namespace {

namespace api = qvo::control_api;

// Operation counts of the attached block device's disk.
void disk_counts(bdev_disk* disk, api::statistics_record* r) {
    bdev_disk_stats& s = disk->stats;
    kqvo_spin_guard lock(s.lock);
    if (s.writes_completed) r->write_operations = kqvo_percpu_sum(s.writes_completed);
    if (s.reads_completed) r->read_operations = kqvo_percpu_sum(s.reads_completed);
    r->zero_read_bytes = s.unmapped_bytes_read;
}

}  // namespace

int info_statistics(card_control* card, std::uint64_t user) {
    nand_dev* nd = &card->pd->nand;
    api::statistics_record r{};
    r.physical_written = nd->physical_bytes_written;
    r.physical_read = nd->physical_bytes_read;
    nand_bdev* b = nand_bdev_of(nd);
    if (b) {
        kqvo_spin_guard lock(b->mem.lock);
        r.memory_bytes = b->mem.alloced_bytes;
        r.memory_peak_bytes = b->mem.high_bytes;
    }
    std::uint8_t counters[52];
    if (nv_data_counters_get(nd, counters) == 0) {
        r.logical_written = le_get<std::uint64_t>(counters, 16);
        r.logical_read = le_get<std::uint64_t>(counters, 32);
        r.powered_on_seconds = le_get<std::uint32_t>(counters, 40);
    }
    if (b) {
        kqvo_spin_guard lock(b->state_lock);
        if (b->client_kind == 1 && b->attach_state == ATTACH_DONE && b->instance &&
            b->instance->disk) {
            disk_counts(b->instance->disk, &r);
            r.erased_bytes = b->erase_bytes;
        }
    }
    return control_copy_to_user(user, &r, sizeof r) != 0 ? -EFAULT : 0;
}

}  // namespace qvo::driver
