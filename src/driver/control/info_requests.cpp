#include "driver/control/info_requests.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control_api/control_records.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/ctrl_bringup.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/indicators.h"
#include "driver/port/driver_version.h"
#include "driver/port/kinfo.h"

namespace qvo::driver {

namespace {

namespace api = qvo::control_api;

int copy_in(void* record, std::uint64_t user, std::size_t length) {
    return control_copy_from_user(record, user, length);
}

int copy_out(std::uint64_t user, const void* record, std::size_t length) {
    return control_copy_to_user(user, record, length);
}

bool minimal_or_no_memory(const pipeline_dev* pd) {
    return (pd->minimal_mode_flags & 1) || pd->startup_error == -ENOMEM;
}

}  // namespace

int info_probe(card_control*, std::uint64_t user) {
    const api::probe_record r{1};
    return copy_out(user, &r, sizeof r);
}

int info_pci_address(card_control* card, std::uint64_t user) {
    // +3, the card's index on its adapter, is 0: every card here is the
    // only device of its board.
    api::pci_address_record r{};
    r.bus = card->bus;
    r.device = card->device;
    r.function = card->function;
    r.vendor_id = card->vendor_id;
    r.device_id = card->device_id;
    r.subsystem_vendor_id = card->subsystem_vendor_id;
    r.subsystem_id = card->subsystem_id;
    return copy_out(user, &r, sizeof r);
}

int info_hook_query(card_control* card, std::uint64_t user) {
    // The card's query hook is its beacon: the u32 at 0 is the command (0 off,
    // 1 on, 2 query) and after a query holds the answer (1 while the beacon
    // is on). A card without a pipeline device has no hook: the record goes
    // back as it came.
    api::hook_query_record r;
    if (copy_in(&r, user, sizeof r) != 0) return -EFAULT;
    if (!card->pd) {
        if (copy_out(user, &r, sizeof r) != 0) return -EFAULT;
        return -ENOTTY;
    }
    std::uint32_t slot = r.command;
    const int rc = beacon_callback(card->pd, &slot);
    r.command = slot;
    if (copy_out(user, &r, sizeof r) != 0) return -EFAULT;
    return rc;
}

int info_get_state(card_control* card, std::uint64_t user) {
    api::state_record r;
    if (copy_in(&r, user, sizeof r) != 0) return -EFAULT;
    if (r.version > 0) return -EINVAL;
    pipeline_dev* pd = card->pd;
    bool failed = pd->nand.channel_state.load() == channel_state_failed;
    // The card's attach state (1 set up and not attached), 0 before its
    // erase-block set-up ran, or 10 once the channel failed.
    r.state = failed ? 10 : 0;
    r.failure_reason = failed ? pd->nand.failure_reason.load() : 0;
    r.progress = 0xFFFFFFFF;
    r.client_tag = r.client_word1 = r.client_word2 = r.client_kind = 0;
    if (nand_bdev* b = nand_bdev_of(&pd->nand)) {
        kqvo_spin_guard lock(b->state_lock);
        if (!failed) r.state = static_cast<std::uint32_t>(b->attach_state);
        if (b->hooks.progress && b->hooks.progress(b->hooks.ctx, &r.progress) != 0) return -EINVAL;
        // A format's words: its number and, once it ended, its result.
        r.client_tag = b->client_tag;
        r.client_word1 = b->client_id;
        r.client_word2 = static_cast<std::uint32_t>(b->format_result);
        r.client_kind = b->client_kind;
    }
    minimal_mode_state state;
    minimal_mode_report(pd, pd->startup_error, &state);
    r.minimal_reasons = state.reason_bits;
    r.minimal = state.minimal;
    std::memset(r.reserved_37, 0, sizeof r.reserved_37);
    return copy_out(user, &r, sizeof r);
}

int info_version_text(card_control*, std::uint64_t user) {
    return copy_out(user, driver_version_text, std::strlen(driver_version_text) + 1);
}

int info_api_version(card_control*, std::uint64_t user) {
    const api::api_version_record r{driver_api_major, driver_api_minor};
    return copy_out(user, &r, sizeof r);
}

int info_device_info(card_control* card, std::uint64_t user) {
    api::device_info_record r;
    if (copy_in(&r, user, sizeof r) != 0) return -EFAULT;
    r = {};
    // Detached: no client. The erase-block count comes with the erase-block
    // tables; a card without them has none, and the last index is then 0.
    const nand_bdev* b = nand_bdev_of(&card->pd->nand);
    std::uint32_t lebs = b ? b->erase_blocks : 0;
    std::uint32_t last = lebs > 0 ? lebs - 1 : 0;
    r.lebs = lebs;
    r.first_data_leb = 1;
    r.data_lebs = last;
    r.last_leb = last;
    r.detached = 1;
    return copy_out(user, &r, sizeof r);
}

int info_names(card_control* card, std::uint64_t user) {
    api::names_record r;
    if (copy_in(&r, user, sizeof r) != 0) return -EFAULT;
    r.kind = 2;
    std::memset(r.client, 0, sizeof r.client);
    std::memset(r.label, 0, sizeof r.label);
    std::memcpy(r.label, card->pd->control_name,
                std::min<std::size_t>(std::strlen(card->pd->control_name), sizeof r.label - 1));
    r.api_major = driver_api_major;
    r.api_minor = driver_api_minor;
    return copy_out(user, &r, sizeof r);
}

int info_throttle(card_control*, std::uint64_t) {
    return -EINVAL;  // no block device object
}

int info_version(card_control* card, std::uint64_t user) {
    api::version_record r{};
    r.mode = minimal_or_no_memory(card->pd) ? 2 : 1;
    r.api_major = driver_api_major;
    r.api_minor = driver_api_minor;
    r.major = static_cast<std::uint32_t>(std::strtoul(driver_major_ver, nullptr, 10));
    r.minor = static_cast<std::uint32_t>(std::strtoul(driver_minor_ver, nullptr, 10));
    r.micro = static_cast<std::uint32_t>(std::strtoul(driver_micro_ver, nullptr, 10));
    r.build = static_cast<std::uint32_t>(std::strtoul(driver_build_ver, nullptr, 10));
    std::strncpy(r.text, driver_version_text, sizeof r.text - 1);
    return copy_out(user, &r, sizeof r);
}

int info_format_limits(card_control* card, std::uint64_t user) {
    api::format_limits_record r;
    if (copy_in(&r, user, sizeof r) != 0) return -EFAULT;
    const nand_dev& nd = card->pd->nand;
    if (r.sector_size == 0) r.sector_size = nd.sector_size;
    std::uint64_t factory = static_cast<std::uint64_t>(nd.mid.default_capacity_mb) * 1000000;
    if (factory == 0) {
        ctrl_print(ctrl_info, "%s: Unknown device capacity.", card->pd->control_name);
        return -EINVAL;
    }
    const std::uint64_t requested = r.largest;
    std::uint64_t largest = nd.mid.max_capacity_mb
                                ? static_cast<std::uint64_t>(nd.mid.max_capacity_mb) * 1000000
                                : requested;
    largest = std::max(largest, factory);
    r.largest = largest;
    r.interface_limit = std::uint64_t{1} << 48;
    r.factory = factory;
    r.over_format_refused = 0;
    return copy_out(user, &r, sizeof r);
}

int info_groomer_stats(card_control*, std::uint64_t user) {
    const api::groomer_stats_record r{};
    if (copy_out(user, &r, sizeof r) != 0) return -EFAULT;
    return -1;  // not attached and running
}

int info_timestamps(card_control*, std::uint64_t user) {
    std::uint8_t r[16] = {};
    if (copy_out(user, r, sizeof r) != 0) return -EFAULT;
    return -1;  // no NV data record
}

int info_capabilities(card_control* card, std::uint64_t user) {
    api::capabilities_header header;
    if (copy_in(&header, user, sizeof header) != 0) {
        ctrl_print(ctrl_info, "%s: failed to copy in buffer", card->pd->control_name);
        return -EFAULT;
    }
    std::uint32_t n = header.count;
    if (header.version != 1) return -EINVAL;
    static const std::uint32_t defaults[] = {1,    2,    3,    4,    5,    6,    7,   1001,
                                             1002, 1003, 1004, 1005, 1006, 1007, 1008};
    bool use_defaults = n == 0;
    if (use_defaults) n = sizeof defaults / sizeof defaults[0];
    if (n > 0x10000) return -EINVAL;
    std::uint32_t even = (n + 1) & ~1u;
    std::uint32_t needed = 4 * (8 + even + 2 * n);
    header.count = n;
    header.needed = needed;
    if (header.buffer_size < needed) {
        if (copy_out(user, &header, sizeof header) != 0) return -EFAULT;
        return -ENOMEM;
    }
    std::vector<std::uint8_t> answer(needed, 0);
    std::memcpy(answer.data(), &header, sizeof header);
    std::uint32_t* ids = reinterpret_cast<std::uint32_t*>(answer.data() + 32);
    if (use_defaults) {
        std::memcpy(ids, defaults, sizeof defaults);
    } else if (copy_in(ids, user + 32, 4u * n) != 0) {
        ctrl_print(ctrl_info, "%s: failed to copy in buffer", card->pd->control_name);
        return -EFAULT;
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
        return -EFAULT;
    }
    return 0;
}

int info_kinfo(card_control* card, std::uint64_t user) {
    return kinfo_access(card->kinfo_dir, user);
}

}  // namespace qvo::driver
