// The information nodes of an attached block device, under the card's
// directory:
//   block/bdev/<disk>/discard/{count, sectors, enable}
//   block/bdev/<disk>/{request_stats, interval_request_stats}
//   block/lrbtree/
//   block/<log>/{used_lebs, free_lebs, total_lebs, stats, stats_static}
//   block/<log>/scanner/{data, active-eb}
//   block/data_device
//
// Thread safety: created at the end of attach and destroyed before the
// instance goes; the print functions read counters under the disk's
// statistics lock or atomically.
#pragma once

namespace qvo::driver {

struct bdev_instance;

// 0 or the first directory's error (what was made stays until fini).
int bdev_kinfo_init(bdev_instance* inst);
// Destroys whatever init made; nothing when it made nothing.
void bdev_kinfo_fini(bdev_instance* inst);

}  // namespace qvo::driver
