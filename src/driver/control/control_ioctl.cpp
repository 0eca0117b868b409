#include "driver/control/control_ioctl.h"

#include <cerrno>

#include "driver/ctrl/ctrl_print.h"
#include "platform/kernel/user_copy.h"

namespace qvo::driver {

std::uint32_t control_code_to_request(std::uint32_t code, std::uint32_t input_length)
{
    std::uint32_t high = static_cast<std::uint32_t>((static_cast<std::uint64_t>((code & 0xFFFFC000u) | input_length) << 16));
    return high | ((code >> 8) & 0xFFFF00u) | (((code >> 2) & 0xFFFu) - 0x800u);
}

bool lock_mode_admits(std::uint32_t number)
{
    const control_request_row* row = control_request_find(number);
    return row && row->lock_mode;
}

bool minimal_mode_admits(std::uint32_t number)
{
    const control_request_row* row = control_request_find(number);
    return row && row->minimal_mode;
}

const control_request_row* control_request_find(std::uint32_t number)
{
    for (std::size_t i = 0; i < control_request_count; ++i)
        if (control_request_table[i].number == number)
            return &control_request_table[i];
    return nullptr;
}

int control_ioctl(card_control* card, std::uint32_t number, std::uint64_t user_buffer)
{
    if (!card || !card->pd) {
        ctrl_print(ctrl_info, "control_ioctl() nand_dev is NULL");
        return -EINVAL;
    }
    nand_dev* nd = &card->pd->nand;
    const char* name = card->pd->control_name[0] ? card->pd->control_name : "zdv??";
    // Lock mode keeps everyone but the lock's holder to the lock-mode list:
    // the holder is who the lock gives the card to.
    const bool holder = nd->ioctl_lock_owner.load() == qvo::kernel::user_process_current_pid();
    if (nd->ioctl_lock_count.load() != 0 && !holder && !lock_mode_admits(number)) {
        ctrl_print(ctrl_info, "%s: IOCTL 0x%x unsupported in lock mode", name, number);
        return -EINVAL;
    }
    if ((card->pd->minimal_mode_flags & 1) && !minimal_mode_admits(number)) {
        ctrl_print(ctrl_info, "%s: IOCTL 0x%x unsupported in minimal mode", name, number);
        return -EINVAL;
    }
    const control_request_row* row = control_request_find(number);
    if (!row)
        return -ENOTTY;
    if (row->handler)
        return row->handler(card, user_buffer);
    return row->result;
}

}  // namespace qvo::driver
