// Groomer settings and statistics: the values of the "groomer" information
// directory of a log, the checks a write of each goes through, and the
// effectiveness averages recorded as blocks are erased.
//
// Every setter answers 0 when it stored the value (or the value was the
// same), -22 when the value is out of range (nothing changes; the message
// says why).
//
// Thread safety: setters run in the control-request thread; the values are
// read by the groom thread and selector without a lock (a new value is seen
// at their next use).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/ftl/groom_control.h"

namespace qvo::driver {

int groom_set_low_water_delta(groom_control* gc, std::uint64_t packets);
int groom_set_high_water_delta(groom_control* gc, std::uint64_t packets);
// KiB, from three bank pages up to the device's maximum (groom_exec.h).
int groom_set_buffer_size(groom_control* gc, std::uint32_t kib);
int groom_set_oldest_interval(groom_control* gc, std::uint32_t ms);
int groom_set_oldest_count(groom_control* gc, std::uint32_t count);
int groom_set_max_vbm_ranges(groom_control* gc, std::uint32_t ranges);
// The groom buffer size in KiB the next block uses.
std::uint32_t groom_buffer_size(groom_control* gc);

// Records one erased block's effectiveness: the share of its packets that
// were valid when it was picked.
void groom_record_effectiveness(groom_control* gc, std::uint16_t block,
                                std::uint32_t valid_at_pick);

// The text nodes: "stats" and "effectiveness". Bytes written (snprintf).
int groom_stats_text(groom_control* gc, char* out, std::size_t room);
int groom_effectiveness_text(groom_control* gc, char* out, std::size_t room);

}  // namespace qvo::driver
