// The common interface of the server's stores: each can copy itself into a
// backup (an empty folder means the store's own <name>.backup beside it).
#pragma once

#include <filesystem>

namespace qvo {

class repository {
public:
    virtual ~repository() = default;
    virtual bool backup(const std::filesystem::path& destination_dir) = 0;
};

}  // namespace qvo
