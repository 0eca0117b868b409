// Groomer settings, effectiveness and statistics texts.
#include "driver/ftl/groom_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "driver/bdev/nand_bdev.h"
#include "driver/ftl/groom_exec.h"
#include "driver/ftl/groom_policy.h"
#include "driver/ftl/log_setup.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

const char* name_of(groom_control* gc) {
    return log_name(gc->log);
}

int set_water_delta(groom_control* gc, std::uint64_t packets, std::atomic<std::uint64_t>* field,
                    const char* which) {
    qvo_log* log = gc->log;
    const std::uint32_t p = log->packets_per_eb;
    if (packets < p) {
        kqvo_print("%s: %s water delta %llu too small (minimum %u) for log %s\n", 2, name_of(gc),
                   which, static_cast<unsigned long long>(packets), p, log->name);
        return -EINVAL;
    }
    {
        kqvo_spin_guard lock(log->lock);
        *field = packets;
        log_check_thresholds(log);
    }
    kqvo_print("%s: set %s water delta to %llu packets for log %s\n", 1, name_of(gc), which,
               static_cast<unsigned long long>(packets), log->name);
    return 0;
}

}  // namespace

int groom_set_low_water_delta(groom_control* gc, std::uint64_t packets) {
    return set_water_delta(gc, packets, &gc->low_water_delta, "low");
}

int groom_set_high_water_delta(groom_control* gc, std::uint64_t packets) {
    return set_water_delta(gc, packets, &gc->high_water_delta, "high");
}

std::uint32_t groom_buffer_size(groom_control* gc) {
    const std::uint32_t kib = gc->buffer_kib.load();
    return kib ? kib : groom_buffer_max_kib(gc->log->nd);
}

int groom_set_buffer_size(groom_control* gc, std::uint32_t kib) {
    qvo_log* log = gc->log;
    nand_bdev* b = nand_bdev_of(log->nd);
    const std::uint32_t min = (b ? b->geo.page_size / 1024 : 0) * 3;
    const std::uint32_t max = groom_buffer_max_kib(log->nd);
    if (kib < min) {
        kqvo_print("%s: Set groomer buffer size too small (%u min %u) for log %s\n", 2, name_of(gc),
                   kib, min, log->name);
        return -EINVAL;
    }
    if (kib > max) {
        kqvo_print("%s: Set groomer buffer size too large (%u max %u) for log %s\n", 2, name_of(gc),
                   kib, max, log->name);
        return -EINVAL;
    }
    gc->buffer_kib = kib;
    kqvo_print("%s: Set groomer buffer size to %u for log %s\n", 1, name_of(gc), kib, log->name);
    return 0;
}

int groom_set_oldest_interval(groom_control* gc, std::uint32_t ms) {
    if (ms <= 100) {
        kqvo_print("%s: oldest groom value should be greater than 1/10 second (100)\n", 2,
                   name_of(gc));
        return -EINVAL;
    }
    gc->oldest_interval_ms = ms;
    kqvo_print("%s: set groom oldest leb interval to %ums for log %s\n", 1, name_of(gc), ms,
               gc->log->name);
    return 0;
}

int groom_set_oldest_count(groom_control* gc, std::uint32_t count) {
    gc->oldest_count = count;
    if (count == 0)
        kqvo_print("%s: disable oldest groomer for log %s\n", 1, name_of(gc), gc->log->name);
    else
        kqvo_print("%s: set groom oldest leb count to %u for log %s\n", 1, name_of(gc), count,
                   gc->log->name);
    return 0;
}

int groom_set_max_vbm_ranges(groom_control* gc, std::uint32_t ranges) {
    if (ranges == gc->max_vbm_ranges) return 0;
    if (ranges < 1 || ranges > 100) {
        kqvo_print("%s: Groomer max_vbm_ranges for log %s out of range 1..100, unchanged.\n", 2,
                   name_of(gc), gc->log->name);
        return -EINVAL;
    }
    gc->max_vbm_ranges = ranges;
    kqvo_print("%s: Groomer max_vbm_ranges for log %s changed to %u.\n", 1, name_of(gc),
               gc->log->name, ranges);
    return 0;
}

void groom_record_effectiveness(groom_control* gc, std::uint16_t block,
                                std::uint32_t valid_at_pick) {
    const std::uint32_t units = groom_block_usable(gc->log, block);
    std::uint64_t e = units ? std::uint64_t{valid_at_pick} * 10000 / units : 0;
    e = std::min<std::uint64_t>(e, 10000);
    gc->effectiveness[0] = static_cast<std::uint32_t>(e);
    for (int i = 1; i < 3; ++i) {
        const std::uint64_t n = gc->effectiveness_samples[i];
        gc->effectiveness[i] =
            static_cast<std::uint32_t>((e + (n - 1) * gc->effectiveness[i].load()) / n);
    }
}

int groom_stats_text(groom_control* gc, char* out, std::size_t room) {
    return std::snprintf(out, room, "Blocks Erased: %u Bytes: %llu\nData copied: %llu\n",
                         static_cast<unsigned>(gc->blocks_erased.load()),
                         static_cast<unsigned long long>(gc->bytes_erased.load()),
                         static_cast<unsigned long long>(gc->bytes_copied.load()));
}

int groom_effectiveness_text(groom_control* gc, char* out, std::size_t room) {
    int n = 0;
    for (int i = 0; i < 3 && n >= 0 && static_cast<std::size_t>(n) < room; ++i) {
        const std::uint32_t a = gc->effectiveness[i].load();
        n += std::snprintf(out + n, room - static_cast<std::size_t>(n),
                           "Computed averages over last %u samples: %d.%02d\n",
                           gc->effectiveness_samples[i], static_cast<int>(a / 100),
                           static_cast<int>(a % 100));
    }
    return n;
}

}  // namespace qvo::driver
