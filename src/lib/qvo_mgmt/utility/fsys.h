// File-system operations of the management programs. Each logs its own
// failures through the caller's logger (errors also to the event log) and
// reports them by its result.
//
// Stateless; safe on any thread as long as nobody else changes the same
// folders at the same time.
#pragma once

#include <log4cxx/logger.h>

#include <filesystem>

namespace qvo::fsys {

// Copies the folder tree `source` into `target` (made as one folder when
// missing; its parent must exist). A file that exists in the target already
// fails the copy. What was copied before a failure stays.
bool copy_tree(const log4cxx::LoggerPtr& logger, const std::filesystem::path& source,
               const std::filesystem::path& target);

// Packs the tree `source` into the bzip2-compressed tar archive `archive`,
// members named relative to `source`.
bool archive_tree(const log4cxx::LoggerPtr& logger, const std::filesystem::path& source,
                  const std::filesystem::path& archive);

// True when `path` was absent or was removed (a file or an empty folder).
bool delete_file_if_exists(const log4cxx::LoggerPtr& logger, const std::filesystem::path& path);

// The path in quotes with "&" before every quote or "&" inside it.
std::string quoted(const std::filesystem::path& path);

}  // namespace qvo::fsys
