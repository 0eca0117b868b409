#include "lib/qvo_mgmt/transfer/file_transfer_svc.h"

#include <fcntl.h>
#include <log4cxx/logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "common/AgentPayload.pb.h"
#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/app/service_base.h"
#include "lib/qvo_mgmt/utility/fsys.h"

namespace fs = std::filesystem;

namespace qvo {

namespace {

std::mutex instance_lock;
std::shared_ptr<file_transfer_svc> the_instance;

log4cxx::LoggerPtr logger() {
    static const log4cxx::LoggerPtr log = log4cxx::Logger::getLogger("file_transfer_svc");
    return log;
}

void report(bool error, const std::string& message) {
    if (error) {
        LOG4CXX_ERROR(logger(), message);
        report_to_event_log(logger(), message, event_level_error, event_id_error);
    } else {
        LOG4CXX_WARN(logger(), message);
        report_to_event_log(logger(), message, event_level_warning, event_id_warning);
    }
}

// Opens a regular file of the folder for reading, never through a link.
int open_regular(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool read_all(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool file_transfer_svc::initialize(std::shared_ptr<file_transfer_svc> service) {
    const fs::path folder = service->folder_;
    {
        std::lock_guard<std::mutex> guard(instance_lock);
        the_instance = std::move(service);
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec))) return true;
    fs::create_directories(folder, ec);
    if (ec) {
        report(true, "Failed to create file transfer directory (" + fsys::quoted(folder) +
                         "). Please assure that this application has write permissions. Error: " +
                         ec.message());
        return false;
    }
    fs::permissions(folder, fs::perms::owner_all, ec);
    return true;
}

std::shared_ptr<file_transfer_svc> file_transfer_svc::instance() {
    std::lock_guard<std::mutex> guard(instance_lock);
    return the_instance;
}

void file_transfer_svc::release_instance() {
    std::lock_guard<std::mutex> guard(instance_lock);
    the_instance.reset();
}

fs::path file_transfer_svc::transfer_path(const std::string& name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    return folder_ / name;
}

bool file_transfer_svc::stream_from_file_to_array(const std::string& name,
                                                  std::shared_ptr<std::uint8_t[]>& data,
                                                  std::uint32_t& size) const {
    const fs::path path = transfer_path(name);
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) {
        report(true, "Failed to find file: " + name);
        return false;
    }
    const int fd = open_regular(path);
    if (fd < 0) {
        report(true, "Permission denied failure for reading in file: " + name);
        return false;
    }
    const off_t length = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    if (length > 0xFFFFFFFFLL) {
        ::close(fd);
        report(true, "File too large for the transfer area: " + name);
        return false;
    }
    size = length > 0 ? static_cast<std::uint32_t>(length) : 0;
    if (size == 0) {
        data.reset();
        ::close(fd);
        return true;
    }
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
    const bool ok = read_all(fd, bytes.get(), size);
    ::close(fd);
    if (!ok) {
        report(true, "Permission denied failure for reading in file: " + name);
        return false;
    }
    data = std::move(bytes);
    return true;
}

bool file_transfer_svc::copy_file_into(const fs::path& source) const {
    const fs::path target = folder_ / source.filename();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return true;
    fs::copy_file(source, target, fs::copy_options::none, ec);
    if (ec) {
        report(false,
               "Failed to copy file (" + source.string() + ") to transfer area: " + ec.message());
        return false;
    }
    return true;
}

bool file_transfer_svc::remove_transfer_file(const std::string& name) const {
    const fs::path path = transfer_path(name);
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return true;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
        report(false, "Failed to remove file (" + name + ") in transfer area: not a regular file");
        return false;
    }
    fs::remove(path, ec);
    if (ec) {
        report(false, "Failed to remove file (" + name + ") in transfer area: " + ec.message());
        return false;
    }
    return true;
}

bool file_transfer_svc_pb::fill_file_payload(const std::string& name, FilePayload& payload) const {
    payload.set_file_name(name);
    const fs::path path = transfer_path(name);
    std::error_code ec;
    const auto status = path.empty() ? fs::file_status{} : fs::symlink_status(path, ec);
    if (path.empty() || ec || !fs::exists(status)) {
        payload.set_failed_reason(TF_NOT_FOUND);
        payload.set_success(false);
        return false;
    }
    const int fd = open_regular(path);
    if (fd < 0) {
        payload.set_failed_reason(TF_PERMISSION_DENIED);
        payload.set_success(false);
        return false;
    }
    const off_t length = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    std::string bytes(length > 0 && length < 0x7FFFFFFF ? static_cast<std::size_t>(length) : 0,
                      '\0');
    const bool ok = length < 0x7FFFFFFF &&
                    read_all(fd, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    ::close(fd);
    if (!ok) {
        payload.set_failed_reason(TF_PERMISSION_DENIED);
        payload.set_success(false);
        return false;
    }
    payload.set_payload(bytes);
    payload.set_success(true);
    return true;
}

bool create_file_transfer_svc() {
    static std::mutex creation_lock;
    std::lock_guard<std::mutex> guard(creation_lock);
    if (file_transfer_svc::instance()) return true;
    return file_transfer_svc::initialize(
        std::make_shared<file_transfer_svc_pb>(service_base::runtime_data_dir / "transfer"));
}

}  // namespace qvo
