// qvo-update-tarvex's per-card result lines and the texts of the updated and
// failed components.
#pragma once

#include <string>

#include "kbl/kbl.h"
#include "util/qvo-update-tarvex/update_options.h"

namespace qvo::update_tool {

struct card_slot {
    std::string name;
    kbl_handle* device = nullptr;
    kbl_handle* update = nullptr;
    qvo_error error{};
    bool done = false;
    std::uint16_t progress = 0;
};

struct run_flags {
    bool reboot_needed = false;
    bool retry_needed = false;
};

// "  Updated CONTROLLER from 8.7.40 to 8.7.52" and its shorter forms.
std::string update_describe_component(kbl_handle* update, std::uint32_t component);
// The updated (result 1, lines joined by "\n") or failed (result 2, names
// joined by ", ") components.
std::string update_describe_results(kbl_handle* update, bool failed);

// Prints one card's result from its record's code; the new exit status.
int report_card(card_slot& card, const update_settings& s, run_flags& flags, int exit_status);

}  // namespace qvo::update_tool
