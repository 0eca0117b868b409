#include "platform/card/media_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/places/places.h"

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

media_claim::media_claim(const card_description& description)
{
    const auto folder = media_folder(description);
    if (description.media_folder.empty() && qvo::platform::ensure_private_dir(folder.parent_path()))
        return;
    if (qvo::platform::ensure_private_dir(folder))
        return;
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return;
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK)
        throw std::runtime_error("media folder " + folder.string() + " is in use by another card");
}

media_claim::~media_claim()
{
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace qvo::card
