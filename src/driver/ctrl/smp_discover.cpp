#include "driver/ctrl/smp_discover.h"

#include <cstring>

#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/data_block.h"

namespace qvo::driver {

namespace {

unsigned major(std::uint32_t v) { return (v >> 20) & 0x3FF; }
unsigned minor(std::uint32_t v) { return (v >> 10) & 0x3FF; }
unsigned micro(std::uint32_t v) { return v & 0x3FF; }

void record_path(smp_path& entry, const pmp_addr& prefix, std::uint8_t sub_device)
{
    std::uint32_t state = entry.state;
    std::memset(&entry, 0, sizeof entry);
    entry.length = prefix.length;
    std::memcpy(entry.hops, prefix.bytes, std::min<unsigned>(prefix.length, sizeof entry.hops));
    entry.sub_device = sub_device;
    entry.state = state;
}

void set_locator(mid_locator& locator, const smp_path& path, std::uint8_t record)
{
    locator = mid_locator{};
    if (path.length == 0)
        return;
    locator.length = path.length;
    std::memcpy(locator.hops, path.hops, std::min<unsigned>(path.length, sizeof path.hops));
    locator.record = record;
}

// "%s: SMP <label> version %u.%u.%u %u\n": bytes 3, 2, 1, then byte 0.
void print_version(const char* name, const char* label, std::uint32_t v)
{
    ctrl_print(ctrl_info, "%s: SMP %s version %u.%u.%u %u\n", name, label, (v >> 24) & 0xFF, (v >> 16) & 0xFF,
               (v >> 8) & 0xFF, v & 0xFF);
}

}  // namespace

int firmware_version_check(nand_dev* nd)
{
    std::uint32_t build = ctrl_reg_read(nd->regs, reg_build_word);
    std::uint32_t version = ctrl_reg_read(nd->regs, reg_fw_version);
    nd->firmware_version = version;
    if (build & 0xC0000000) {
        ctrl_print(ctrl_error, "%s: ERROR: The QVO firmware is a poisoned version - Internal use only! ver = 0x%08X.\n",
                   nd->name, build);
        return -1;
    }
    if (nd->board_info_present)
        ctrl_print(ctrl_info, "%s: Firmware archive: %s (%s)\n", nd->name, nd->firmware_archive_name,
                   nd->firmware_archive_description);
    if (version < firmware_min) {
        ctrl_print(ctrl_error,
                   "%s: Minimum firmware version supported is %d.%d.%d. Current firmware version is %d.%d.%d.\n",
                   nd->name, 8, 7, 2, major(version), minor(version), micro(version));
        return -1;
    }
    if (version >= firmware_limit) {
        ctrl_print(ctrl_error,
                   "%s: Unsupported firmware version %d.%d.%d detected, version must be less than %d.%d.%d.\n",
                   nd->name, major(version), minor(version), micro(version), 8, 8, 0);
        return -1;
    }
    return 0;
}

pmp_addr smp_own_address(const nand_dev* nd) { return nd->link.own; }

pmp_addr smp_path_address(const smp_path& path)
{
    pmp_addr a;
    a.length = std::min<std::uint8_t>(path.length, 7);
    std::memcpy(a.bytes, path.hops, a.length);
    return a;
}

void smp_discover(nand_dev* nd)
{
    smp_block& b = nd->smp;
    for (unsigned i = 0; i < smp_path_count; ++i) {
        std::memset(&b.paths[i], 0, sizeof b.paths[i]);
        if (i != smp_unfilled_2)
            b.paths[i].state = 1;
    }
    pmp_addr own = smp_own_address(nd);
    if (own.length == 0)
        return;
    record_path(b.paths[smp_own], own, 0);

    for (int length = own.length - 1; length >= 1; --length) {
        std::uint8_t* info = nd->device_info[length];
        std::memset(info, 0, 39);
        pmp_addr prefix{static_cast<std::uint8_t>(length), {}};
        std::memcpy(prefix.bytes, own.bytes, static_cast<unsigned>(length));
        if (pmp_kv_read(&nd->link, nd->pmp_mutex, prefix, pmp_key_node_info, 0, info, 39) < 39)
            continue;
        std::uint8_t device_class = info[1];
        std::uint32_t capabilities = ctrl_le32(info + 3);
        std::uint8_t count = info[12];
        std::uint8_t bitmap = info[14];
        if (device_class == 0) {
            if (count != 0) {
                record_path(b.paths[smp_controller], prefix, 0);
                for (unsigned i = 0; i + 1 < count && i < 3; ++i)
                    if (bitmap & (1u << i))
                        record_path(b.paths[smp_sub_1 + i], prefix, static_cast<std::uint8_t>(i + 1));
            }
            b.controller_app_version = ctrl_le32(info + 15);
            b.controller_boot_version = ctrl_le32(info + 19);
            b.controller_present = 1;
        } else if (device_class == 2) {
            if (count != 0)
                record_path(b.paths[smp_adapter], prefix, 0);
            b.adapter_app_version = ctrl_le32(info + 15);
            b.adapter_boot_version = ctrl_le32(info + 19);
            b.adapter_present = 1;
        }
        if (capabilities & 0x4000)
            record_path(b.paths[smp_function_4000], prefix, 0);
        if (capabilities & 0x2000)
            record_path(b.paths[smp_function_2000], prefix, 0);
        if (capabilities & 0x200000)
            ctrl_print(ctrl_error, "%s: SMP Controller in BIST Mode\n", nd->name);
    }

    set_locator(nd->mid_locators[0], b.paths[smp_controller], 0);
    set_locator(nd->mid_locators[1], b.paths[smp_adapter], 0);
    set_locator(nd->mid_locators[2], b.paths[smp_controller], 1);
    for (unsigned i = 0; i < 3; ++i)
        set_locator(nd->mid_locators[3 + i], b.paths[smp_controller], static_cast<std::uint8_t>(2 + i));
    monitor_record_fill(nd);
    smp_versions_log(nd);
}

void smp_versions_log(nand_dev* nd)
{
    const smp_block& b = nd->smp;
    if (b.controller_present) {
        print_version(nd->name, "Controller Microcode APP ", b.controller_app_version);
        print_version(nd->name, "Controller Microcode BOOT", b.controller_boot_version);
    }
    if (b.adapter_present) {
        print_version(nd->name, "Adapter    Microcode APP ", b.adapter_app_version);
        print_version(nd->name, "Adapter    Microcode BOOT", b.adapter_boot_version);
    }
}

}  // namespace qvo::driver
