// The archive writer: packs folder trees into a tar archive (POSIX ustar
// headers, written by libtar) compressed with bzip2 (block size 9) while it is
// written, so the file is a ".tar.bz2". The archive is complete once the
// archiver is destroyed (end blocks written, stream finished, file closed).
//
// One thread per archiver; two archivers may write different archives at
// once.
#pragma once

#include <libtar.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qvo {

class archiver {
public:
    struct ioerror : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Creates the archive file; throws ioerror "Failed to initialize tar file
    // <path>: <error text>" when it cannot.
    explicit archiver(const std::filesystem::path& archive_path);
    virtual ~archiver();
    archiver(const archiver&) = delete;
    archiver& operator=(const archiver&) = delete;

    // Appends `folder` and everything below it. Members are named "<prefix>/"
    // plus the path relative to the folder (an empty prefix gives "/", "/a",
    // "/b/", "/b/c"). Throws ioerror "Write failed for archive on <folder>:
    // <error text>".
    void add_tree(const std::filesystem::path& folder, const std::string& prefix = {});

private:
    std::filesystem::path archive_path_;
    TAR* tar_ = nullptr;
};

namespace compression {

// libtar's open function over libbzip2: flags & 3 of 0 reads ("rb"), 1
// writes ("wb"); anything else fails with EINVAL. Returns a stream handle,
// or -1 (ENOMEM, logged) when the stream cannot be opened.
int BZ2_bzopen_frontend(const char* path, int flags, ...);

}  // namespace compression

}  // namespace qvo
