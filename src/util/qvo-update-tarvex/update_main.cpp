// qvo-update-tarvex: updates the firmware of the cards from a firmware
// archive, lists an archive, or clears the ioctl locks held on cards.
#include <cstdio>
#include <cstring>
#include <vector>

#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "util/common/util_checks.h"
#include "util/common/util_console.h"
#include "util/common/util_driver.h"
#include "util/common/util_program.h"
#include "util/qvo-update-tarvex/update_listing.h"
#include "util/qvo-update-tarvex/update_options.h"
#include "util/qvo-update-tarvex/update_report.h"

namespace qvo::update_tool {
namespace {

constexpr std::uint64_t capability_update_fw = 1;

int list_mode(const update_settings& s) {
    kbl::qfw_archive archive;
    if (kbl::qfw_archive_read_info(&archive, s.archive.c_str()) != 0) {
        std::fprintf(stderr, "Error %s does not appear to be a valid firmware archive\n",
                     s.archive.c_str());
        return 1;
    }
    update_print_archive(archive);
    return 0;
}

int clear_lock_mode(const update_settings& s) {
    (void)s;
    // The ioctl-lock object of the library is not built yet.
    std::fputs("Error: failed to clear the lock.\n", stderr);
    return 1;
}

// Collects the cards: every update-capable card, or the named ones.
std::vector<card_slot> collect_cards(const update_settings& s) {
    std::vector<card_slot> cards;
    if (s.devices.empty()) {
        kbl_handle* cursor = nullptr;
        bool release_previous = true;
        while (cards.size() < max_devices && kbl_nmx_iterate(&cursor, release_previous, nullptr)) {
            const bool take = kbl_has_nmx_capabilities(cursor, nullptr) &&
                              (kbl_nmx_capabilities(cursor, nullptr) & capability_update_fw);
            release_previous = !take;
            if (!take) continue;
            card_slot c;
            c.name = kbl_device_name(cursor, nullptr);
            c.device = cursor;
            cards.push_back(c);
        }
        if (cursor && release_previous) kbl_destroy(&cursor, nullptr);
        return cards;
    }
    for (const std::string& name : s.devices) {
        card_slot c;
        c.name = name;
        if (kbl_nmx_create_by_name(name.c_str(), &c.device, &c.error) != 0) c.done = true;
        cards.push_back(c);
    }
    return cards;
}

void print_warning_header(const update_settings& s) {
    if (s.quiet) return;
    std::fputs(
        "WARNING: DO NOT TURN OFF POWER OR RUN ANY TARVEX UTILITIES WHILE THE FIRMWARE UPDATE IS "
        "IN PROGRESS\n",
        stdout);
    std::fputs("  Please wait...this could take a while\n\n", stdout);
    if (s.pretend) std::fputs("PRETENDING: no changes are being made.\n\n", stdout);
}

// Creates and configures one card's update object; false (card done, error
// in its record) when a call fails or the administrator declines.
bool prepare(card_slot& c, const update_settings& s) {
    qvo_error* e = &c.error;
    if (kbl_nmx_update_create_from_qfw(c.device, s.archive_given ? s.archive.c_str() : nullptr,
                                       &c.update, e))
        return false;
    if (s.pretend && kbl_nmx_update_set_pretend(c.update, 1, e)) return false;
    bool selective = !s.all_components;
    if (!selective && kbl_nmx_update_set_program_optrom(c.update, s.program_optrom, e))
        selective = true;
    if (selective && (kbl_nmx_update_set_program_fpga(c.update, s.program_fpga, e) ||
                      kbl_nmx_update_set_program_ctrlpdi(c.update, s.program_ctrlpdi, e) ||
                      kbl_nmx_update_set_program_adaptpdi(c.update, s.program_adaptpdi, e) ||
                      kbl_nmx_update_set_program_optrom(c.update, s.program_optrom, e) ||
                      kbl_nmx_update_set_wipe_optrom(c.update, s.wipe_optrom, e) ||
                      kbl_nmx_update_set_program_ecc1(c.update, s.program_ecc1, e) ||
                      kbl_nmx_update_set_program_nce(c.update, s.program_nce, e)))
        return false;
    if (s.part_given && kbl_nmx_update_set_override_part_number(c.update, s.part_number.c_str(), e))
        return false;
    const std::uint64_t mask = (s.bypass_uptodate ? 1 : 0) | (s.bypass_barrier ? 4 : 0);
    if (mask && kbl_nmx_update_set_bypass_check(c.update, mask, e)) return false;

    bool warned = false;
    if (!(s.assume_yes && s.quiet)) {
        if (kbl_nmx_update_forcing_downgrade(c.update, nullptr)) {
            std::printf(
                "WARNING: '%s': YOU ARE ATTEMPTING TO FORCE A FIRMWARE VERSION DOWNGRADE - THIS "
                "MAY RESULT IN DATA LOSS\n",
                c.name.c_str());
            warned = true;
        }
        if (s.attached) {
            std::printf(
                "\nWARNING: '%s': YOU ARE ATTEMPTING TO UPDATE WHILE DEVICE IS ATTACHED - PLEASE "
                "BE AWARE:\n",
                c.name.c_str());
            std::fputs(
                "\t* All active I/O should be quiesced BEFORE updating firmware while device is "
                "attached\n"
                "\t* The device will operate in synchronous mode during the attached update "
                "process, which "
                "will reduce performance of any I/O issued during the update\n"
                "\t* A reboot is required immediately after the update completes\n\n",
                stdout);
            warned = true;
        }
        if (kbl_nmx_update_has_fw_after_major_ver(c.update, nullptr) &&
            kbl_nmx_update_has_fw_before_major_ver(c.update, nullptr) &&
            kbl_nmx_update_fw_before_major_ver(c.update, nullptr) < 6 &&
            kbl_nmx_update_fw_after_major_ver(c.update, nullptr) >= 6) {
            std::printf(
                "WARNING: '%s': IF YOU ARE UPGRADING FROM KBL 2.x.x, AFTER THIS FIRMWARE UPDATE "
                "YOU WILL BE "
                "REQUIRED TO PERFORM A LOW-LEVEL QVO-FORMAT, WHICH WILL ERASE ALL USER DATA ON THE "
                "DEVICE. SEE "
                "RELEASE NOTES FOR FURTHER INFORMATION.\n",
                c.name.c_str());
            warned = true;
        }
    }
    if (warned && !s.assume_yes) {
        const std::string prompt = "Do you wish to continue updating '" + c.name + "' [y/n]? ";
        if (!util::util_confirm(nullptr, prompt.c_str())) {
            c.error.code = 23;
            std::snprintf(c.error.message, sizeof c.error.message, "Canceled.");
            return false;
        }
    }
    if (s.nor_address_given && kbl_nmx_update_set_nor_address(c.update, s.nor_address, e))
        return false;
    if (s.optrom_address_given &&
        kbl_nmx_update_set_optrom_nor_address(c.update, s.optrom_address, e))
        return false;
    if (s.attached && kbl_nmx_update_set_attached_update_enabled(c.update, 1, e)) return false;
    return true;
}

// Polls every running card until all are done.
void show_progress(std::vector<card_slot>& cards) {
    std::vector<const char*> names;
    for (auto& c : cards) names.push_back(c.name.c_str());
    names.push_back(nullptr);
    std::vector<std::uint16_t> percents(cards.size());
    for (;;) {
        if (util::util_interrupted) {
            std::fputs(
                "\nPlease wait for reprogram to finish, otherwise your device may get into a bad "
                "state.\n",
                stdout);
            util::util_interrupted = 0;
        }
        bool all_done = true;
        for (std::size_t i = 0; i < cards.size(); ++i) {
            card_slot& c = cards[i];
            if (!c.done) {
                if (kbl_op_is_running(c.update)) {
                    c.progress = kbl_op_get_progress_percent(c.update);
                    all_done = false;
                } else {
                    kbl_op_wait_for_result(c.update, &c.error);
                    if (c.error.code == 0 || c.error.code == 53) c.progress = 100;
                    c.done = true;
                }
            }
            percents[i] = c.progress;
        }
        if (cards.size() == 1)
            util::util_show_progress("Updating", cards[0].progress);
        else
            util::util_show_progress_multi("Updating", names.data(), percents.data());
        if (all_done) break;
        util::util_usleep(200000);
    }
    std::fputs("\n", stdout);
}

int update_mode(const update_settings& s) {
    print_warning_header(s);
    std::vector<card_slot> cards = collect_cards(s);
    SetConsoleCtrlHandler(util::util_console_ctrl_handler, TRUE);
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
    for (card_slot& c : cards)
        if (!c.done && !prepare(c, s)) c.done = true;
    for (card_slot& c : cards)
        if (!c.done) kbl_op_start(c.update, nullptr);
    int exit_status = 0;
    if (cards.empty()) {
        // No card to update is a failure also when progress is not shown.
        std::fputs("Error: No veltra devices found.\n", stderr);
        exit_status = 3;
    } else if (!s.quiet_progress) {
        show_progress(cards);
    }
    run_flags flags;
    for (card_slot& c : cards) {
        if (!c.done) {
            kbl_op_wait_for_result(c.update, &c.error);
            c.done = true;
        }
        exit_status = report_card(c, s, flags, exit_status);
    }
    for (card_slot& c : cards) {
        if (c.update && kbl_destroy(&c.update, &c.error) != 0)
            std::fprintf(stderr, "Warning: failed to destroy update handle for device '%s'. %s",
                         c.name.c_str(), c.error.message);
        kbl_destroy(&c.device, nullptr);
    }
    kbl_fini();
    if (flags.retry_needed)
        std::fputs("\nPlease retry failed updates before rebooting.\n", stdout);
    else if (flags.reboot_needed)
        std::fputs("\nPlease reboot this machine to activate new firmware.\n", stdout);
    return exit_status;
}

}  // namespace
}  // namespace qvo::update_tool

int main(int argc, char** argv) {
    using namespace qvo::update_tool;
    qvo::util::take_program_name(argv);
    if (!qvo::util::util_check_driver_verifier()) return 9;
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const std::uint64_t started = kbl_init(kbl::default_access_code, nullptr);
    if (started == 27) {
        std::fputs(
            "The driver must be loaded and the device must be detached in order to update its "
            "firmware\n",
            stdout);
        kbl_fini();
        return 1;
    }
    if (started != 0) {
        qvo::util::util_report_driver_mismatch(qvo::util::program_name());
        kbl_fini();
        return 10;
    }
    update_settings s;
    parse_result parsed = parse_command_line(argc, argv, s);
    if (!parsed.run) {
        kbl_fini();
        return parsed.status;
    }
    if (qvo::util::util_check_elevation(qvo::util::program_name()) != 0) return 4;
    parsed = check_operands(argc, argv, s);
    if (!parsed.run) {
        kbl_fini();
        return parsed.status;
    }
    if (s.list) {
        const int status = list_mode(s);
        kbl_fini();
        return status;
    }
    if (s.clear_lock) {
        if (s.devices.empty()) {
            std::fputs(
                "Error: you must specify a device (using -d) when using -c to clear locks.\n",
                stderr);
            kbl_fini();
            return 2;
        }
        const int status = clear_lock_mode(s);
        kbl_fini();
        return status;
    }
    return update_mode(s);
}
