// The temporary output file and its rename.
#include "util/common/util_output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qvo::util {

util_output_file::~util_output_file() {
    if (stream_) std::fclose(stream_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool util_output_file::open(const std::string& path) {
    path_ = path;
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    temporary_ = name.data();
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    return true;
}

bool util_output_file::commit() {
    if (!stream_) return false;
    // The finished file gets the usual rights of a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int flushed = std::fflush(stream_);
    const bool written = flushed == 0 && ::fchmod(::fileno(stream_), 0666 & ~mask) == 0;
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (!written || closed != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        errno = err;
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace qvo::util
