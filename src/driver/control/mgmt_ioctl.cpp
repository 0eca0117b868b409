#include "driver/control/mgmt_ioctl.h"

#include <cerrno>
#include <cstring>

#include "control_api/control_records.h"
#include "driver/control/mgmt_fw_family.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ctrl_regs.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver {

namespace api = qvo::control_api;

namespace {

const ctrl_regs& regs_of(card_control* card) {
    return card->pd->nand.regs;
}

// Register-space accesses: BAR 0 offsets, not register-block ones.
std::uint32_t space_read(card_control* card, std::uint32_t offset) {
    const ctrl_regs& regs = regs_of(card);
    return regs.read32(regs.context, offset);
}

void space_write(card_control* card, std::uint32_t offset, std::uint32_t value) {
    const ctrl_regs& regs = regs_of(card);
    regs.write32(regs.context, offset, value);
}

// Reads the 40-byte register record and checks its offset and width: 0 with
// the byte count of the access, or -14 / -22.
int reg_record_in(std::uint64_t user_buffer, api::register_record* record, unsigned* bytes) {
    if (control_copy_from_user(record, user_buffer, sizeof *record) != 0) return -EFAULT;
    const std::int32_t width = record->width;
    if (width != api::register_width_32 && width != api::register_width_64) return -EINVAL;
    *bytes = width == api::register_width_32 ? 4 : 8;
    std::uint64_t offset = record->offset;
    // An unaligned access to the register block is not a register access
    // the controller answers; refuse it with the out-of-range ones.
    if (offset % 4 != 0 || offset + *bytes > mgmt_register_span) return -EINVAL;
    return 0;
}

}  // namespace

int mgmt_reg_read(card_control* card, std::uint64_t user_buffer) {
    api::register_record record;
    unsigned bytes = 0;
    if (int rc = reg_record_in(user_buffer, &record, &bytes)) return rc;
    const std::uint32_t offset = record.offset;
    if (bytes == 4) {
        // A 32-bit read replaces the low word and leaves the high one as sent.
        const std::uint32_t value = space_read(card, offset);
        std::memcpy(&record.value, &value, sizeof value);
    } else {
        std::uint64_t low = space_read(card, offset);
        std::uint64_t high = space_read(card, offset + 4);
        record.value = high << 32 | low;
    }
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

int mgmt_reg_write(card_control* card, std::uint64_t user_buffer) {
    api::register_record record;
    unsigned bytes = 0;
    if (int rc = reg_record_in(user_buffer, &record, &bytes)) return rc;
    const std::uint32_t offset = record.offset;
    if (bytes == 4) {
        space_write(card, offset, static_cast<std::uint32_t>(record.value));
    } else {
        const std::uint64_t value = record.value;
        space_write(card, offset, static_cast<std::uint32_t>(value));
        space_write(card, offset + 4, static_cast<std::uint32_t>(value >> 32));
    }
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

int mgmt_lock(card_control* card, std::uint64_t user_buffer) {
    api::lock_record record;
    if (control_copy_from_user(&record, user_buffer, sizeof record) != 0) return -EFAULT;
    nand_dev& nd = card->pd->nand;
    const std::int32_t operation = record.operation;
    int rc = 0;
    switch (operation) {
        case mgmt_lock_release: {
            // Only a held lock is released; a count of 0 stays 0.
            std::int32_t held = 1;
            if (nd.ioctl_lock_count.compare_exchange_strong(held, 0))
                nd.ioctl_lock_owner.store(-1);
            else
                rc = -EINVAL;
            break;
        }
        case mgmt_lock_acquire: {
            std::int32_t free = 0;
            if (nd.ioctl_lock_count.compare_exchange_strong(free, 1))
                nd.ioctl_lock_owner.store(record.pid);
            else
                rc = -EBUSY;
            break;
        }
        case mgmt_lock_query: rc = nd.ioctl_lock_count.load() != 0 ? -EBUSY : 0; break;
        case mgmt_lock_clear:
            nd.ioctl_lock_count.store(0);
            nd.ioctl_lock_owner.store(-1);
            break;
        default: return -EINVAL;
    }
    record.pid = nd.ioctl_lock_owner.load();
    if (control_copy_to_user(user_buffer, &record, sizeof record) != 0) return -EFAULT;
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
    if (control_copy_from_user(ignored, user_buffer, sizeof ignored) != 0) return -EFAULT;
    ctrl_reg_write(regs_of(card), reg_interrupt_mask, 0x6000000A);
    ctrl_reg_write(regs_of(card), reg_error_mask,
                   static_cast<std::uint32_t>(use_command_timeouts ? -8 : -6));
    return 0;
}

int mgmt_set_timeout_words(card_control* card, std::uint64_t user_buffer) {
    std::uint32_t record[4];
    if (control_copy_from_user(record, user_buffer, sizeof record) != 0) return -EFAULT;
    if (std::uint32_t word = record[0]) ctrl_reg_write(regs_of(card), reg_time_program, word);
    if (std::uint32_t word = record[1]) ctrl_reg_write(regs_of(card), reg_time_erase, word);
    return 0;
}

int mgmt_get_timeout_words(card_control* card, std::uint64_t user_buffer) {
    const std::uint32_t record[4] = {ctrl_reg_read(regs_of(card), reg_time_program), 0,
                                     ctrl_reg_read(regs_of(card), reg_temperature) & 0xFFFF, 0};
    return control_copy_to_user(user_buffer, record, sizeof record);
}

}  // namespace qvo::driver
