// What the fuzz targets share: a private scratch folder for the process (the
// state and device folders point into it, as in the tests) and writing an
// input to a file there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qvo::fuzz {

// The process's scratch folder, made on first use and removed at exit;
// QVO_STATE_DIR and QVO_DEV_DIR are set to folders inside it.
const std::filesystem::path& scratch_dir();

// Writes `size` bytes to `file`, replacing it; aborts when it cannot, since a
// target that silently fuzzes nothing finds nothing.
void write_input(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size);

}  // namespace qvo::fuzz
