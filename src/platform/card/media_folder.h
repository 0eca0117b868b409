// Where a card keeps its NAND media: the description's media folder, else
// <state folder>/cards/<board serial>, the serial reduced to letters,
// digits, '.', '-' and '_' (anything else becomes '_'), so a card finds its
// own media again after a restart of the host. Two cards never share one:
// the card that finds its folder held by another is refused.
#pragma once

#include <filesystem>

#include "platform/card/card_description.h"

namespace qvo::card {

std::filesystem::path media_folder(const card_description& description);

// A card's hold on its media folder for the card's life: a lock on the
// folder itself, so a second card on the same folder (in this host or in
// another host on the same state folder) is refused instead of writing
// over the first card's media. The default folder's parent `cards/` is
// made owner-only, like the rest of the state folder. A folder that cannot
// be made or opened is not held; the media report their own errors then.
//
// Thread safety: construct and destroy from one thread.
class media_claim {
public:
    // Throws std::runtime_error naming the folder when another card holds it.
    explicit media_claim(const card_description& description);
    ~media_claim();
    media_claim(const media_claim&) = delete;
    media_claim& operator=(const media_claim&) = delete;

private:
    int fd_ = -1;
};

}  // namespace qvo::card
