// Per-card result lines of qvo-update-tarvex.
#include "util/qvo-update-tarvex/update_report.h"

#include <cstdio>

#include "util/common/util_console.h"

namespace qvo::update_tool {

namespace {

using has_fn = bool (*)(kbl_handle*, qvo_error*);
using text_fn = const char* (*)(kbl_handle*, qvo_error*);
using result_fn = std::uint32_t (*)(kbl_handle*, qvo_error*);

struct component_access {
    std::uint32_t kind;
    has_fn has_result;
    result_fn result;
    has_fn has_before;
    text_fn before;
    has_fn has_after;
    text_fn after;
};

// The components a card reports, in report order.
const component_access components[] = {
    {kbl::part_controller, kbl_nmx_update_has_fpga_result, kbl_nmx_update_fpga_result,
     kbl_nmx_update_has_controller_before_ver, kbl_nmx_update_controller_before_ver,
     kbl_nmx_update_has_controller_after_ver, kbl_nmx_update_controller_after_ver},
    {kbl::part_smpctrl, kbl_nmx_update_has_ctrlpdi_result, kbl_nmx_update_ctrlpdi_result,
     kbl_nmx_update_has_smpctrl_before_ver, kbl_nmx_update_smpctrl_before_ver,
     kbl_nmx_update_has_smpctrl_after_ver, kbl_nmx_update_smpctrl_after_ver},
    {kbl::part_smpadapt, kbl_nmx_update_has_adaptpdi_result, kbl_nmx_update_adaptpdi_result,
     kbl_nmx_update_has_smpadapt_before_ver, kbl_nmx_update_smpadapt_before_ver,
     kbl_nmx_update_has_smpadapt_after_ver, kbl_nmx_update_smpadapt_after_ver},
    {kbl::part_uefi, kbl_nmx_update_has_optrom_result, kbl_nmx_update_optrom_result,
     kbl_nmx_update_has_uefi_before_ver, kbl_nmx_update_uefi_before_ver,
     kbl_nmx_update_has_uefi_after_ver, kbl_nmx_update_uefi_after_ver},
    {kbl::part_nce, kbl_nmx_update_has_nce_result, kbl_nmx_update_nce_result,
     kbl_nmx_update_has_nce_before_ver, kbl_nmx_update_nce_before_ver,
     kbl_nmx_update_has_nce_after_ver, kbl_nmx_update_nce_after_ver},
    {kbl::part_ecc1, kbl_nmx_update_has_ecc1_result, kbl_nmx_update_ecc1_result,
     kbl_nmx_update_has_ecc1_before_ver, kbl_nmx_update_ecc1_before_ver,
     kbl_nmx_update_has_ecc1_after_ver, kbl_nmx_update_ecc1_after_ver},
};

const component_access* access_of(std::uint32_t kind) {
    for (const auto& c : components)
        if (c.kind == kind) return &c;
    return nullptr;
}

std::string before_text(kbl_handle* update, std::uint32_t kind) {
    const component_access* c = access_of(kind);
    return c && c->has_before(update, nullptr) ? c->before(update, nullptr) : "";
}

void print_programming_failure(const card_slot& card, run_flags& flags) {
    std::fprintf(stderr, "Error: Firmware programming failure on device '%s' [%s].\n",
                 card.name.c_str(), update_describe_results(card.update, true).c_str());
    std::fputs("WARNING: THIS DEVICE MAY BECOME INOPERABLE UNLESS THE\n", stderr);
    std::fputs("FIRMWARE IS SUCCESSFULLY UPDATED BEFORE THE NEXT REBOOT.\n", stderr);
    flags.retry_needed = true;
}

}  // namespace

std::string update_describe_component(kbl_handle* update, std::uint32_t component) {
    const component_access* c = access_of(component);
    const std::string name = kbl::update_part_name(component);
    const std::string before =
        c && c->has_before(update, nullptr) ? c->before(update, nullptr) : "";
    const std::string after = c && c->has_after(update, nullptr) ? c->after(update, nullptr) : "";
    if (!before.empty() && !after.empty())
        return "  Updated " + name + " from " + before + " to " + after;
    if (!after.empty()) return "  Installed " + name + " " + after;
    if (!before.empty()) return "  Updated " + name + " from " + before;
    return "  Installed " + name;
}

std::string update_describe_results(kbl_handle* update, bool failed) {
    std::string out;
    for (const auto& c : components) {
        if (!update || !c.has_result(update, nullptr)) continue;
        if (c.result(update, nullptr) != (failed ? 2u : 1u)) continue;
        if (!out.empty()) out += failed ? ", " : "\n";
        out += failed ? std::string(kbl::update_part_name(c.kind))
                      : update_describe_component(update, c.kind);
    }
    return out;
}

int report_card(card_slot& card, const update_settings& s, run_flags& flags, int exit_status) {
    const std::uint64_t code = card.error.code;
    const char* name = card.name.c_str();
    if (code == 53) {
        if (s.quiet) return exit_status;
        std::string line = " " + card.name + " - already up to date";
        if (!s.all_components) {
            const std::string before = before_text(card.update, s.reported);
            if (!before.empty()) line += " " + before;
        } else if (card.device && kbl_has_fw_current_version(card.device, nullptr) &&
                   kbl_has_fw_current_revision(card.device, nullptr)) {
            line += std::string(" ") + kbl_fw_current_version(card.device, nullptr) + " rev " +
                    std::to_string(kbl_fw_current_revision(card.device, nullptr));
        }
        std::printf("%s\n", line.c_str());
        return exit_status;
    }
    if (code == 0) {
        flags.reboot_needed = flags.reboot_needed || !s.quiet;
        if (s.quiet) return exit_status;
        if (!s.all_components && s.wipe_optrom) {
            std::printf(" %s - successfully erased %s area\n", name, "UEFI");
        } else if (!s.all_components) {
            std::printf(" %s - %s\n", name,
                        update_describe_component(card.update, s.reported).c_str());
        } else {
            std::printf(" %s - successfully updated the following:\n", name);
            if (kbl_has_fw_current_version(card.device, nullptr) &&
                kbl_nmx_update_has_fw_after_major_ver(card.update, nullptr))
                std::printf(" Updated the firmware from %s rev %u to %u.%u.%u rev %u\n",
                            kbl_fw_current_version(card.device, nullptr),
                            kbl_fw_current_revision(card.device, nullptr),
                            kbl_nmx_update_fw_after_major_ver(card.update, nullptr),
                            kbl_nmx_update_fw_after_minor_ver(card.update, nullptr),
                            kbl_nmx_update_fw_after_micro_ver(card.update, nullptr),
                            kbl_nmx_update_fw_after_revision(card.update, nullptr));
            std::printf("%s\n", update_describe_results(card.update, false).c_str());
        }
        return exit_status;
    }
    switch (code) {
        case 1:
            std::fprintf(
                stderr,
                "Error: Invalid control device path '%s'. Correct path should be '/dev/zdvX'.\n",
                name);
            break;
        case 2: std::fprintf(stderr, "Error: Could not find device '%s'.\n", name); break;
        case 3:
            std::fprintf(stderr, "Error: Unable to open '%s'. Permission denied.\n", name);
            break;
        case 8:
            std::fprintf(stderr, "Error: Device '%s' is in an invalid state to update firmware.\n",
                         name);
            break;
        case 12:
            std::fprintf(stderr, "Error: Unable to read part information from device '%s'.\n",
                         name);
            break;
        case 23:
            std::fprintf(stderr, "Operation cancelled by user for device '%s'.\n", name);
            break;
        case 24:
            if (s.attached)
                std::fprintf(stderr, "Attached update not supported on this hardware: %s\n", name);
            std::fprintf(stderr, "Error: Device '%s' must be detached to update firmware.\n", name);
            break;
        case 49:
            std::fprintf(stderr,
                         "Error: Unable to determine current firmware version for device '%s'.\n",
                         name);
            break;
        case 50:
            if (s.archive_given)
                std::fprintf(stderr, "Error: Unable to open firmware file %s for '%s'.\n",
                             s.archive.c_str(), name);
            else
                std::fputs("Error: Operation requires a firmware file\n", stderr);
            break;
        case 51:
            std::fprintf(stderr, "Error: Invalid firmware file %s for '%s'.\n", s.archive.c_str(),
                         name);
            break;
        case 52: {
            const std::string part = s.part_given ? s.part_number
                                     : card.update
                                         ? kbl_nmx_update_part_number(card.update, nullptr)
                                         : "";
            std::fprintf(
                stderr,
                "Error: Firmware file does not contain firmware for device '%s', part '%s'.\n",
                name, part.c_str());
            break;
        }
        case 54:
            std::fprintf(stderr,
                         "Error: Update from current firmware %u.%u.%u.%u to target firmware for "
                         "device '%s' is not allowed.\n",
                         kbl_nmx_update_fw_before_major_ver(card.update, nullptr),
                         kbl_nmx_update_fw_before_minor_ver(card.update, nullptr),
                         kbl_nmx_update_fw_before_micro_ver(card.update, nullptr),
                         kbl_nmx_update_fw_before_revision(card.update, nullptr), name);
            std::fprintf(
                stderr,
                "\tPlease install the firmware from driver v%u.%u.%u (firmware v%u.%u.%u.%u)\n",
                kbl_driver_barrier_major_ver(card.device, nullptr),
                kbl_driver_barrier_minor_ver(card.device, nullptr),
                kbl_driver_barrier_micro_ver(card.device, nullptr),
                kbl_fw_barrier_major_ver(card.device, nullptr),
                kbl_fw_barrier_minor_ver(card.device, nullptr),
                kbl_fw_barrier_micro_ver(card.device, nullptr),
                kbl_fw_barrier_revision(card.device, nullptr));
            std::fputs("\t   and also load that driver before trying this update again.\n", stderr);
            break;
        case 55:
            std::fprintf(
                stderr, "Error: Firmware and hardware ECC level mismatch for device '%s'.\n", name);
            std::fputs("\tForcing an upgrade to this firmware will result in data loss.\n", stderr);
            break;
        case 57:
        case 59:
        case 90:
        case 5003:
        case 5007: print_programming_failure(card, flags); break;
        case 87:
        case 89: std::fprintf(stderr, "Error: %s\n", card.error.message); break;
        default:
            std::fprintf(stderr, "Error: Device '%s' had an error while updating. %s\n", name,
                         card.error.message);
            break;
    }
    return util::util_exit_status(code);
}

}  // namespace qvo::update_tool
