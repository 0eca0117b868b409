// The agent's service object. Its run wires the agent together - the product
// facades and products, the data manager, the host identity, discovery and the
// herald manager - and then runs the frame loop on a thread of its own until
// it is stopped: by the service control manager, by Ctrl-C in the console,
// or, in run-once mode, after one frame. With an output path it collects once
// and writes the payload to a file instead.
//
// A stop while an operation holds the agent is deferred (new operations are
// refused with 90000) and carried out when the hold ends. A stop during
// start-up or during the dump is remembered and honoured: the loop does not
// start.
//
// Threads: run_ on the service's entry thread (or main), the frame loop on
// event_loop_thread, stop and the hold slot on any thread. The frame-loop
// fields are touched only by the loop thread; stop state is guarded.
#pragma once

#include <log4cxx/logger.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "lib/qvo_mgmt/app/conn_endpoint.h"
#include "lib/qvo_mgmt/app/service_base.h"
#include "lib/qvo_mgmt/app/service_frame.h"
#include "lib/qvo_mgmt/app/update_cache_callback.h"
#include "util/qvo-agent/frame_clock.h"
#include "util/qvo-agent/herald_runner.h"

namespace qvo {

class veltra_data_mgr;

class service : public service_base, public update_cache_callback {
public:
    service(const std::filesystem::path& static_data_dir, const std::filesystem::path& doc_dir,
            const std::filesystem::path& runtime_data_dir, const std::filesystem::path& config_dir,
            const std::filesystem::path& public_dir, std::shared_ptr<conn_endpoint> sim_endpoint,
            bool run_once, bool dump_to_file, const std::string& output_path, bool debug);
    ~service() override;

    bool init(int argc, const std::vector<std::string>& argv) override;
    bool configure() override;
    int run_() override;
    virtual std::string get_host_uuid();
    void stop() override;

    const std::set<managed_object_type>& run_heralds_if_ready(managed_object_type updated) override;

    // Test hooks: the loop's clock, and the herald manager the run takes.
    void set_clock_for_test(std::shared_ptr<frame_clock> clock) { clock_ = std::move(clock); }
    void set_herald_runner_for_test(std::shared_ptr<herald_runner> runner) {
        herald_override_ = std::move(runner);
    }
    // The frame loop on the calling thread, over a data manager given.
    void run_event_loop_for_test(std::shared_ptr<veltra_data_mgr> data_mgr);

protected:
    void stop_now();
    void run_event_loop();
    void log_frame_overrun(const boost::posix_time::time_duration& duration,
                           const char* interval_name,
                           const boost::posix_time::time_duration& interval);
    std::string load_or_create_uuid();
    std::string simulator_host_uuid();

private:
    int run_dump();
    void shutdown_heralds();
    void report_error(const std::string& message);

    std::shared_ptr<veltra_data_mgr> data_mgr;
    std::shared_ptr<herald_runner> herald_mgr;
    boost::posix_time::ptime next_herald_run;
    boost::posix_time::ptime last_herald_run;
    boost::posix_time::time_duration herald_run_interval{0, 0, 0};
    bool heralds_want_rerun = false;
    bool run_once;
    bool dump_to_file;
    std::string output_path;
    stop_gate gate;
    std::shared_ptr<conn_endpoint> sim_endpoint;
    bool debug;
    std::shared_ptr<boost::thread> event_loop_thread_;  // set under stop_lock_

    std::mutex stop_lock_;
    bool stop_requested_ = false;  // guarded by stop_lock_
    std::shared_ptr<frame_clock> clock_ = std::make_shared<system_frame_clock>();
    std::shared_ptr<herald_runner> herald_override_;
    std::set<managed_object_type> empty_set_;
    log4cxx::LoggerPtr log_;
};

// The process-wide service object, set while main installs, removes or runs.
extern std::shared_ptr<service> g_service;
// Stops g_service (a counted copy) when there is one.
void stop_on_signal(int signal);

}  // namespace qvo
