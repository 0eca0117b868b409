#include "util/qvo-msrv/msrv_jobs.h"

#include <log4cxx/basicconfigurator.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "lib/qvo_mgmt/app/app_logging.h"
#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/db_upgrade/db_upgrade.h"
#include "lib/qvo_mgmt_server/remote/msrv_url.h"
#include "lib/qvo_mgmt_server/repository/global_repository_mgr.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"

namespace qvo {

namespace {

void silence_logging() {
    log4cxx::BasicConfigurator::configure();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    suppress_logging = true;
}

// The published values of the server's URL key; false when it is missing.
bool open_url_key(HKEY& key) {
    const auto name = qvo::win32::to_wide("Software\\" + msrv_url::maker_name() + "\\qvomsrv");
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
}

const char* const banner_begin = "<!-- begin login banner -->";
const char* const banner_end = "<!-- end login banner -->";

// Copies `page` to `out` with the banner text between the page's markers;
// the page's own text between them is replaced.
void insert_login_banner(std::istream& banner, std::istream& page, std::ostream& out) {
    std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    const std::string insert((std::istreambuf_iterator<char>(banner)),
                             std::istreambuf_iterator<char>());
    const auto b = text.find(banner_begin);
    const auto e = b == std::string::npos ? std::string::npos : text.find(banner_end, b);
    if (b == std::string::npos || e == std::string::npos) {
        out << text;
        return;
    }
    // The banner is shown as text: markup in it is escaped.
    std::string escaped;
    for (char c : insert) {
        switch (c) {
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '&': escaped += "&amp;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    out << text.substr(0, b + std::string(banner_begin).size()) << escaped << text.substr(e);
}

}  // namespace

int print_url_job() {
    silence_logging();
    HKEY key = nullptr;
    std::string url;
    if (open_url_key(key)) {
        char buffer[2084] = {};
        DWORD size = sizeof buffer - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key, "url", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) ==
            ERROR_SUCCESS)
            url = buffer;
        RegCloseKey(key);
    }
    std::cout << url << std::endl;
    return 0;
}

int list_urls_job() {
    silence_logging();
    HKEY key = nullptr;
    if (!open_url_key(key)) return 0;
    DWORD size = 0, type = 0;
    if (RegQueryValueExW(key, qvo::win32::to_wide("all_urls").c_str(), nullptr, &type, nullptr,
                         &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        std::u16string data(size / sizeof(char16_t) + 1, u'\0');
        RegQueryValueExW(key, qvo::win32::to_wide("all_urls").c_str(), nullptr, &type,
                         reinterpret_cast<LPBYTE>(data.data()), &size);
        std::size_t pos = 0;
        while (pos < data.size()) {
            const auto end = data.find(u'\0', pos);
            if (end == pos || end == std::u16string::npos) break;
            std::cout << qvo::win32::to_narrow(data.substr(pos, end - pos)) << "\n";
            pos = end + 1;
        }
    }
    RegCloseKey(key);
    return 0;
}

int dump_alert_rules_job(const msrv_run_options& options) {
    if (options.alert_rules_format != "confluence-page") {
        std::cout << "Unsupported dump_alert_rules format: " << options.alert_rules_format << "\n";
        return 0;
    }
    std::cerr << "The built-in alert rules are not part of this build.\n";
    return 1;
}

int login_banner_job(const msrv_run_options& options, const settings_dir_helpers& dirs) {
    std::error_code ec;
    if (!std::filesystem::exists(options.login_banner_file, ec)) {
        std::cerr << "Login banner file '" << options.login_banner_file << "' does not exist.\n";
        return 3;
    }
    try {
        const auto page = dirs.static_data_dir() / "html" / "index.html";
        std::ifstream banner(options.login_banner_file, std::ios::binary);
        std::ifstream in(page, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + page.string());
        // The scratch file lies beside the page, so the final rename replaces
        // it in one step and nothing is left behind.
        std::random_device rd;
        const auto scratch = page.parent_path() / (".banner-" + std::to_string(rd()) + ".tmp");
        {
            std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error("cannot write " + scratch.string());
            insert_login_banner(banner, in, out);
            if (!out) throw std::runtime_error("cannot write " + scratch.string());
        }
        std::filesystem::rename(scratch, page);
    } catch (const std::exception& e) {
        std::cerr << "Updating login banner failed: " << e.what() << "\n";
        return 4;
    } catch (...) {
        std::cerr << "Unknown error when updating login banner.\n";
        return 4;
    }
    return 0;
}

int dump_history_job(const msrv_run_options& options) {
    silence_logging();
    const auto& spec = options.dump_history_spec;
    const auto colon = spec.find(':');
    if (colon == std::string::npos || spec.find(':', colon + 1) != std::string::npos ||
        spec.substr(0, colon).empty() || spec.substr(0, colon) == "NONE") {
        std::cerr << "-D requires an argument in the form <obj_type>:<obj_uuid>\n";
        return -1;
    }
    std::cerr << "The attribute history is not part of this build.\n";
    return 1;
}

int create_db_job(const std::shared_ptr<settings_dir_helpers>& dirs) {
    // The upgrade of an earlier release's data logs to the log file; what it
    // failed on is for the operator to read there.
    setup_logging(dirs->static_data_dir() / "logcfg" / "logcfg_nmx.properties", dirs, "qvo-msrv",
                  false, log_level_from_file);
    const auto& runtime = dirs->runtime_data_dir();
    if (db_upgrade::is_needed(runtime) && !db_upgrade::run_upgrade(runtime)) return -1;
    silence_logging();
    global_repository_mgr mgr;
    const bool ok = mgr.initialize(runtime);
    mgr.shutdown();
    return ok ? 0 : -1;
}

int sim_history_job() {
    std::cerr << "The simulated history is not part of this build.\n";
    return 1;
}

}  // namespace qvo
