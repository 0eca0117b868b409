#include "util/qvo-msrv/bootstrap_config/console_password.h"

#include <cstdio>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "platform/win32/console_input.h"

namespace qvo {

namespace {

constexpr int key_enter = 13;
constexpr int key_backspace = 8;
constexpr std::size_t min_password_length = 8;

// Keys go here rather than into a growing string, so no copy of a partly
// typed password is left behind in freed memory.
char typed[config_bootstrap_data::text_size];

void wipe(std::string& text) {
    secure_wipe(text.data(), text.size());
    text.clear();
}

}  // namespace

std::string read_console_password(const char* prompt) {
    std::fputs(prompt ? prompt : "Password: ", stdout);
    std::fflush(stdout);
    std::size_t length = 0;
    while (length < sizeof typed - 1) {
        const int key = platform::_getch();
        if (key == key_enter) break;
        if (key == key_backspace) {
            if (length > 0) typed[--length] = '\0';
        } else if (key >= 32) {
            typed[length++] = static_cast<char>(key);
        }
    }
    typed[length] = '\0';
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::string password(typed, length);
    secure_wipe(typed, length);
    return password;
}

bool update_bootstrap_data_password(const config_bootstrap_data* data) {
    auto logger = log4cxx::Logger::getLogger("bootstrap_configurator");
    std::string first = read_console_password("New Password: ");
    if (first.size() < min_password_length) {
        wipe(first);
        report_error(logger, "Admin password must be at least 8 characters");
        return false;
    }
    std::string second = read_console_password("Repeat New Password: ");
    const bool same = first == second;
    if (same) {
        // The record is the caller's own, passed read-only through the run.
        auto* record = const_cast<config_bootstrap_data*>(data);
        config_bootstrap_data::set_text(record->admin_password, first);
    }
    wipe(first);
    wipe(second);
    if (!same) report_error(logger, "Passwords do not match");
    return same;
}

}  // namespace qvo
