// The host's identity: the simulator's host uuid, the virtual machine's
// identity, or the uuid kept in "qvo-agent-uuid" in the runtime data
// directory (made once, written atomically and owner-only).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "lib/qvo_mgmt/app/vm_identity.h"
#include "lib/qvo_mgmt/rest/kbl_rest_host.h"
#include "lib/qvo_mgmt/utility/text_utils.h"
#include "util/qvo-agent/agent_service.h"

namespace qvo {

namespace {

// Writes `text` to `file` through a new owner-only file beside it, renamed
// over it, so a reader sees the old content or the new, never a torn one.
bool write_atomically(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path tmp = file.string() + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (ok && ::rename(tmp.c_str(), file.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

}  // namespace

std::string service::get_host_uuid() {
    std::string uuid;
    if (sim_endpoint) {
        uuid = simulator_host_uuid();
        if (uuid.empty()) {
            const std::string message =
                "Failed to load uuid from simulator API, falling back to disk.";
            LOG4CXX_ERROR(log_, message);
            report_error(message);
        }
    } else {
        std::string vendor;
        if (get_hypervisor_vendor(vendor)) uuid = vm_host_uuid();
    }
    if (uuid.empty()) uuid = load_or_create_uuid();
    if (!run_once) LOG4CXX_INFO(log_, "UUID is " << uuid);
    return uuid;
}

std::string service::simulator_host_uuid() {
    return kbl_rest_host_uuid(sim_endpoint);
}

std::string service::load_or_create_uuid() {
    const std::filesystem::path file = runtime_data_dir / "qvo-agent-uuid";
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        std::ifstream in(file);
        if (in) {
            std::string word;
            in >> word;
            if (!word.empty()) return word;
            LOG4CXX_WARN(log_,
                         "UUID file " << file.string() << " holds no uuid; a new one is made.");
        }
    }
    const std::string uuid = make_uuid_string();
    if (!std::filesystem::is_directory(runtime_data_dir, ec)) {
        std::filesystem::create_directories(runtime_data_dir, ec);
        if (ec) {
            const std::string message =
                "Failed to create directory to persist UUID.  UUID will change each time app "
                "runs.  Error: " +
                ec.message();
            LOG4CXX_ERROR(log_, message);
            report_error(message);
            return uuid;
        }
    }
    if (!write_atomically(file, uuid)) {
        const std::string message =
            "Failed to open UUID file.  UUID will change each time app runs.";
        LOG4CXX_ERROR(log_, message);
        report_error(message);
    }
    return uuid;
}

}  // namespace qvo
