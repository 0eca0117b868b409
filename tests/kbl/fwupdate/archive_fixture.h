// Archives for the tests: built at test time by tools/qfw_build.py from the
// checked-in description archive.json, whole or with a named corruption.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace kbl::test {

class archive_fixture {
public:
    archive_fixture();
    // Builds the archive (with `corruption` when not empty) and returns its
    // path; the images go to images() as files.
    std::filesystem::path build(const std::string& corruption = "");
    std::filesystem::path images() const { return dir_.path() / "images"; }
    std::filesystem::path dir() const { return dir_.path(); }

private:
    qvo::test::temp_dir dir_;
};

}  // namespace kbl::test
