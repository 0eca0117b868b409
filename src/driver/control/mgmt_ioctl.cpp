#include "driver/control/mgmt_ioctl.h"

#include <cstring>

#include "driver/control/mgmt_fw_family.h"
#include "driver/control/mgmt_record.h"
#include "driver/ctrl/ctrl_regs.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver {

namespace {

const ctrl_regs& regs_of(card_control* card) {
    return card->pd->nand.regs;
}

// Reads the 40-byte register record and checks its offset and width: 0 with
// the byte count of the access, or -14 / -22.
int reg_record_in(std::uint64_t user_buffer, std::uint8_t (&record)[mgmt_reg_record_size],
                  unsigned* bytes) {
    if (control_copy_from_user(record, user_buffer, sizeof record) != 0) return -14;
    std::int32_t width = mgmt_get<std::int32_t>(record, 20);
    if (width != mgmt_reg_width_32 && width != mgmt_reg_width_64) return -22;
    *bytes = width == mgmt_reg_width_32 ? 4 : 8;
    std::uint64_t offset = mgmt_get<std::uint32_t>(record, 16);
    // An unaligned access to the register block is not a register access
    // the controller answers; refuse it with the out-of-range ones.
    if (offset % 4 != 0 || offset + *bytes > mgmt_register_span) return -22;
    return 0;
}

}  // namespace

int mgmt_reg_read(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t record[mgmt_reg_record_size];
    unsigned bytes = 0;
    if (int rc = reg_record_in(user_buffer, record, &bytes)) return rc;
    std::uint32_t offset = mgmt_get<std::uint32_t>(record, 16);
    if (bytes == 4) {
        mgmt_put(record, 32, ctrl_reg_read(regs_of(card), offset));
    } else {
        std::uint64_t low = ctrl_reg_read(regs_of(card), offset);
        std::uint64_t high = ctrl_reg_read(regs_of(card), offset + 4);
        mgmt_put(record, 32, high << 32 | low);
    }
    return control_copy_to_user(user_buffer, record, sizeof record);
}

int mgmt_reg_write(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t record[mgmt_reg_record_size];
    unsigned bytes = 0;
    if (int rc = reg_record_in(user_buffer, record, &bytes)) return rc;
    std::uint32_t offset = mgmt_get<std::uint32_t>(record, 16);
    if (bytes == 4) {
        ctrl_reg_write(regs_of(card), offset, mgmt_get<std::uint32_t>(record, 32));
    } else {
        std::uint64_t value = mgmt_get<std::uint64_t>(record, 32);
        ctrl_reg_write(regs_of(card), offset, static_cast<std::uint32_t>(value));
        ctrl_reg_write(regs_of(card), offset + 4, static_cast<std::uint32_t>(value >> 32));
    }
    return control_copy_to_user(user_buffer, record, sizeof record);
}

int mgmt_lock(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t record[8];
    if (control_copy_from_user(record, user_buffer, sizeof record) != 0) return -14;
    nand_dev& nd = card->pd->nand;
    std::int32_t operation = mgmt_get<std::int32_t>(record, 0);
    int rc = 0;
    switch (operation) {
        case mgmt_lock_release: {
            // Only a held lock is released; a count of 0 stays 0.
            std::int32_t held = 1;
            if (nd.ioctl_lock_count.compare_exchange_strong(held, 0))
                nd.ioctl_lock_owner.store(-1);
            else
                rc = -22;
            break;
        }
        case mgmt_lock_acquire: {
            std::int32_t free = 0;
            if (nd.ioctl_lock_count.compare_exchange_strong(free, 1))
                nd.ioctl_lock_owner.store(mgmt_get<std::int32_t>(record, 4));
            else
                rc = -16;
            break;
        }
        case mgmt_lock_query: rc = nd.ioctl_lock_count.load() != 0 ? -16 : 0; break;
        case mgmt_lock_clear:
            nd.ioctl_lock_count.store(0);
            nd.ioctl_lock_owner.store(-1);
            break;
        default: return -22;
    }
    mgmt_put(record, 4, nd.ioctl_lock_owner.load());
    if (control_copy_to_user(user_buffer, record, sizeof record) != 0) return -14;
    return rc;
}

int mgmt_get_reserved30(card_control*, std::uint64_t user_buffer) {
    const std::uint8_t record[16] = {};
    return control_copy_to_user(user_buffer, record, sizeof record);
}

int mgmt_nop57(card_control*, std::uint64_t) {
    return 0;
}

int mgmt_reset_timeout_regs(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t ignored[4];
    if (control_copy_from_user(ignored, user_buffer, sizeof ignored) != 0) return -14;
    ctrl_reg_write(regs_of(card), 0x2004, 0x6000000A);
    ctrl_reg_write(regs_of(card), 0x2008,
                   static_cast<std::uint32_t>(use_command_timeouts ? -8 : -6));
    return 0;
}

int mgmt_set_timeout_words(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t record[16];
    if (control_copy_from_user(record, user_buffer, sizeof record) != 0) return -14;
    if (std::uint32_t word = mgmt_get<std::uint32_t>(record, 0))
        ctrl_reg_write(regs_of(card), 0x2584, word);
    if (std::uint32_t word = mgmt_get<std::uint32_t>(record, 4))
        ctrl_reg_write(regs_of(card), 0x2588, word);
    return 0;
}

int mgmt_get_timeout_words(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t record[16] = {};
    mgmt_put(record, 0, ctrl_reg_read(regs_of(card), 0x2584));
    mgmt_put(record, 8, ctrl_reg_read(regs_of(card), 0x1314) & 0xFFFF);
    return control_copy_to_user(user_buffer, record, sizeof record);
}

}  // namespace qvo::driver
