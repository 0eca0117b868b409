#include "driver/ftl/vbm_horizon.h"

#include <algorithm>

#include "driver/ftl/log_packet.h"
#include "driver/ftl/qvo_log.h"

namespace qvo::driver {

void vbm_meta_init(qvo_log* log, vbm_horizon* horizon) {
    *horizon = vbm_horizon{};
    for (std::uint32_t b = 0; b < log->blocks; ++b)
        log->ebs[b].bitmap_position = log->ebs[b].trim_start = log->ebs[b].sequence << 24;
}

void vbm_horizon_update(qvo_log* log, vbm_horizon* h, std::uint32_t used) {
    const std::uint32_t d = h->divisor;
    const std::uint32_t r = used % d;
    const std::uint32_t w = used - used / d - (r != 0 ? 1 : 0);
    if (h->block == 0xFFFF) {
        h->block = log->head;
        h->walked = 0;
    }
    if (h->block == 0xFFFF) return;
    while (h->walked < w && log->ebs[h->block].next != 0xFFFF) {
        h->block = log->ebs[h->block].next;
        ++h->walked;
    }
    const std::uint64_t packet =
        ((r != 0 ? d - r : 0) * static_cast<std::uint64_t>(log->packets_per_eb) + d - 1) / d;
    h->point = log_address(log->ebs[h->block].sequence, static_cast<std::uint32_t>(packet));
    if (h->block == log->tail) h->point = std::min(h->point, log->ebs[h->block].bitmap_position);
}

std::uint64_t vbm_oldest_stamp(const qvo_log* log) {
    std::uint64_t oldest = ~0ull;
    for (std::uint16_t b = log->head; b != 0xFFFF; b = log->ebs[b].next)
        oldest = std::min(oldest, log->ebs[b].bitmap_position);
    return oldest;
}

bool vbm_note_needed(const qvo_log* log, std::uint64_t address) {
    return vbm_oldest_stamp(log) < address;
}

}  // namespace qvo::driver
