// A card's first start under the driver host: a card whose media were never
// written (no LEB map and no erase-block header anywhere) is formatted with
// its defaults and attached, so a new simulated card comes up as a disk.
//
// Thread safety: runs on the host's thread after the cards started.
#pragma once

#include <string>
#include <vector>

namespace qvo::driver_host {

struct first_start_result {
    std::string card;  // the device name ("zdv0")
    bool formatted = false;
    int error = 0;  // of the format or the attach that followed it
};

// Formats and attaches every blank started card.
std::vector<first_start_result> format_blank_cards();

// The exposed disks' names, in card order.
std::vector<std::string> exposed_disk_names();

}  // namespace qvo::driver_host
