#include "lib/qvo_mgmt/utility/archiver.h"

#include <bzlib.h>
#include <fcntl.h>
#include <libtar.h>
#include <log4cxx/logger.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/qvo_logger/event_log_report.h"

namespace qvo {

namespace {

// libtar carries its stream as an int, too narrow for a stream pointer, so
// open streams are kept in a table and the handle is the slot number.
std::mutex streams_lock;
std::vector<BZFILE*> streams;

int keep_stream(BZFILE* stream) {
    std::lock_guard<std::mutex> guard(streams_lock);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i] == nullptr) {
            streams[i] = stream;
            return static_cast<int>(i);
        }
    }
    streams.push_back(stream);
    return static_cast<int>(streams.size() - 1);
}

BZFILE* stream_of(int handle) {
    std::lock_guard<std::mutex> guard(streams_lock);
    if (handle < 0 || static_cast<std::size_t>(handle) >= streams.size()) return nullptr;
    return streams[static_cast<std::size_t>(handle)];
}

int bz_close(int handle) {
    BZFILE* stream = nullptr;
    {
        std::lock_guard<std::mutex> guard(streams_lock);
        if (handle < 0 || static_cast<std::size_t>(handle) >= streams.size()) return -1;
        std::swap(stream, streams[static_cast<std::size_t>(handle)]);
    }
    if (!stream) return -1;
    BZ2_bzclose(stream);
    return 0;
}

ssize_t bz_read(int handle, void* buffer, size_t size) {
    BZFILE* stream = stream_of(handle);
    if (!stream) return -1;
    const int n = BZ2_bzread(stream, buffer, static_cast<int>(size));
    return n < 0 ? -1 : n;
}

ssize_t bz_write(int handle, const void* buffer, size_t size) {
    BZFILE* stream = stream_of(handle);
    if (!stream) return -1;
    const int n = BZ2_bzwrite(stream, const_cast<void*>(buffer), static_cast<int>(size));
    return n < 0 ? -1 : n;
}

tartype_t archive_stream_functions = {
    reinterpret_cast<openfunc_t>(&compression::BZ2_bzopen_frontend),
    &bz_close,
    &bz_read,
    &bz_write,
};

void log_error(const char* logger_name, const std::string& message) {
    const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(logger_name);
    LOG4CXX_ERROR(logger, message);
    report_to_event_log(logger, message, event_level_error, event_id_error);
}

}  // namespace

int compression::BZ2_bzopen_frontend(const char* path, int flags, ...) {
    const char* mode = nullptr;
    switch (flags & 3) {
        case O_RDONLY: mode = "rb"; break;
        case O_WRONLY: mode = "wb"; break;
        default: errno = EINVAL; return -1;
    }
    BZFILE* stream = BZ2_bzopen(path, mode);
    if (!stream) {
        errno = ENOMEM;
        log_error("compression",
                  std::string("Failed to open file ") + path + ": " + std::strerror(ENOMEM));
        return -1;
    }
    return keep_stream(stream);
}

archiver::archiver(const std::filesystem::path& archive_path) : archive_path_(archive_path) {
    std::string name = archive_path.string();
    if (tar_open(&tar_, name.data(), &archive_stream_functions, O_WRONLY | O_CREAT, 0644, 0) != 0) {
        tar_ = nullptr;
        throw ioerror("Failed to initialize tar file " + name + ": " + std::strerror(errno));
    }
}

void archiver::add_tree(const std::filesystem::path& folder, const std::string& prefix) {
    std::string real = folder.string();
    std::string save = prefix;
    if (tar_append_tree(tar_, real.data(), save.data()) != 0)
        throw ioerror("Write failed for archive on " + real + ": " + std::strerror(errno));
}

archiver::~archiver() {
    if (!tar_) return;
    if (tar_append_eof(tar_) != 0)
        log_error("archiver",
                  std::string("Failed to append eof to archive: ") + std::strerror(errno));
    if (tar_close(tar_) != 0)
        log_error("archiver",
                  std::string("Failed to properly close archive: ") + std::strerror(errno));
}

}  // namespace qvo

#if defined(__SANITIZE_ADDRESS__)
// The packaged libtar loses a few bytes of its own in every tree walk and in
// a failed open; they are not this program's to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libtar.so\n";
}
#endif
