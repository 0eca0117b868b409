// The administrator-password prompt of the configuration run: keys read
// from the console without echo (from the standard input as it comes when
// there is no terminal) up to Enter, or 1,023 characters at most.
#pragma once

#include <string>

#include "util/qvo-msrv/bootstrap_config/config_bootstrap_data.h"

namespace qvo {

// Writes `prompt` ("Password: " when null) and reads one password. Keys
// below 32 other than backspace are ignored. The caller wipes the result.
std::string read_console_password(const char* prompt);

// Prompts twice for the new administrator password and writes it into the
// record's admin_password. False (logged) when it is shorter than 8
// characters or the two differ; the texts read are wiped either way.
bool update_bootstrap_data_password(const config_bootstrap_data* data);

}  // namespace qvo
