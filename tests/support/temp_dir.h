// Temporary folders for tests. Each one is removed with everything in it when
// the owning object goes away.
#pragma once

#include <filesystem>
#include <string>

namespace qvo::test {

class temp_dir {
public:
    // Creates a fresh folder under $TMPDIR (or /tmp) whose name starts with `prefix`.
    explicit temp_dir(const std::string& prefix = "qvo-test");
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Reads a whole file into a string; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// Writes a whole file, replacing what was there.
void write_file(const std::filesystem::path& file, const std::string& contents);

}  // namespace qvo::test
