// Where a card keeps its NAND media: the description's media folder, else
// <state folder>/cards/<board serial>, the serial reduced to letters,
// digits, '.', '-' and '_' (anything else becomes '_'), so a card finds its
// own media again after a restart of the host.
#pragma once

#include <filesystem>

#include "platform/card/card_description.h"

namespace qvo::card {

std::filesystem::path media_folder(const card_description& description);

}  // namespace qvo::card
