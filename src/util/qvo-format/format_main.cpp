// qvo-format: low-level formats the named devices together, after showing
// the block device each will become and asking about anything unusual.
#include <cstdio>
#include <cstring>
#include <vector>

#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "util/common/util_batch.h"
#include "util/common/util_checks.h"
#include "util/common/util_console.h"
#include "util/common/util_driver.h"
#include "util/common/util_program.h"
#include "util/qvo-format/format_settings.h"

namespace qvo::format_tool {
namespace {

using device_slot = util::batch_device;

// Only Ctrl-C is caught; Ctrl-Break and closing the console keep their default.
BOOL on_console_event(DWORD type) {
    if (type != CTRL_C_EVENT) return FALSE;
    util::util_interrupted = 1;
    return TRUE;
}

// Makes the device's handles and sets every property; false with the error
// in the slot's record.
bool configure(device_slot& d, const run_settings& s) {
    qvo_error* e = &d.error;
    if (kbl_nmx_create_by_name(d.name, &d.device, e) ||
        kbl_nmx_format_create(d.device, &d.operation, e))
        return false;
    std::uint64_t mode = 10;  // default size; 11 overformat, 12 sparse
    if (s.overformat) {
        mode = 11;
    } else if (s.sparse) {
        if (s.sparse_size_given) {
            const std::uint64_t code =
                s.sparse_is_percent
                    ? kbl_nmx_format_set_sparse_size_pct(
                          d.operation, static_cast<std::uint8_t>(s.sparse_percent), e)
                    : kbl_nmx_format_set_sparse_size_sectors(d.operation, s.sparse_sectors, e);
            if (code) return false;
        }
        mode = 12;
    }
    if (kbl_nmx_format_set_size_mode(d.operation, mode, e)) return false;
    if (s.size_given) {
        const std::uint64_t code =
            s.size_is_percent ? kbl_nmx_format_set_size_pct(
                                    d.operation, static_cast<std::uint8_t>(s.size_percent), e)
                              : kbl_nmx_format_set_size_bytes(d.operation, s.size_bytes, e);
        if (code) return false;
    }
    if (s.sector_size_bytes && kbl_nmx_format_set_sector_size_bytes(
                                   d.operation, static_cast<std::uint32_t>(s.sector_size_bytes), e))
        return false;
    if (s.force && kbl_nmx_format_set_force(d.operation, 1, e)) return false;
    return kbl_nmx_format_set_eb_index_type(d.operation, s.eb_index_type, e) == 0 &&
           kbl_nmx_format_set_ptrim_available(d.operation, s.persistent_trim, e) == 0 &&
           kbl_nmx_format_set_atomic_writes_available(d.operation, s.atomic_writes, e) == 0 &&
           kbl_nmx_format_validate(d.operation, e) == 0;
}

void describe(device_slot& d, const run_settings& s) {
    const std::uint64_t size = kbl_nmx_format_size_bytes(d.operation, &d.error);
    std::printf("\n%s: Creating block device.\n", d.name);
    std::printf("  Block device of size %.2fGBytes (%.2fGiBytes).\n",
                static_cast<double>(static_cast<float>(size) / 1e9f),
                static_cast<double>(static_cast<float>(size) / 1073741824.0f));
    if (s.sector_size_bytes)
        std::printf("  Using block (sector) size of %u bytes.\n",
                    static_cast<unsigned>(s.sector_size_bytes));
    else
        std::printf("  Using default block (sector) size of %u bytes.\n",
                    kbl_nmx_format_sector_size_bytes(d.operation, &d.error));
}

bool low_reserve(device_slot& d, float* reserve) {
    if (!kbl_nmx_format_has_resulting_reserve_space(d.operation, nullptr) ||
        !kbl_has_reserve_warning_threshold_percent(d.device, nullptr))
        return false;
    *reserve = kbl_nmx_format_resulting_reserve_space(d.operation, nullptr);
    return *reserve > 0 && kbl_reserve_warning_threshold_percent(d.device, nullptr) > *reserve;
}

// The per-device notes and questions; false when the administrator declined.
bool accept(device_slot& d, const run_settings& s, bool& nv_scan_skipped_any) {
    if (s.assume_yes) return true;
    const auto gb = [](std::uint64_t bytes) {
        return static_cast<double>(static_cast<float>(bytes) / 1e9f);
    };
    float reserve = 0;
    if (low_reserve(d, &reserve)) {
        std::printf("\nWARNING %s: Formatting with these settings will result in a low reserve\n",
                    d.name);
        std::printf("   space of %.2f%% and produce warnings during drive operation.  A smaller\n",
                    static_cast<double>(reserve));
        std::fputs("   format size or larger sector size is recommended to correct this issue.\n",
                   stdout);
        if (!util::util_confirm(nullptr, nullptr)) return false;
    }
    const std::uint64_t size = kbl_nmx_format_size_bytes(d.operation, nullptr);
    const std::uint64_t max = kbl_nmx_format_max_size_bytes(d.operation, nullptr);
    if (s.sparse && !s.overformat) {
        std::printf(
            "\nNote %s: Format size specified is greater than the physical device capacity.\n",
            d.name);
        std::fputs(
            "  This option provides a large sector address range for special file systems.\n",
            stdout);
        std::printf("  Formatting to %.3f GBytes. Maximum formattable size is %.3f GBytes.\n",
                    gb(size), gb(max));
        if (!util::util_confirm(nullptr, nullptr)) return false;
    }
    if (s.overformat) {
        std::printf("\nNote %s: Formatting to greater than default capacity.\n", d.name);
        std::fputs(
            "  This option provides increased capacity but can lead to lower write speeds and\n"
            "    reduced wearout resistance. Recommended only when reads are the main operation.\n",
            stdout);
        std::printf("  Formatting to %.3f GBytes. Maximum device capacity is %.3f GBytes.\n",
                    gb(size), gb(max));
        if (!util::util_confirm(nullptr, nullptr)) return false;
    }
    nv_scan_skipped_any = kbl_nv_data_scan_skipped(d.device, nullptr) != 0 || nv_scan_skipped_any;
    return true;
}

bool final_warnings(bool nv_scan_skipped_any) {
    std::fputs("\nWARNING: Formatting will destroy any existing data on the device!\n", stdout);
    if (!util::util_confirm(nullptr, nullptr)) return false;
    if (!nv_scan_skipped_any) return true;
    std::fputs(
        "\nWARNING: NV data scan was skipped during driver load.\n"
        "         Formatting now will erase NV data and void the warranty!\n",
        stdout);
    return util::util_confirm(nullptr, nullptr);
}

// Formats run to the end whatever the administrator presses: say so.
void note_interrupt() {
    if (!util::util_interrupted) return;
    std::fputs("\nPlease wait for device format to finish.\n", stdout);
    util::util_interrupted = 0;
}

int report(device_slot& d, const run_settings& s, int exit_status) {
    const std::uint64_t code = d.error.code;
    if (code == 0 || code == 26) {
        if (!s.quiet) std::printf(" %s - format successful.\n", d.name);
        return exit_status;
    }
    if (code == 1 || code == 2)
        std::fprintf(stderr, "\nError: Could not find device '%s'.\n", d.name);
    else if (code == 3)
        std::fprintf(stderr, "\nError: Unable to open '%s'. Permission denied.\n", d.name);
    else if (code == 24)
        std::fprintf(stderr, "\nError: Format on '%s' requires the device to be detached.\n",
                     d.name);
    else
        std::fprintf(stderr,
                     "\nError: Device '%s' had an error while formatting: %s\nThe qvo-sure-erase "
                     "utility may help "
                     "recover from some format errors.\n",
                     d.name, d.error.message);
    std::fputs(
        "\nAdditional details about the error may be found in system logs. Please see "
        "documentation or "
        "contact support for further assistance.\n",
        stderr);
    return util::util_exit_status(code);
}

// Prepares, asks, formats and reports; the exit status.
int format_devices(std::vector<device_slot>& slots, const run_settings& s) {
    int exit_status = 0;
    bool nv_scan_skipped_any = false;
    for (device_slot& d : slots) {
        if (!configure(d, s)) {
            if (!s.quiet)
                std::fprintf(stderr, "\n%s: Error detected. %s\n", d.name, d.error.message);
            exit_status = util::util_exit_status(d.error.code);
            d.done = true;
            continue;
        }
        if (!s.quiet) describe(d, s);
        if (!accept(d, s, nv_scan_skipped_any)) return 0;
    }
    bool any = false;
    for (const device_slot& d : slots) any = any || !d.done;
    if (!any) return exit_status;
    if (!s.assume_yes && !final_warnings(nv_scan_skipped_any)) {
        std::fputs("Aborted.\n", stdout);
        return 9;
    }
    if (!s.quiet)
        std::fputs(
            "\nWARNING: Do not interrupt the formatting! If interrupted, the qvo-sure-erase "
            "utility may help "
            "recover from format errors. Please see documentation or contact support.\n\n",
            stdout);
    std::fflush(stdout);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
    util::batch_start(slots);
    if (!s.quiet_progress) util::batch_show_progress(slots, "Formatting", note_interrupt);
    util::batch_wait(slots);
    for (device_slot& d : slots) exit_status = report(d, s, exit_status);
    return exit_status;
}

}  // namespace
}  // namespace qvo::format_tool

int main(int argc, char** argv) {
    using namespace qvo::format_tool;
    run_settings s;
    const parse_result parsed = parse_command_line(argc, argv, s);
    if (!parsed.run) return parsed.status;
    if (qvo::util::util_check_elevation(qvo::util::program_name()) != 0) return 4;
    // The library's access code (a setting) lets the NV-data scan state be read.
    kbl::load_access_code_setting();
    int exit_status =
        qvo::util::util_start_library(kbl::library_access_code(), qvo::util::program_name());
    std::vector<device_slot> slots(s.devices.size());
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].name = s.devices[i].c_str();
    if (exit_status == 0) exit_status = format_devices(slots, s);
    for (device_slot& d : slots) {
        if (d.operation && kbl_destroy(&d.operation, &d.error) != 0)
            std::fprintf(stderr, "Warning: failed to destroy format handle for device '%s'. %s",
                         d.name, d.error.message);
        kbl_destroy(&d.device, nullptr);
    }
    kbl_fini();
    return exit_status;
}
