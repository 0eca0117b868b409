// Erase-block correction notes beyond the single note: whole banks that
// failed reads, a map of positions, a pad that failed beyond retry, the
// program and erase failure maps, and the review that tells the log which
// blocks need attention.
//
// Thread safety: the ECC lock guards the levels, the seen maps and the
// bank-pad table; block flags change atomically; notes arrive from any
// completion context.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_request.h"

namespace qvo::driver {

namespace {

constexpr std::uint8_t level_fail_map = 145;
constexpr std::uint8_t level_pad_failure = 176;
constexpr std::uint8_t level_bank_failures = 192;
constexpr unsigned map_words = leb_ecc_positions / 32;

unsigned positions_per_bank(const nand_bdev* b) {
    return b->geo.total_pads * b->geo.planes;
}

}  // namespace

void leb_note_bank_failures(nand_dev* nd, std::uint16_t leb) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || leb >= b->leb_count) return;
    const unsigned per_bank = positions_per_bank(b);
    for (unsigned bank = 0; bank < b->geo.banks && bank < leb_max_banks; ++bank) {
        if (std::atomic_ref(b->lebs[leb].bank_read_failures[bank]).load() == 0) continue;
        for (unsigned i = 0; i < per_bank; ++i)
            leb_note_ecc_correction(nd, leb, bank * per_bank + i, level_bank_failures);
    }
}

void leb_note_ecc_map(nand_dev* nd, std::uint16_t leb, const std::uint32_t* map) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || leb >= b->leb_count) return;
    const unsigned used = b->geo.banks * positions_per_bank(b);
    for (unsigned pos = 0; pos < used && pos < leb_ecc_positions; ++pos)
        if (map[pos / 32] & (1u << (pos % 32)))
            leb_note_ecc_correction(nd, leb, pos, level_fail_map);
}

void leb_note_pad_failure(nand_dev* nd, nand_request* req, std::uint16_t leb, unsigned bank,
                          unsigned pad) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || leb >= b->leb_count) return;
    for (unsigned plane = 0; plane < b->geo.planes; ++plane)
        leb_note_ecc_correction(nd, leb, (bank * b->geo.planes + plane) * b->geo.total_pads + pad,
                                level_pad_failure);
    // Without a log nobody reviews: the block is only marked.
    if (!b->hooks.alloc_erased_eb) {
        std::atomic_ref(b->lebs[leb].flags).fetch_or(leb_flag_scan);
        return;
    }
    if (req) nand_request_review_add(req, leb);
}

void leb_ecc_bitmap_get(nand_dev* nd, std::uint16_t leb, std::uint32_t* out) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || leb >= b->leb_count) return;
    b->ecc_lock.acquire();
    std::memcpy(out, b->lebs[leb].ecc_seen, sizeof b->lebs[leb].ecc_seen);
    b->ecc_lock.release();
}

void leb_ecc_clear(nand_dev* nd, std::uint16_t leb) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || leb >= b->leb_count) return;
    leb_state& s = b->lebs[leb];
    b->ecc_lock.acquire();
    std::memset(s.ecc_seen, 0, sizeof s.ecc_seen);
    std::memset(s.ecc_max, 0, sizeof s.ecc_max);
    b->ecc_lock.release();
    for (auto& failures : s.bank_read_failures) std::atomic_ref(failures).store(0);
}

bool leb_merge_fail_map(nand_dev* nd, std::uint16_t leb, const std::uint32_t* status,
                        const nand_request* req) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || leb >= b->leb_count) return false;
    if (req && req->op == NAND_OP_ERASE) {
        std::atomic_ref(b->erase_failure_reports).fetch_add(1);
        return true;
    }
    std::atomic_ref(b->program_failure_reports).fetch_add(1);
    leb_state& s = b->lebs[leb];
    b->ecc_lock.acquire();
    for (unsigned i = 0; i < map_words; ++i) s.fail_map[i] |= status[i];
    b->ecc_lock.release();
    leb_ecc_review(nd, leb);
    return req && req->op == NAND_OP_PAGE_PROGRAM && (req->flags & 0x1);
}

int leb_ecc_review(nand_dev* nd, std::uint16_t leb) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b || leb >= b->leb_count) return -EINVAL;
    std::uint32_t seen[map_words];
    leb_ecc_bitmap_get(nd, leb, seen);
    bool clean = true;
    for (std::uint32_t w : seen) clean = clean && w == 0;
    leb_state& s = b->lebs[leb];
    if (clean) {
        if (b->hooks.block_urgent)
            b->hooks.block_urgent(b->hooks.ctx, leb);
        else
            std::atomic_ref(s.flags).fetch_or(leb_flag_scan);
    } else {
        if (b->hooks.block_groom)
            b->hooks.block_groom(b->hooks.ctx, leb);
        else
            std::atomic_ref(s.flags).fetch_or(leb_flag_groom);
    }
    return 0;
}

}  // namespace qvo::driver
