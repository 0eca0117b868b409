// A bug report (system log) is one folder of material packed into an
// archive. The products register gatherers at initialisation; a generation
// runs every registered gatherer in order, each putting its material into the
// report's output folder through the report service.
//
// Thread safety: the registry is guarded by one process-wide mutex, held for
// a whole gathering step, so two generations gather one after the other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qvo {

// What a gatherer may ask of the report being generated.
class bug_report_service {
public:
    virtual ~bug_report_service() = default;
    virtual std::filesystem::path get_runtime_data_dir() const = 0;
    virtual std::filesystem::path get_temp_dir() const = 0;
    virtual std::filesystem::path get_log_dir() const = 0;
    // The report's folder while a generation runs.
    virtual const std::filesystem::path& get_output_dir() const = 0;
    // Copies a file or a whole folder into the output folder under its last
    // name component; 0, or a management error code.
    virtual std::uint64_t collect_file(const std::filesystem::path& path) = 0;
};

class bug_report_gatherer {
public:
    virtual ~bug_report_gatherer() = default;
    virtual const std::string& name() const = 0;
    // 0 lets the generation go on; any other code stops it.
    virtual std::uint64_t gather(std::shared_ptr<bug_report_service> service) = 0;
};

// Appends a gatherer to the process-wide registry; gatherers stay for the
// life of the process.
void register_bug_report_gatherer(std::shared_ptr<bug_report_gatherer> gatherer);
// Runs `step` over the registered gatherers in registration order, under the
// registry's lock, until it answers false.
void for_each_bug_report_gatherer(
    const std::function<bool(const std::shared_ptr<bug_report_gatherer>&)>& step);
// Empties the registry (tests and the end of a process's product set-up).
void clear_bug_report_gatherers_for_test();

}  // namespace qvo
