// Erase-block selection: which closed block of the log the groom selector
// queues. Policies: "older" (oldest data), "lowPE" (least worn, for wear
// levelling), "empty"/"full" (space reclaim, one pass for both) and "bcbau"
// (cost-benefit with age). The dispatcher picks the policy by the kind of
// selection and a counter that makes every (lowpe_every + 1)-th selection a
// wear-levelling one.
//
// A block is eligible when it is a usable block of the log, CLOSED, its
// processing state NORMAL or a pending scan, and it ends before the log's
// last write position (a block still receiving completions is never
// groomed).
//
// Thread safety: runs on the groom selector; per-block states are read
// without their locks (a stale read only changes the choice).
#pragma once

#include <cstdint>

#include "driver/ftl/groom_control.h"

namespace qvo::driver {

enum groom_select_kind : int {
    groom_select_idle = 1,
    groom_select_urgent = 2,
    groom_select_oldest = 3,
};

struct groom_selection {
    std::uint16_t eb = 0xFFFF;
    std::uint32_t reclaim = 0;
    std::uint32_t valid = 0;
    std::uint32_t pe = 0x7FFFFFFF;
    std::uint32_t usable = 0;
    const char* policy = "";
    std::uint32_t valid_pct = 0;
    std::uint32_t age = 0;
    std::uint32_t score = 0;
};

// The block, or 0xFFFF; `counter` is the selector's lowPE counter.
std::uint16_t groom_select_eb(groom_control* gc, std::uint32_t* counter, int kind,
                              groom_selection* out = nullptr);
// Selects and queues the block (normal queue, `groom_class`): its valid
// bytes, or 0 when nothing was chosen or the queue refused it.
std::uint64_t groom_select_and_queue(groom_control* gc, std::uint32_t* counter, int kind,
                                     std::int32_t groom_class);

groom_selection groom_policy_older(groom_control* gc);
groom_selection groom_policy_lowpe(groom_control* gc, std::uint32_t threshold);
groom_selection groom_policy_empty_full(groom_control* gc, std::uint32_t empty_pct,
                                        std::uint32_t valid_unit, std::uint32_t reclaim_unit,
                                        std::uint32_t margin);
groom_selection groom_policy_bcbau(groom_control* gc, std::uint32_t age_unit,
                                   std::uint32_t reclaim_unit, std::uint32_t margin);

// The empty policy's score bucket of x.
std::uint32_t groom_bucket(std::uint32_t x);
// True when the block holds data at or beyond the log's last write position
// (block 0xFFFF: false; no position: false).
bool log_reaches_last_write(qvo_log* log, std::uint16_t block);
// Usable packets of a block for the policies: payload units less its index.
std::uint32_t groom_block_usable(qvo_log* log, std::uint16_t block);

}  // namespace qvo::driver
