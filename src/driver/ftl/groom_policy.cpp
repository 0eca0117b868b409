// Erase-block selection policies and their dispatcher.
#include "driver/ftl/groom_policy.h"

#include <algorithm>
#include <bit>
#include <ctime>

#include "driver/bdev/leb_state.h"
#include "driver/ftl/groom_queues.h"
#include "driver/ftl/vbmap.h"

namespace qvo::driver {

namespace {

std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return b ? static_cast<std::uint32_t>((a + b - 1) / b) : 0;
}

bool usable(qvo_log* log, std::uint32_t block) {
    leb_state* l = leb_get(log->nd, block);
    return l && block < log->blocks && l->reserved == 0;
}

bool eligible(qvo_log* log, std::uint16_t block) {
    if (!usable(log, block)) return false;
    const std::int32_t p = eb_proc_get(log, block);
    if (p != QVO_LEB_PROC_NORMAL && p != QVO_LEB_PROC_PENDING_NORMAL_SCAN &&
        p != QVO_LEB_PROC_PENDING_URGENT_SCAN)
        return false;
    return leb_func_get(&log->ebs[block]) == QVO_LEB_FUNC_CLOSED &&
           !log_reaches_last_write(log, block);
}

std::uint32_t valid_of(groom_control* gc, std::uint16_t block) {
    return gc->vbm && gc->vbm->counts ? gc->vbm->counts[block].valid.load() : 0;
}

std::uint32_t erase_count(qvo_log* log, std::uint16_t block) {
    leb_state* l = leb_get(log->nd, block);
    return l ? leb_word_load(l->erase_count) : 0;
}

std::uint32_t age_of(qvo_log* log, std::uint16_t block) {
    leb_state* l = leb_get(log->nd, block);
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const std::uint32_t t = l ? leb_word_load(l->erase_time) : now;
    return t < now ? now - t : 1;
}

// Calls f(block) for every block of the log's range.
template <typename F>
void for_each_block(qvo_log* log, F f) {
    const std::uint32_t end = static_cast<std::uint32_t>(log->first_block) + log->block_count;
    for (std::uint32_t b = log->first_block; b < end; ++b) f(static_cast<std::uint16_t>(b));
}

groom_selection fill(groom_control* gc, std::uint16_t block, const char* policy) {
    groom_selection s;
    s.eb = block;
    s.policy = policy;
    s.valid = valid_of(gc, block);
    s.pe = erase_count(gc->log, block);
    s.usable = groom_block_usable(gc->log, block);
    return s;
}

}  // namespace

std::uint32_t groom_block_usable(qvo_log* log, std::uint16_t block) {
    const std::uint32_t packets = log_block_packets(log, block);
    const std::uint32_t index = log_index_packets(log, packets);
    return packets > index ? packets - index : 0;
}

std::uint32_t groom_bucket(std::uint32_t x) {
    if (x <= 16) return x;
    const int k = std::bit_width(x);
    const int s = k - 4;
    return ((x - 1 + (1u << s)) >> s) + 8u * static_cast<std::uint32_t>(s);
}

bool log_reaches_last_write(qvo_log* log, std::uint16_t block) {
    if (block == 0xFFFF || block >= log->blocks) return false;
    log->last_write_lock.acquire();
    const std::uint64_t position = log->last_write;
    log->last_write_lock.release();
    const auto at = static_cast<std::uint16_t>(position & 0xFFFF);
    if (at == 0xFFFF || at >= log->blocks) return false;
    const std::uint64_t offset = (position >> 32) & 0xFFFFFF;
    const std::uint32_t units = groom_block_usable(log, block);
    const std::uint64_t end = log->ebs[block].sequence << 24 | ((units - 1) & 0xFFFFFF);
    return end >= (log->ebs[at].sequence << 24 | offset);
}

groom_selection groom_policy_older(groom_control* gc) {
    qvo_log* log = gc->log;
    groom_selection best;
    best.policy = "older";
    for_each_block(log, [&](std::uint16_t b) {
        if (!eligible(log, b)) return;
        const std::uint32_t age = age_of(log, b), pe = erase_count(log, b);
        if (best.eb == 0xFFFF || age > best.age || (age == best.age && pe < best.pe)) {
            best = fill(gc, b, "older");
            best.age = age;
        }
    });
    return best;
}

groom_selection groom_policy_lowpe(groom_control* gc, std::uint32_t threshold) {
    qvo_log* log = gc->log;
    std::uint64_t sum = 0, count = 0;
    std::uint32_t max = 0;
    groom_selection best;
    best.policy = "lowPE";
    for_each_block(log, [&](std::uint16_t b) {
        if (!usable(log, b)) return;
        const std::uint32_t pe = erase_count(log, b);
        sum += pe;
        ++count;
        max = std::max(max, pe);
        if (eligible(log, b) && (best.eb == 0xFFFF || pe < best.pe)) best = fill(gc, b, "lowPE");
    });
    if (best.eb == 0xFFFF) return best;
    const std::uint64_t avg = count ? sum / count : 1;
    const std::uint64_t min = best.pe;
    const std::uint64_t t58 = static_cast<std::uint64_t>(threshold) * 5 / 8;
    if (threshold < max - min || t58 < max - avg || (avg > min && t58 < avg - min)) return best;
    return groom_selection{};
}

groom_selection groom_policy_empty_full(groom_control* gc, std::uint32_t empty_pct,
                                        std::uint32_t valid_unit, std::uint32_t reclaim_unit,
                                        std::uint32_t margin) {
    qvo_log* log = gc->log;
    groom_selection empty, full;
    std::uint32_t empty_score = ceil_div(log->packets_per_eb + 1ull, valid_unit);
    std::uint32_t full_score = 0;
    for_each_block(log, [&](std::uint16_t b) {
        if (!eligible(log, b)) return;
        const std::uint32_t u = groom_block_usable(log, b), v = valid_of(gc, b);
        if (u < margin || v >= u - margin) return;
        const std::uint32_t pe = erase_count(log, b);
        const std::uint32_t es = groom_bucket(ceil_div(v, valid_unit));
        if (es < empty_score || (es == empty_score && pe < empty.pe)) {
            empty = fill(gc, b, "empty");
            empty_score = es;
        }
        const std::uint32_t fs = ceil_div(u - v - margin, reclaim_unit);
        if (fs > full_score || (fs == full_score && pe < full.pe)) {
            full = fill(gc, b, "full ");
            full_score = fs;
        }
    });
    if (empty.eb == 0xFFFF) return groom_selection{};
    groom_selection& chosen =
        empty.usable && empty.valid * 100ull / empty.usable < empty_pct ? empty : full;
    chosen.reclaim = chosen.usable - chosen.valid - std::min(margin, chosen.usable - chosen.valid);
    return chosen;
}

groom_selection groom_policy_bcbau(groom_control* gc, std::uint32_t age_unit,
                                   std::uint32_t reclaim_unit, std::uint32_t margin) {
    qvo_log* log = gc->log;
    groom_selection best;
    for_each_block(log, [&](std::uint16_t b) {
        if (!eligible(log, b)) return;
        const std::uint32_t u = groom_block_usable(log, b), v = valid_of(gc, b);
        if (u < margin || v >= u - margin) return;
        const std::uint32_t o = ceil_div(u - margin, reclaim_unit);
        const std::uint32_t r = ceil_div(v, reclaim_unit);
        const std::uint32_t age = age_of(log, b);
        const std::uint32_t score = static_cast<std::uint32_t>(
            std::uint64_t{ceil_div(age, age_unit)} * (o - r) * 100 / (r + o));
        if (best.eb == 0xFFFF || score > best.score) {
            best = fill(gc, b, "bcbau");
            best.score = score;
            best.age = age;
            best.valid_pct = o ? r * 100 / o : 0;
            best.reclaim = u - v - margin;
        }
    });
    return best;
}

std::uint16_t groom_select_eb(groom_control* gc, std::uint32_t* counter, int kind,
                              groom_selection* out) {
    const std::uint32_t margin = kind == groom_select_idle ? gc->margin_idle : gc->margin_urgent;
    groom_selection s;
    if (++*counter > gc->lowpe_every) {
        *counter = 0;
        s = groom_policy_lowpe(gc, gc->lowpe_threshold);
    }
    if (s.eb == 0xFFFF) {
        if (kind == groom_select_oldest)
            s = groom_policy_older(gc);
        else if (gc->policy_mode == 1)
            s = groom_policy_bcbau(gc, gc->age_unit, gc->reclaim_unit, margin);
        else
            s = groom_policy_empty_full(gc, gc->empty_pct, gc->valid_unit, gc->reclaim_unit,
                                        margin);
    }
    if (out) *out = s;
    return s.eb;
}

std::uint64_t groom_select_and_queue(groom_control* gc, std::uint32_t* counter, int kind,
                                     std::int32_t groom_class) {
    const std::uint16_t b = groom_select_eb(gc, counter, kind);
    if (b == 0xFFFF || eb_queue_groom(gc->log, b, groom_class) != 0) return 0;
    return std::uint64_t{valid_of(gc, b)} * gc->log->format.sector_size;
}

}  // namespace qvo::driver
