#include "lib/qvo_mgmt/utility/fsys.h"

#include <sstream>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/utility/archiver.h"

namespace fs = std::filesystem;

namespace qvo::fsys {

namespace {

void log_error(const log4cxx::LoggerPtr& logger, const std::string& message) {
    LOG4CXX_ERROR(logger, message);
    report_to_event_log(logger, message, event_level_error, event_id_error);
}

}  // namespace

std::string quoted(const fs::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '&') out += '&';
        out += c;
    }
    return out + "\"";
}

bool copy_tree(const log4cxx::LoggerPtr& logger, const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(target, ec)) {
        fs::create_directory(target, ec);
        if (ec) {
            log_error(logger, "Cannot create target directory " + target.string() +
                                  " within stage directory: " + ec.message());
            return false;
        }
    }
    fs::directory_iterator it(source, ec);
    if (ec) return true;  // nothing to list: the target stands empty
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            log_error(logger,
                      "Error iterating directory: " + quoted(source) + ", error: " + ec.message());
            break;
        }
        const fs::path entry = it->path();
        const fs::path destination = target / entry.filename();
        std::error_code type_ec;
        if (fs::is_directory(fs::symlink_status(entry, type_ec))) {
            if (!copy_tree(logger, entry, destination)) return false;
            continue;
        }
        std::error_code copy_ec;
        fs::copy_file(entry, destination, fs::copy_options::none, copy_ec);
        if (copy_ec) {
            log_error(logger, "Failed to copy file system entity (" + entry.string() +
                                  "): " + copy_ec.message());
            return false;
        }
    }
    return true;
}

bool archive_tree(const log4cxx::LoggerPtr& logger, const fs::path& source,
                  const fs::path& archive) {
    try {
        archiver writer(archive);
        writer.add_tree(source, "");
    } catch (const archiver::ioerror& e) {
        log_error(logger, std::string("Archive creation failed: ") + e.what());
        return false;
    }
    return true;
}

bool delete_file_if_exists(const log4cxx::LoggerPtr& logger, const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return true;
    LOG4CXX_DEBUG(logger, "Deleting file " << quoted(path) << " ...");
    const bool removed = fs::remove(path, ec);
    if (ec) {
        log_error(logger, "Error deleting file: " + ec.message());
        return false;
    }
    return removed;
}

}  // namespace qvo::fsys
