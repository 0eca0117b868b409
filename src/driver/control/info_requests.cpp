#include "driver/control/info_requests.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/bdev/nand_bdev.h"
#include "driver/control/mgmt_record.h"
#include "driver/ctrl/ctrl_bringup.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/indicators.h"
#include "driver/port/driver_version.h"
#include "driver/port/kinfo.h"

namespace qvo::driver {

namespace {

int copy_in(void* record, std::uint64_t user, std::size_t length) {
    return control_copy_from_user(record, user, length);
}

int copy_out(std::uint64_t user, const void* record, std::size_t length) {
    return control_copy_to_user(user, record, length);
}

bool minimal_or_no_memory(const pipeline_dev* pd) {
    return (pd->minimal_mode_flags & 1) || pd->startup_error == -12;
}

}  // namespace

int info_probe(card_control*, std::uint64_t user) {
    std::uint32_t one = 1;
    return copy_out(user, &one, sizeof one);
}

int info_pci_address(card_control* card, std::uint64_t user) {
    // +3, the card's index on its adapter, is 0: every card here is the
    // only device of its board.
    std::uint8_t r[16] = {card->bus, card->device, card->function, 0};
    mgmt_put<std::uint32_t>(r, 4, card->vendor_id);
    mgmt_put<std::uint32_t>(r, 8, card->device_id);
    mgmt_put<std::uint16_t>(r, 12, card->subsystem_vendor_id);
    mgmt_put<std::uint16_t>(r, 14, card->subsystem_id);
    return copy_out(user, r, sizeof r);
}

int info_hook_query(card_control* card, std::uint64_t user) {
    // The card's query hook is its beacon: the u32 at 0 is the command (0 off,
    // 1 on, 2 query) and after a query holds the answer (1 while the beacon
    // is on). A card without a pipeline device has no hook: the record goes
    // back as it came.
    std::uint8_t r[8];
    if (copy_in(r, user, sizeof r) != 0) return -14;
    if (!card->pd) {
        if (copy_out(user, r, sizeof r) != 0) return -14;
        return -25;
    }
    std::uint32_t slot;
    std::memcpy(&slot, r, sizeof slot);
    const int rc = beacon_callback(card->pd, &slot);
    std::memcpy(r, &slot, sizeof slot);
    if (copy_out(user, r, sizeof r) != 0) return -14;
    return rc;
}

int info_get_state(card_control* card, std::uint64_t user) {
    std::uint8_t r[40];
    if (copy_in(r, user, sizeof r) != 0) return -14;
    std::int32_t version;
    std::memcpy(&version, r, 4);
    if (version > 0) return -22;
    const pipeline_dev* pd = card->pd;
    bool failed = pd->nand.channel_state.load() == channel_state_failed;
    // The card's attach state (1 set up and not attached), 0 before its
    // erase-block set-up ran, or 10 once the channel failed.
    mgmt_put<std::uint32_t>(
        r, 4, failed ? 10 : static_cast<std::uint32_t>(nand_bdev_attach_state(&pd->nand)));
    mgmt_put<std::uint32_t>(r, 8, failed ? pd->nand.failure_reason.load() : 0);
    mgmt_put<std::uint32_t>(r, 12, 0xFFFFFFFF);
    mgmt_put<std::uint32_t>(r, 16, 0);
    mgmt_put<std::uint32_t>(r, 20, 0);
    mgmt_put<std::uint32_t>(r, 24, 0);
    mgmt_put<std::uint32_t>(r, 28, 0);
    minimal_mode_state state;
    minimal_mode_report(pd, pd->startup_error, &state);
    mgmt_put<std::uint32_t>(r, 32, state.reason_bits);
    r[36] = state.minimal;
    r[37] = r[38] = r[39] = 0;
    return copy_out(user, r, sizeof r);
}

int info_version_text(card_control*, std::uint64_t user) {
    return copy_out(user, driver_version_text, std::strlen(driver_version_text) + 1);
}

int info_api_version(card_control*, std::uint64_t user) {
    std::uint32_t r[2] = {driver_api_major, driver_api_minor};
    return copy_out(user, r, sizeof r);
}

int info_device_info(card_control* card, std::uint64_t user) {
    std::uint8_t r[80];
    if (copy_in(r, user, sizeof r) != 0) return -14;
    std::memset(r, 0, sizeof r);
    // Detached: no client. The erase-block count comes with the erase-block
    // tables; a card without them has none, and the last index is then 0.
    std::uint32_t lebs = card->pd->nand.erase_blocks;
    std::uint32_t last = lebs > 0 ? lebs - 1 : 0;
    mgmt_put<std::uint32_t>(r, 40, lebs);
    mgmt_put<std::uint32_t>(r, 44, 1);
    mgmt_put<std::uint32_t>(r, 48, last);
    mgmt_put<std::uint32_t>(r, 52, last);
    mgmt_put<std::uint32_t>(r, 56, 1);
    return copy_out(user, r, sizeof r);
}

int info_names(card_control* card, std::uint64_t user) {
    std::uint8_t r[88];
    if (copy_in(r, user, sizeof r) != 0) return -14;
    mgmt_put<std::uint32_t>(r, 4, 2);
    std::memset(r + 8, 0, 33);
    std::memset(r + 41, 0, 33);
    std::memcpy(r + 41, card->pd->control_name,
                std::min<std::size_t>(std::strlen(card->pd->control_name), 32));
    mgmt_put<std::uint32_t>(r, 80, driver_api_major);
    mgmt_put<std::uint32_t>(r, 84, driver_api_minor);
    return copy_out(user, r, sizeof r);
}

int info_throttle(card_control*, std::uint64_t) {
    return -22;  // no block device object
}

int info_statistics(card_control* card, std::uint64_t user) {
    std::uint8_t r[112] = {};
    mgmt_put<std::uint64_t>(r, 0, card->pd->nand.physical_bytes_written.load());
    mgmt_put<std::uint64_t>(r, 16, card->pd->nand.physical_bytes_read.load());
    return copy_out(user, r, sizeof r);
}

int info_version(card_control* card, std::uint64_t user) {
    std::uint8_t r[1072] = {};
    mgmt_put<std::uint32_t>(r, 0, minimal_or_no_memory(card->pd) ? 2 : 1);
    mgmt_put<std::uint32_t>(r, 4, driver_api_major);
    mgmt_put<std::uint64_t>(r, 8, driver_api_minor);
    mgmt_put<std::uint32_t>(
        r, 20, static_cast<std::uint32_t>(std::strtoul(driver_major_ver, nullptr, 10)));
    mgmt_put<std::uint32_t>(
        r, 24, static_cast<std::uint32_t>(std::strtoul(driver_minor_ver, nullptr, 10)));
    mgmt_put<std::uint32_t>(
        r, 28, static_cast<std::uint32_t>(std::strtoul(driver_micro_ver, nullptr, 10)));
    mgmt_put<std::uint32_t>(
        r, 32, static_cast<std::uint32_t>(std::strtoul(driver_build_ver, nullptr, 10)));
    std::strncpy(reinterpret_cast<char*>(r + 48), driver_version_text, 1023);
    return copy_out(user, r, sizeof r);
}

int info_format_limits(card_control* card, std::uint64_t user) {
    std::uint8_t r[48];
    if (copy_in(r, user, sizeof r) != 0) return -14;
    const nand_dev& nd = card->pd->nand;
    std::uint32_t sector;
    std::memcpy(&sector, r, 4);
    if (sector == 0) mgmt_put<std::uint32_t>(r, 0, nd.sector_size);
    std::uint64_t factory = static_cast<std::uint64_t>(nd.mid.default_capacity_mb) * 1000000;
    if (factory == 0) {
        ctrl_print(ctrl_info, "%s: Unknown device capacity.", card->pd->control_name);
        return -22;
    }
    std::uint64_t requested;
    std::memcpy(&requested, r + 16, 8);
    std::uint64_t largest = nd.mid.max_capacity_mb
                                ? static_cast<std::uint64_t>(nd.mid.max_capacity_mb) * 1000000
                                : requested;
    largest = std::max(largest, factory);
    mgmt_put<std::uint64_t>(r, 16, largest);
    mgmt_put<std::uint64_t>(r, 24, std::uint64_t{1} << 48);
    mgmt_put<std::uint64_t>(r, 32, factory);
    r[40] = 0;
    return copy_out(user, r, sizeof r);
}

int info_pcie_caps(card_control* card, std::uint64_t) {
    // The PCIe capability and error reads come with the PCIe health code;
    // until then they fail, which these requests answer with -25.
    (void)card;
    return -25;
}

int info_groomer_stats(card_control*, std::uint64_t user) {
    std::uint8_t r[48] = {};
    if (copy_out(user, r, sizeof r) != 0) return -14;
    return -1;  // not attached and running
}

int info_capacity_state(card_control*, std::uint64_t user) {
    std::uint8_t r[16] = {};
    if (copy_out(user, r, sizeof r) != 0) return -14;
    return -22;  // neither attached nor formatted-and-detached
}

int info_timestamps(card_control*, std::uint64_t user) {
    std::uint8_t r[16] = {};
    if (copy_out(user, r, sizeof r) != 0) return -14;
    return -1;  // no NV data record
}

int info_capabilities(card_control* card, std::uint64_t user) {
    std::uint8_t header[32];
    if (copy_in(header, user, sizeof header) != 0) {
        ctrl_print(ctrl_info, "%s: failed to copy in buffer", card->pd->control_name);
        return -14;
    }
    std::uint32_t version, n, buffer_size;
    std::memcpy(&version, header, 4);
    std::memcpy(&n, header + 8, 4);
    std::memcpy(&buffer_size, header + 12, 4);
    if (version != 1) return -22;
    static const std::uint32_t defaults[] = {1,    2,    3,    4,    5,    6,    7,   1001,
                                             1002, 1003, 1004, 1005, 1006, 1007, 1008};
    bool use_defaults = n == 0;
    if (use_defaults) n = sizeof defaults / sizeof defaults[0];
    if (n > 0x10000) return -22;
    std::uint32_t even = (n + 1) & ~1u;
    std::uint32_t needed = 4 * (8 + even + 2 * n);
    mgmt_put<std::uint32_t>(header, 8, n);
    mgmt_put<std::uint32_t>(header, 16, needed);
    if (buffer_size < needed) {
        if (copy_out(user, header, sizeof header) != 0) return -14;
        return -12;
    }
    std::vector<std::uint8_t> answer(needed, 0);
    std::memcpy(answer.data(), header, sizeof header);
    std::uint32_t* ids = reinterpret_cast<std::uint32_t*>(answer.data() + 32);
    if (use_defaults) {
        std::memcpy(ids, defaults, sizeof defaults);
    } else if (copy_in(ids, user + 32, 4u * n) != 0) {
        ctrl_print(ctrl_info, "%s: failed to copy in buffer", card->pd->control_name);
        return -14;
    }
    auto* values = reinterpret_cast<std::uint64_t*>(answer.data() + 32 + 4 * even);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The control path has neither a storage unit nor, before attach, a
        // block device: the values that need a sector size are unknown.
        switch (ids[i]) {
            case 1:
            case 3:
            case 4:
            case 6: values[i] = 3; break;
            case 2:
            case 5:
            case 7: values[i] = 0; break;
            case 1001: values[i] = 256; break;
            case 1002: values[i] = 1; break;
            case 1004: values[i] = 64; break;
            case 1006: values[i] = 100; break;
            case 1008: values[i] = 4194304; break;
            default: ids[i] = 0; values[i] = 0;
        }
    }
    if (copy_out(user, answer.data(), answer.size()) != 0) {
        ctrl_print(ctrl_info, "%s: failed to copy out results", card->pd->control_name);
        return -14;
    }
    return 0;
}

int info_kinfo(card_control* card, std::uint64_t user) {
    return kinfo_access(card->kinfo_dir, user);
}

}  // namespace qvo::driver
