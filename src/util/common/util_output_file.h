// An output file written whole or not at all: the text goes to a temporary
// file beside the target, renamed over it only when the program succeeded,
// so a failed run never leaves a half-written or emptied file behind.
#pragma once

#include <cstdio>
#include <string>

namespace qvo::util {

class util_output_file {
public:
    util_output_file() = default;
    util_output_file(const util_output_file&) = delete;
    util_output_file& operator=(const util_output_file&) = delete;
    // Removes the temporary file unless it was committed.
    ~util_output_file();

    // Creates the temporary file for `path` (owner-only until committed):
    // false with errno set when it cannot be made.
    bool open(const std::string& path);
    std::FILE* stream() const { return stream_; }
    // Closes the stream and renames the temporary file over the target:
    // false with errno set when either fails (the temporary file is removed).
    bool commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

}  // namespace qvo::util
