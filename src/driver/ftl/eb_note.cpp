#include "driver/ftl/eb_note.h"

#include <cerrno>
#include <cstring>

#include "driver/bdev/append_point.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/log_packet.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver {

namespace {

int options_of(int flags) {
    return (flags & eb_note_high_priority ? nand_opt_high_priority : 0) |
           (flags & eb_note_no_wait ? nand_opt_no_wait : 0);
}

}  // namespace

int eb_note_build(nand_dev* nd, std::uint8_t* note, std::uint16_t block, bool add_one) {
    std::memset(note, 0, eb_note_bytes);
    const leb_state* s = leb_get(nd, block);
    nand_bdev* b = nand_bdev_of(nd);
    if (!s || !b) return -ENOENT;
    log_label_write(note, LOG_OP_SYSTEM, SYS_LBA_EB_NOTE + block);
    le_put<std::uint32_t>(note, 8, s->erase_count + (add_one ? 1 : 0));
    le_put<std::uint32_t>(note, 12, s->erase_time);
    for (unsigned bank = 0; bank < b->geo.banks && bank < leb_max_banks; ++bank) {
        le_put<std::uint32_t>(note, 24 + 8 * bank, s->bank_layouts[bank].saved_mask);
        if (b->geo.planes == 2)
            le_put<std::uint32_t>(note, 28 + 8 * bank, s->bank_layouts[bank].saved_mask);
    }
    return 0;
}

int eb_note_write(append_point* ap, std::uint16_t block, bool add_one, int flags) {
    std::uint8_t note[eb_note_bytes];
    if (int rc = eb_note_build(ap->nd, note, block, add_one); rc != 0) return rc;
    return nand_append_record(ap, note, eb_note_bytes, options_of(flags), nullptr, nullptr, 0);
}

}  // namespace qvo::driver
