#include "lib/qvo_mgmt/bug_report/bug_report_svc.h"

#include <stdlib.h>

#include <cstdlib>
#include <ctime>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_logger/tracer.h"
#include "lib/qvo_mgmt/app/app_logging.h"
#include "lib/qvo_mgmt/transfer/file_transfer_svc.h"
#include "lib/qvo_mgmt/utility/fsys.h"

namespace qvo {

namespace fs = std::filesystem;

namespace {

constexpr char bundle_prefix[] = "qvo-systemlog_";
constexpr char archive_extension[] = ".tar.bz2";

log4cxx::LoggerPtr step_trace() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("trace.service_log");
    return logger;
}

// The local time as 20131105T143012.
std::string basic_iso_local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
    return text;
}

}  // namespace

bug_report_svc::bug_report_svc(fs::path runtime_data_dir)
    : runtime_data_dir_(std::move(runtime_data_dir)),
      logger_(log4cxx::Logger::getLogger("bug_report_svc")) {}

bug_report_svc::~bug_report_svc() {
    join_thread();
}

void bug_report_svc::log_error(const std::string& message) const {
    log_and_report_error(logger_, message);
}

fs::path bug_report_svc::get_temp_dir() const {
    if (const char* temp = std::getenv("TEMP"); temp && *temp) return temp;
    std::error_code ec;
    fs::path system = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : system;
}

fs::path bug_report_svc::get_log_dir() const {
    return current_log_dir();
}

std::uint64_t bug_report_svc::collect_file(const fs::path& path) {
    tracer trace(step_trace(), "collect file " + path.string());
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        LOG4CXX_WARN(logger_, "File does not exist: " << path.string());
        return 90004;
    }
    if (fs::is_directory(status)) {
        fsys::copy_tree(logger_, path, output_dir_ / path.filename());
        return 0;
    }
    fs::copy_file(path, output_dir_ / path.filename(), fs::copy_options::none, ec);
    if (ec) {
        log_error("Failed to copy file " + path.string() + " to " + output_dir_.string() + ": " +
                  ec.message());
        return 90004;
    }
    return 0;
}

void bug_report_svc::generate(std::shared_ptr<const std::string> local_save_location) {
    local_save_location_ = std::move(local_save_location);
    mark_running();
    join_thread();  // a finished earlier generation's thread
    worker_ = std::thread([self = shared_from_this()] { self->generate_blocking(); });
}

void bug_report_svc::mark_running() {
    std::lock_guard<std::mutex> lock(state_lock_);
    running_ = true;
}

void bug_report_svc::join_thread() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    if (worker_.joinable()) worker_.detach();  // the worker itself held the last reference
}

bool bug_report_svc::is_running() const {
    std::lock_guard<std::mutex> lock(state_lock_);
    return running_;
}

bool bug_report_svc::succeeded() const {
    std::lock_guard<std::mutex> lock(state_lock_);
    return succeeded_;
}

std::uint64_t bug_report_svc::result_code() const {
    std::lock_guard<std::mutex> lock(state_lock_);
    return result_code_;
}

void bug_report_svc::finish_with_result(std::uint64_t code) {
    std::lock_guard<std::mutex> lock(state_lock_);
    running_ = false;
    result_code_ = code;
    succeeded_ = code == 0;
}

void bug_report_svc::generate_blocking() {
    tracer trace(step_trace(), "generate service log");
    const std::string time = basic_iso_local_time();
    // A private folder of our own in the shared temporary folder.
    std::string pattern = (get_temp_dir() / "qvo-systemlog-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        log_error("Failed to create temporary output directory (" + pattern +
                  "): " + std::error_code(errno, std::generic_category()).message());
        finish_with_result(90005);
        return;
    }
    const fs::path work = pattern;
    output_dir_ = work / (bundle_prefix + time);
    std::error_code ec;
    fs::create_directories(output_dir_, ec);
    if (ec) {
        log_error("Failed to create temporary output directory (" + output_dir_.string() +
                  "): " + ec.message());
        remove_temporary_directory(work);
        output_dir_.clear();
        finish_with_result(90005);
        return;
    }
    std::uint64_t gathered = 0;
    auto self = shared_from_this();
    for_each_bug_report_gatherer([&](const std::shared_ptr<bug_report_gatherer>& gatherer) {
        tracer gathering(step_trace(), "gather " + gatherer->name());
        gathered = gatherer->gather(self);
        return gathered == 0;
    });
    if (gathered != 0) {
        remove_temporary_directory(work);
        output_dir_.clear();
        finish_with_result(gathered);
        return;
    }
    const fs::path archive = work / (bundle_prefix + time + archive_extension);
    bool packed = false;
    {
        tracer packing(step_trace(), "compress service log payload");
        packed = fsys::archive_tree(logger_, output_dir_, archive);
    }
    if (!packed) {
        log_error("Failed to pack system logs to " + archive.string());
        finish_with_result(90005);
    } else {
        finish_with_file(archive);
    }
    remove_temporary_directory(work);
    output_dir_.clear();
}

void bug_report_svc::finish_with_file(const fs::path& archive) {
    std::error_code ec;
    if (!fs::exists(archive, ec)) {
        log_error("System log file (" + archive.string() + ") does not exist.");
        finish_with_result(90005);
        return;
    }
    if (local_save_location_ && !local_save_location_->empty())
        save_service_report_locally(archive);
    else
        transfer_service_report(archive);
}

void bug_report_svc::save_service_report_locally(const fs::path& archive) {
    tracer trace(step_trace(), "save service report locally to " + *local_save_location_);
    std::error_code ec;
    fs::copy_file(archive, fs::path(*local_save_location_) / archive.filename(),
                  fs::copy_options::none, ec);
    if (ec) {
        log_error("Failed to save system log (" + archive.string() + ") to local save location (" +
                  *local_save_location_ + "): " + ec.message());
        finish_with_result(90016);
        return;
    }
    finish_with_result(0);
}

void bug_report_svc::transfer_service_report(const fs::path& archive) {
    tracer trace(step_trace(), "transfer service report");
    auto transfer = file_transfer_svc::instance();
    if (!transfer || !transfer->copy_file_into(archive)) {
        log_error("Failed to move system log into transfer area");
        finish_with_result(90004);
        return;
    }
    report_file_ = transfer->get_transfer_dir() / archive.filename();
    finish_with_result(0);
}

void bug_report_svc::remove_temporary_directory(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) log_error("Failed to remove temporary archive directory: " + ec.message());
}

}  // namespace qvo
