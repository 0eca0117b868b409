// One system-log bundle: a generation makes the bundle folder, lets every
// registered gatherer fill it, packs it into "qvo-systemlog_<local time>
// .tar.bz2" and then saves the archive in a local folder the requester named
// or places it in the agent's transfer folder, from which it goes to the
// server. The outcome (running, succeeded, result code, the archive's path in
// the transfer folder) stays in the object for its caller.
//
// The bundle folder and the archive are made inside a fresh owner-only folder
// of the temporary folder, never under a fixed name in the shared temporary
// folder itself, so no other user can plant or read anything there.
//
// Result codes: 0; a gatherer's code; 90004 (a collected file missing or not
// copied, the transfer failed); 90005 (no bundle folder, packing failed, the
// archive missing); 90016 (the copy to the local folder failed).
//
// Thread safety: generate runs generate_blocking on a worker thread; the
// state (running, succeeded, result code) is read and written under one lock.
// The output folder is set and read only by the generating thread (the
// gatherers run on it).
#pragma once

#include <log4cxx/logger.h>

#include <memory>
#include <mutex>
#include <thread>

#include "lib/qvo_mgmt/bug_report/bug_report_gatherer.h"

namespace qvo {

class bug_report_svc : public bug_report_service,
                       public std::enable_shared_from_this<bug_report_svc> {
public:
    explicit bug_report_svc(std::filesystem::path runtime_data_dir);
    ~bug_report_svc() override;

    std::filesystem::path get_runtime_data_dir() const override { return runtime_data_dir_; }
    // $TEMP, else the system's temporary folder.
    std::filesystem::path get_temp_dir() const override;
    std::filesystem::path get_log_dir() const override;
    const std::filesystem::path& get_output_dir() const override { return output_dir_; }
    std::uint64_t collect_file(const std::filesystem::path& path) override;

    // The archive's path in the transfer folder; empty unless it went there.
    const std::filesystem::path& get_report_file() const { return report_file_; }

    // Starts a generation on a worker thread; `local_save_location` empty or
    // null sends the archive to the transfer folder.
    void generate(std::shared_ptr<const std::string> local_save_location);
    void mark_running();
    // One whole generation on the calling thread.
    void generate_blocking();
    void join_thread();

    bool is_running() const;
    bool succeeded() const;
    std::uint64_t result_code() const;

private:
    void finish_with_result(std::uint64_t code);
    void finish_with_file(const std::filesystem::path& archive);
    void save_service_report_locally(const std::filesystem::path& archive);
    void transfer_service_report(const std::filesystem::path& archive);
    void remove_temporary_directory(const std::filesystem::path& folder);
    void log_error(const std::string& message) const;

    std::filesystem::path runtime_data_dir_;
    std::shared_ptr<const std::string> local_save_location_;
    std::thread worker_;
    mutable std::mutex state_lock_;
    bool running_ = false;           // state_lock_
    bool succeeded_ = false;         // state_lock_
    std::uint64_t result_code_ = 0;  // state_lock_
    std::filesystem::path output_dir_;
    std::filesystem::path report_file_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo
