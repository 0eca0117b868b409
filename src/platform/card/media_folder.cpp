#include "platform/card/media_folder.h"

#include "platform/win32/places.h"

namespace qvo::card {

std::filesystem::path media_folder(const card_description& d)
{
    if (!d.media_folder.empty())
        return d.media_folder;
    std::string name;
    for (char c : d.board_serial) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                     c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (name.empty() || name == "." || name == "..")
        name = "card";
    return qvo::platform::state_dir() / "cards" / name;
}

}  // namespace qvo::card
