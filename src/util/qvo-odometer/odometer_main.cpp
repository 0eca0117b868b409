// qvo-odometer: reads one device's usage counters (the odometer) from the
// driver and writes them, with the host, the time, the software version and
// the board's name and serial number, as JSON to standard output or a file.
// A file is written whole or not at all.
#include <json/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include "kbl/control_device.h"
#include "kbl/error_table.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "kbl/record.h"
#include "util/common/util_console.h"
#include "util/common/util_options.h"
#include "util/common/util_output_file.h"
#include "util/common/util_program.h"

namespace {

using namespace qvo::util;

const util_long_option long_options[] = {
    {"version", qvo::no_argument, nullptr, 'v'},
    {"help", qvo::no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

int usage(std::FILE* stream, int status) {
    std::fprintf(stream, "Veltrano %s utility (v%s)\n", program_name(), version_text());
    std::fflush(stream);
    print_notice();
    std::fputs("  Retrieve odometer.\n", stream);
    std::fprintf(stream, "usage: %s [<options>] <device-node> [odometer-file]\n", program_name());
    std::fputs(
        "  By default, retrieve the specified <device-node>'s values (JSON-formatted to stdout or "
        "odometer-file).\n"
        "  Options:\n"
        "   -v, --version         Print version information\n"
        "   -h, --help            Print the help menu\n",
        stream);
    std::fflush(stream);
    return status;
}

// A failure that ends the run, carrying the failing call's record.
struct run_error {
    qvo_error error;
};

const char* const counter_names[8] = {"origin_timestamp_secs",
                                      "update_timestamp_secs",
                                      "lifetime_physical_bytes_written",
                                      "lifetime_logical_bytes_written",
                                      "lifetime_physical_bytes_read",
                                      "lifetime_logical_bytes_read",
                                      "attach_secs",
                                      "first_use_timestamp_secs"};

// The device's value when it has one, else the board's, else "unknown".
std::string identity(kbl_handle* device, kbl_handle* board, bool (*has)(kbl_handle*, qvo_error*),
                     const char* (*read)(kbl_handle*, qvo_error*)) {
    if (has(device, nullptr)) return read(device, nullptr);
    if (board && has(board, nullptr)) return read(board, nullptr);
    return "unknown";
}

// The open device and its board for the length of a run.
struct open_device {
    kbl_handle* device = nullptr;
    kbl_handle* board = nullptr;
    ~open_device() {
        kbl_destroy(&board, nullptr);
        kbl_destroy(&device, nullptr);
    }
};

void open(const char* name, open_device* d, std::int32_t* raw) {
    qvo_error e{};
    // The library's own access code (a setting) unlocks what the counters need.
    kbl::load_access_code_setting();
    if (const std::uint64_t code = kbl_init(kbl::library_access_code(), &e); code != 0) {
        if (code == 27)
            std::fputs("Error: Veltrano driver not loaded.\n", stderr);
        else
            std::fprintf(stderr, "Error: Unable to open sdk. %s\n", e.message);
        throw run_error{e};
    }
    std::uint32_t handle = 0;
    if (kbl_nmx_create_by_name(name, &d->device, &e) != 0 || kbl_open(d->device, &e) != 0 ||
        kbl_nmx_get_raw_handle(d->device, &handle, &e) != 0) {
        std::fprintf(stderr, "Error: Unable to open %s: %s\n", name, e.message);
        throw run_error{e};
    }
    *raw = static_cast<std::int32_t>(handle);
    if (kbl_adapter_create(d->device, &d->board, nullptr) != 0 || kbl_open(d->board, nullptr) != 0)
        kbl_destroy(&d->board, nullptr);
}

Json::Value document(const char* name, open_device& d, std::int32_t raw) {
    Json::Value root(Json::objectValue);
    char host[64] = {};
    root["host_name"] = gethostname(host, sizeof host - 1) == 0 ? host : "unknown";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S (UTC)", &utc);
    root["time_epoc"] = static_cast<Json::UInt>(static_cast<std::uint32_t>(now));
    root["time"] = when;
    root["veltra_version_string"] = version_text();
    root["board_name"] = identity(d.device, d.board, kbl_has_board_name, kbl_board_name);
    root["qvo_serial_number"] =
        identity(d.device, d.board, kbl_has_qvo_serial_number, kbl_qvo_serial_number);

    std::uint8_t record[64] = {};
    if (kbl::device_ioctl(raw, kbl::req::get_nv_record, record) < 0) {
        qvo_error e{};
        kbl::set_error(errno == ENOMEM ? kbl::err_no_memory : kbl::err_internal, &e);
        std::fprintf(stderr, "Error: Unable to retrieve odometer data from %s\n", name);
        throw run_error{e};
    }
    Json::Value odometer(Json::objectValue);
    for (int i = 0; i < 8; ++i)
        odometer[counter_names[i]] =
            static_cast<Json::UInt64>(kbl::get<std::uint64_t>(record, 8u * i));
    root["odometer"] = odometer;
    return root;
}

std::string styled(const Json::Value& root) {
    std::ostringstream text;
    Json::StyledStreamWriter(" ").write(text, root);
    std::string out = text.str();
    if (out.empty() || out.front() != '\n') out.insert(out.begin(), '\n');
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    take_program_name(argv);
    const int c = util_getopt_long(argc, argv, "vh", long_options);
    if (c == 'h') return usage(stdout, 0);
    if (c == 'v') {
        std::printf("%s\n", version_text());
        return 0;
    }
    if (c != -1) {
        std::fprintf(stderr, "Invalid option %c\n", c);
        return usage(stderr, 2);
    }
    const int operands = argc - qvo::optind;
    if (operands < 1 || operands > 2) {
        std::fputs("Error: Wrong number of arguments.\n\n", stderr);
        return usage(stderr, 2);
    }
    const char* name = argv[qvo::optind];
    util_output_file file;
    if (operands == 2 && !file.open(argv[qvo::optind + 1])) {
        std::fprintf(stderr, "Error: Cannot save to file '%s'.\n", argv[qvo::optind + 1]);
        return 1;
    }
    int status = 0;
    try {
        open_device d;
        std::int32_t raw = -1;
        open(name, &d, &raw);
        const std::string text = styled(document(name, d, raw));
        std::FILE* out = operands == 2 ? file.stream() : stdout;
        std::fputs(text.c_str(), out);
        qvo_error e{};
        if (kbl_close(d.device, &e) != 0)
            std::fprintf(stderr, "Warning: Failed to close %s: %s\n", name, e.message);
    } catch (const run_error& failure) {
        std::fprintf(stderr, "Error: exception - %s\n", failure.error.message);
        status = util_exit_status(failure.error.code);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Error: exception - %s\n", failure.what());
        status = 1;
    }
    kbl_fini();
    if (status == 0 && operands == 2 && !file.commit()) {
        std::fprintf(stderr, "Error: Cannot save to file '%s'.\n", argv[qvo::optind + 1]);
        status = 1;
    }
    return status;
}
