#include "driver/control/control_ioctl.h"

#include <algorithm>
#include <iterator>

#include "driver/control/info_requests.h"
#include "driver/control/leb_requests.h"
#include "driver/control/lebmap_requests.h"
#include "driver/control/mgmt_fw_family.h"
#include "driver/control/mgmt_ioctl.h"
#include "driver/ctrl/ctrl_print.h"
#include "platform/kernel/user_copy.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t W = ioc_write, R = ioc_read, RW = ioc_read_write, N = ioc_none;
constexpr int not_built = -95, unsupported = -25, refused = -22;

#define ROW(nr, dir, size, name, mgmt, handler, result) \
    control_request_row { veltra_ioc(dir, size, nr), name, mgmt, handler, result }

// Every request of the driver. Rows without a handler answer their result:
// the requests of the pipeline, the flash translation layer and the rest of
// the management table come with those parts.
const control_request_row request_table[] = {
    ROW(0, R, 4, "VELTRA_IOCTL_PROBE", false, info_probe, 0),
    ROW(1, RW, 320, "VELTRA_IOCTL_GET_GEOMETRY", true, mgmt_get_geometry, 0),
    ROW(2, RW, 4264, "VELTRA_IOCTL_LL_REQUEST", false, nullptr, not_built),
    ROW(4, W, 1016, "VELTRA_IOCTL_MEL_EVENT", false, lebmap_req_mel_event, 0),
    ROW(5, W, 112, "VELTRA_IOCTL_GET_LEB_MAPPING", false, leb_get_mapping, 0),
    ROW(6, W, 4, "VELTRA_IOCTL_LEBMAP_DEFER", false, lebmap_req_defer, 0),
    ROW(7, N, 0, "VELTRA_IOCTL_LEBMAP_RESET", false, lebmap_req_reset, 0),
    ROW(8, N, 0, "VELTRA_IOCTL_DUMP_STATUS", true, nullptr, not_built),
    ROW(9, N, 0, "(unsupported)", false, nullptr, unsupported),
    ROW(10, W, 4, "VELTRA_IOCTL_RESET_TIMEOUT_REGS", true, mgmt_reset_timeout_regs, 0),
    ROW(11, W, 4, "VELTRA_IOCTL_LL_BEGIN", false, nullptr, not_built),
    ROW(12, W, 4, "VELTRA_IOCTL_LL_END", false, nullptr, not_built),
    ROW(14, RW, 8, "VELTRA_IOCTL_QUERY_MEL", false, lebmap_req_query_mel, 0),
    ROW(15, N, 0, "VELTRA_IOCTL_LEBMAP_WRITE", false, lebmap_req_write, 0),
    ROW(16, R, 16, "VELTRA_IOCTL_GET_PCI_ADDRESS", false, info_pci_address, 0),
    ROW(17, RW, 8, "VELTRA_IOCTL_HOOK_QUERY", false, info_hook_query, 0),
    ROW(18, RW, 520, "VELTRA_IOCTL_GET_SENSOR_LIST", true, mgmt_get_sensor_list, 0),
    ROW(19, RW, 248, "(unsupported)", false, nullptr, unsupported),
    ROW(21, RW, 40, "VELTRA_IOCTL_GET_STATE", false, info_get_state, 0),
    ROW(22, R, 1024, "VELTRA_IOCTL_GET_VERSION_TEXT", false, info_version_text, 0),
    ROW(23, R, 8, "VELTRA_IOCTL_GET_API_VERSION", false, info_api_version, 0),
    ROW(25, R, 72, "VELTRA_IOCTL_GET_SENSORS", true, mgmt_get_sensors, 0),
    ROW(26, R, 48, "VELTRA_IOCTL_GET_TIMINGS", true, nullptr, not_built),
    ROW(27, RW, 904, "VELTRA_IOCTL_GET_CARD_INFO", true, mgmt_get_card_info, 0),
    ROW(28, RW, 80, "VELTRA_IOCTL_GET_DEVICE_INFO", false, info_device_info, 0),
    ROW(29, R, 16, "VELTRA_IOCTL_GET_NAND_INFO", true, mgmt_get_nand_info, 0),
    ROW(30, R, 16, "VELTRA_IOCTL_GET_RESERVED30", true, mgmt_get_reserved30, 0),
    ROW(31, RW, 88, "VELTRA_IOCTL_GET_NAMES", false, info_names, 0),
    ROW(32, R, 24, "VELTRA_IOCTL_GET_FW_VERSION", true, mgmt_get_fw_version, 0),
    ROW(38, W, 1056, "VELTRA_IOCTL_READ_DATA_BLOCK", true, mgmt_read_data_block, 0),
    ROW(39, W, 1056, "VELTRA_IOCTL_FLASH_READ_CHECK", true, nullptr, not_built),
    ROW(40, R, 40, "VELTRA_IOCTL_GET_THROTTLE_INFO", false, info_throttle, 0),
    ROW(41, RW, 8, "VELTRA_IOCTL_GET_LEBMAP_STATE", false, lebmap_req_state, 0),
    ROW(42, N, 0, "VELTRA_IOCTL_RELOAD_MFG_DATA", true, nullptr, not_built),
    ROW(43, RW, 112, "VELTRA_IOCTL_GET_STATISTICS", false, info_statistics, 0),
    ROW(44, RW, 24, "VELTRA_IOCTL_GET_BOARD_SETTINGS", true, nullptr, not_built),
    ROW(45, RW, 40, "VELTRA_IOCTL_PCI_CONFIG_READ", false, nullptr, not_built),
    ROW(46, RW, 40, "VELTRA_IOCTL_PCI_CONFIG_WRITE", false, nullptr, not_built),
    ROW(47, RW, 40, "VELTRA_IOCTL_REG_READ", true, mgmt_reg_read, 0),
    ROW(48, RW, 40, "VELTRA_IOCTL_REG_WRITE", true, mgmt_reg_write, 0),
    ROW(50, R, 1072, "VELTRA_IOCTL_GET_VERSION", false, info_version, 0),
    ROW(51, RW, 8, "VELTRA_IOCTL_LOCK", true, mgmt_lock, 0),
    ROW(52, RW, 25, "VELTRA_IOCTL_SETPOINT", true, nullptr, not_built),
    ROW(53, R, 8, "VELTRA_IOCTL_GET_PARAM_COUNT", false, nullptr, not_built),
    ROW(54, RW, 8896, "VELTRA_IOCTL_GET_PARAM", false, nullptr, not_built),
    ROW(55, W, 4320, "VELTRA_IOCTL_SET_PARAM", false, nullptr, not_built),
    ROW(57, W, 4, "VELTRA_IOCTL_NOP57", true, mgmt_nop57, 0),
    ROW(58, W, 8, "VELTRA_IOCTL_LIST_PARAMS", false, nullptr, not_built),
    ROW(59, R, 16, "VELTRA_IOCTL_GET_POWER", true, mgmt_get_power, 0),
    ROW(60, W, 16, "VELTRA_IOCTL_SET_TIMEOUT_WORDS", true, mgmt_set_timeout_words, 0),
    ROW(61, R, 16, "VELTRA_IOCTL_GET_TIMEOUT_WORDS", true, mgmt_get_timeout_words, 0),
    ROW(62, W, 40, "VELTRA_IOCTL_SET_WRITE_MODE", false, nullptr, not_built),
    ROW(63, R, 128, "VELTRA_IOCTL_GET_MONITOR_COUNTERS", true, mgmt_get_monitor_counters, 0),
    ROW(74, RW, 48, "VELTRA_IOCTL_GET_FORMAT_LIMITS", false, info_format_limits, 0),
    ROW(75, RW, 56, "VELTRA_IOCTL_FORMAT", false, nullptr, not_built),
    ROW(77, RW, 48, "VELTRA_IOCTL_GET_FORMAT_INFO", false, nullptr, not_built),
    ROW(96, W, 1, "(refused)", false, nullptr, refused),
    ROW(97, R, 88, "VELTRA_IOCTL_GET_PCIE_CAPS", false, info_pcie_caps, 0),
    ROW(98, R, 40, "VELTRA_IOCTL_GET_PCIE_ERRORS", false, info_pcie_caps, 0),
    ROW(99, R, 48, "VELTRA_IOCTL_GET_GROOMER_STATS", false, info_groomer_stats, 0),
    ROW(101, W, 32, "VELTRA_IOCTL_BDEV_REQUEST", false, nullptr, not_built),
    ROW(102, RW, 280, "VELTRA_IOCTL_KINFO", false, info_kinfo, 0),
    ROW(103, R, 48, "VELTRA_IOCTL_BANK_TIMING", true, nullptr, not_built),
    ROW(110, W, 16, "VELTRA_IOCTL_GET_CAPACITY_STATE", false, info_capacity_state, 0),
    ROW(114, RW, 16, "VELTRA_IOCTL_COUNT_UNMAPPED_LEBS", false, leb_count_unmapped, 0),
    ROW(115, R, 8, "VELTRA_IOCTL_GET_NV_FLAGS", false, nullptr, not_built),
    ROW(116, R, 16, "VELTRA_IOCTL_GET_TIMESTAMPS", false, info_timestamps, 0),
    ROW(128, R, 24, "VELTRA_IOCTL_GET_LEB_SIZE", false, leb_get_size, 0),
    ROW(129, R, 40, "VELTRA_IOCTL_GET_LEB_LAYOUT", false, leb_get_layout, 0),
    ROW(130, R, 40, "VELTRA_IOCTL_MAP_LEB_OFFSET", false, nullptr, not_built),
    ROW(131, R, 40, "VELTRA_IOCTL_CONVERT_ADDRESS", false, leb_convert_address, 0),
    ROW(134, R, 96, "VELTRA_IOCTL_GET_ACCUMULATORS", true, nullptr, not_built),
    ROW(135, N, 0, "(unsupported)", false, nullptr, unsupported),
    ROW(136, R, 16, "VELTRA_IOCTL_GET_ERASE_COUNTS", false, leb_get_erase_counts, 0),
    ROW(137, W, 16, "(unsupported)", false, nullptr, unsupported),
    ROW(140, W, 8, "(refused)", true, nullptr, refused),
    ROW(141, R, 16, "VELTRA_IOCTL_GET_BANK_READS", false, leb_get_bank_reads, 0),
    ROW(142, W, 16, "(refused)", false, nullptr, refused),
    ROW(144, W, 4, "VELTRA_IOCTL_SET_LEB_SEED", false, leb_set_seed, 0),
    ROW(145, RW, 4, "VELTRA_IOCTL_GET_LEB_SEED", false, leb_get_seed, 0),
    ROW(146, R, 24, "VELTRA_IOCTL_GET_SMP_VERSION", true, mgmt_get_smp_version, 0),
    ROW(147, N, 0, "VELTRA_IOCTL_LEBMAP_FORGET", false, lebmap_req_forget, 0),
    ROW(148, R, 32, "(refused)", true, nullptr, refused),
    ROW(149, W, 4, "VELTRA_IOCTL_ATTACH", false, nullptr, not_built),
    ROW(150, W, 4, "VELTRA_IOCTL_DETACH", false, nullptr, not_built),
    ROW(151, W, 4, "VELTRA_IOCTL_GET_DETACHABLE", false, nullptr, not_built),
    ROW(154, RW, 32, "VELTRA_IOCTL_GET_CAPABILITIES", false, info_capabilities, 0),
    ROW(155, R, 64, "VELTRA_IOCTL_GET_NV_RECORD", false, nullptr, not_built),
    ROW(156, W, 64, "(refused)", false, nullptr, refused),
    ROW(157, R, 16, "VELTRA_IOCTL_GET_BOARD_REVISION", true, mgmt_get_board_revision, 0),
    ROW(158, R, 56, "VELTRA_IOCTL_GET_FW_FAMILY", true, mgmt_get_fw_family, 0),
    ROW(162, R, 96, "VELTRA_IOCTL_GET_PMP_VALUE", true, nullptr, not_built),
    ROW(163, W, 96, "VELTRA_IOCTL_SET_PMP_VALUE", true, nullptr, not_built),
    ROW(0xE8, RW, 72, "VELTRA_IOCTL_VSU_CREATE", false, nullptr, not_built),
    ROW(233, W, 8, "VELTRA_IOCTL_VSU_DELETE", false, nullptr, not_built),
    ROW(234, RW, 152, "VELTRA_IOCTL_VSU_REQUEST", false, nullptr, not_built),
    ROW(235, RW, 16, "VELTRA_IOCTL_VSU_NEXT", false, nullptr, not_built),
    ROW(236, RW, 8, "VELTRA_IOCTL_VSU_TRIM", false, nullptr, not_built),
    ROW(237, R, 48, "VELTRA_IOCTL_VSU_INFO", false, nullptr, not_built),
};

#undef ROW

// The admission lists hold whole numbers: the table's number for each index,
// plus the write of one byte at index 239 that no table holds.
constexpr std::uint32_t nr239 = veltra_ioc(W, 1, 239);

bool listed(std::uint32_t number, std::initializer_list<unsigned> indexes)
{
    if (number == nr239)
        return true;
    const control_request_row* row = control_request_find(number);
    return row && std::find(indexes.begin(), indexes.end(), number & 0xFF) != indexes.end() &&
           ((number >> 8) & 0xFF) == 0x68;
}

}  // namespace

std::uint32_t control_code_to_request(std::uint32_t code, std::uint32_t input_length)
{
    std::uint32_t high = static_cast<std::uint32_t>((static_cast<std::uint64_t>((code & 0xFFFFC000u) | input_length) << 16));
    return high | ((code >> 8) & 0xFFFF00u) | (((code >> 2) & 0xFFFu) - 0x800u);
}

bool lock_mode_admits(std::uint32_t number)
{
    return listed(number, {0, 16, 21, 22, 23, 27, 28, 31, 32, 38, 47, 48, 50, 51, 63, 96, 97, 98, 102, 110, 157, 162,
                           163});
}

bool minimal_mode_admits(std::uint32_t number)
{
    if (number == 0xc02877fb || number == 0xc02877fc)
        return true;
    return listed(number, {0, 1, 8, 16, 17, 18, 21, 22, 23, 25, 27, 29, 30, 31, 32, 38, 44, 45, 46, 47, 48, 50, 51,
                           53, 54, 55, 58, 63, 96, 97, 98, 102, 110, 146, 157, 158, 162, 163});
}

const control_request_row* control_request_find(std::uint32_t number)
{
    for (const auto& row : request_table)
        if (row.number == number)
            return &row;
    return nullptr;
}

namespace {

struct span {
    bool set = false;
    std::uint64_t base = 0;
    std::uint64_t length = 0;
};
thread_local span current_span;

}  // namespace

void control_user_span_set(std::uint64_t base, std::uint64_t length) { current_span = span{true, base, length}; }
void control_user_span_clear() { current_span = span{}; }

bool control_user_span_allows(std::uint64_t address, std::uint64_t length)
{
    if (!current_span.set)
        return true;
    return address >= current_span.base && length <= current_span.length &&
           address - current_span.base <= current_span.length - length;
}

int control_copy_from_user(void* destination, std::uint64_t user, std::size_t length)
{
    if (!control_user_span_allows(user, length))
        return -14;
    return qvo::kernel::user_copy_from(destination, user, length) == 0 ? 0 : -14;
}

int control_copy_to_user(std::uint64_t user, const void* source, std::size_t length)
{
    if (!control_user_span_allows(user, length))
        return -14;
    return qvo::kernel::user_copy_to(user, source, length) == 0 ? 0 : -14;
}

int control_ioctl(card_control* card, std::uint32_t number, std::uint64_t user_buffer)
{
    if (!card || !card->pd) {
        ctrl_print(ctrl_info, "control_ioctl() nand_dev is NULL");
        return -22;
    }
    nand_dev* nd = &card->pd->nand;
    const char* name = card->pd->control_name[0] ? card->pd->control_name : "zdv??";
    // Lock mode keeps everyone but the lock's holder to the lock-mode list:
    // the holder is who the lock gives the card to.
    const bool holder = nd->ioctl_lock_owner.load() == qvo::kernel::user_process_current_pid();
    if (nd->ioctl_lock_count.load() != 0 && !holder && !lock_mode_admits(number)) {
        ctrl_print(ctrl_info, "%s: IOCTL 0x%x unsupported in lock mode", name, number);
        return -22;
    }
    if ((card->pd->minimal_mode_flags & 1) && !minimal_mode_admits(number)) {
        ctrl_print(ctrl_info, "%s: IOCTL 0x%x unsupported in minimal mode", name, number);
        return -22;
    }
    const control_request_row* row = control_request_find(number);
    if (!row)
        return -25;
    if (row->handler)
        return row->handler(card, user_buffer);
    return row->result;
}

}  // namespace qvo::driver
