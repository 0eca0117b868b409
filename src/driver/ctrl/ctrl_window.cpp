#include "driver/ctrl/ctrl_window.h"

#include <cerrno>
#include <cstring>

#include "driver/ctrl/channel_fail.h"
#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t board_info_address = 0x1F10000;
constexpr std::uint32_t board_info_magic = 0xCAFED00D;
constexpr std::uint32_t directory_start = 0x1F80000;
constexpr std::uint32_t directory_magic = 0x02281989;

void window_release(nand_dev* nd)
{
    if (nd->window_semaphore)
        ctrl_reg_write(nd->regs, reg_hardware_lock, 0);
}

}  // namespace

std::uint16_t ctrl_window_read16(nand_dev* nd, std::uint32_t address)
{
    ctrl_reg_write(nd->regs, reg_window_address, address >> 1);
    for (int i = 0; i < 9; ++i)
        ctrl_reg_write(nd->regs, reg_window_strobe, 5);
    std::uint32_t value = ctrl_reg_read(nd->regs, reg_window_data);
    ctrl_reg_write(nd->regs, reg_window_strobe, 1);
    return static_cast<std::uint16_t>(value >> 16);
}

bool ctrl_window_acquire(nand_dev* nd)
{
    if (!nd->window_semaphore)
        return true;
    for (;;) {
        ctrl_reg_write(nd->regs, reg_hardware_lock, 1);
        if (ctrl_reg_read(nd->regs, reg_hardware_lock) == 1) {
            ctrl_reg_write(nd->regs, reg_hardware_lease, 39070000);
            return true;
        }
        pipeline_dev* pd = nd->pipeline;
        if (pd && pd->bus_present == 1 && ctrl_reg_read(nd->regs, reg_build_word) == 0xFFFFFFFF) {
            ctrl_print(ctrl_error, "%s: Detected lost bus enumeration.\n", nd->name);
            pd->bus_present = 0;
            channel_fail_ex(nd, true, fail_reason_lost_bus);
        }
        if (nd->channel_state.load() == channel_state_failed)
            return false;
    }
}

int ctrl_read_bytes(nand_dev* nd, std::uint32_t address, std::uint32_t length, std::uint8_t* out)
{
    if (!ctrl_window_acquire(nd))
        return -EIO;
    for (std::uint32_t i = 0; i < length / 2; ++i) {
        std::uint16_t word = ctrl_window_read16(nd, address + 2 * i);
        out[2 * i] = static_cast<std::uint8_t>(word);
        out[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    if (length % 2)
        out[length - 1] = static_cast<std::uint8_t>(ctrl_window_read16(nd, address + 2 * (length / 2)));
    window_release(nd);
    return 0;
}

int ctrl_mgmt_record_find(nand_dev* nd, std::uint32_t identifier, std::uint32_t* address, std::uint32_t* size)
{
    std::uint32_t a = directory_start;
    for (;;) {
        if (!ctrl_window_acquire(nd))
            return 1;
        std::uint8_t header[48];
        for (unsigned i = 0; i < 24; ++i) {
            std::uint16_t word = ctrl_window_read16(nd, a + 2 * i);
            header[2 * i] = static_cast<std::uint8_t>(word);
            header[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
        }
        window_release(nd);
        std::uint32_t record_size = ctrl_le32(header + 8);
        if (ctrl_le32(header) != directory_magic || ctrl_le32(header + 4) == 0)
            return 1;
        if (ctrl_le32(header + 12) == identifier) {
            *address = a;
            *size = record_size;
            return 0;
        }
        // A zero size would walk in place for ever; treat it as the end.
        if (record_size == 0)
            return 1;
        a += record_size;
        if (a > 0x1FFFFFE)
            return 1;
    }
}

void board_info_read(nand_dev* nd)
{
    nd->board_info_present = false;
    if (nd->controller_type != 3)
        return;
    std::uint8_t block[168];
    if (ctrl_read_bytes(nd, board_info_address, sizeof block, block) != 0 || ctrl_le32(block) != board_info_magic)
        return;
    for (int i = 0; i < 8; ++i)
        nd->board_info_words[i] = ctrl_le32(block + 8 + 4 * i);
    std::memcpy(nd->firmware_archive_name, block + 40, 64);
    nd->firmware_archive_name[64] = 0;
    std::memcpy(nd->firmware_archive_description, block + 104, 64);
    nd->firmware_archive_description[64] = 0;
    nd->board_info_present = true;
}

}  // namespace qvo::driver
