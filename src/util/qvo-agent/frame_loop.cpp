// The agent's frame loop: one update pass when due, the herald passes (also
// between the object managers of a pass), and a sleep until the earlier of
// the next update pass and the next herald pass.
#include <boost/thread/thread.hpp>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/app/app_settings.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"
#include "util/qvo-agent/agent_service.h"

namespace qvo {

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

std::string types_text(const std::set<managed_object_type>& types) {
    std::string out;
    for (const auto& t : types) {
        if (!out.empty()) out += ",";
        out += std::to_string(static_cast<int>(t));
    }
    return out;
}

}  // namespace

void service::run_event_loop_for_test(std::shared_ptr<veltra_data_mgr> data_mgr_) {
    data_mgr = std::move(data_mgr_);
    if (!herald_mgr)
        herald_mgr = herald_override_ ? herald_override_
                                      : std::make_shared<absent_herald_mgr>(runtime_data_dir);
    herald_mgr->run_once = run_once;
    run_event_loop();
}

void service::run_event_loop() {
    try {
        data_mgr->connect_managers();
        herald_mgr->set_base_directory();
        herald_mgr->start(data_mgr, app_settings::instance());

        const ptime t0 = clock_->now();
        next_herald_run = last_herald_run = t0;
        ptime last_update_start = t0;
        ptime next_update_start = t0;
        for (;;) {
            heralds_want_rerun = false;
            const ptime frame_start = clock_->now();
            if (frame_start < next_update_start) {
                LOG4CXX_DEBUG(log_, "Not calling update_cache yet. frame_start: "
                                        << time_text(frame_start)
                                        << ", next_update_cache_frame_start: "
                                        << time_text(next_update_start));
            } else {
                last_update_start = frame_start;
                data_mgr->update(this);
            }
            const auto& wanted = run_heralds_if_ready(managed_object_type(0));
            if (!wanted.empty()) data_mgr->set_priority_objects(wanted);
            const std::uint32_t frame_seconds = herald_mgr->next_run_interval(false);
            LOG4CXX_DEBUG(log_, "Next herald update interval: " << frame_seconds);
            const time_duration frame_length = seconds(frame_seconds);
            next_update_start = last_update_start + frame_length;
            const ptime frame_end = clock_->now();
            log_frame_overrun(frame_end - frame_start, "update_cache_interval", frame_length);
            if (!heralds_want_rerun && !run_once) {
                const ptime wake = std::min(next_update_start, next_herald_run);
                if (frame_end < wake) {
                    const time_duration pause = wake - frame_end;
                    LOG4CXX_DEBUG(log_, "sleeping for " << duration_text(pause));
                    clock_->sleep(pause.total_milliseconds());
                }
            }
            boost::this_thread::interruption_point();
            LOG4CXX_TRACE(log_, "run_event_loop bottom");
            if (run_once) break;
        }
        shutdown_heralds();
    } catch (const boost::thread_interrupted&) {
        LOG4CXX_DEBUG(log_, "Agent run thread interrupted");
        shutdown_heralds();
    }
    LOG4CXX_TRACE(log_, "run_event_loop exiting");
}

void service::shutdown_heralds() {
    if (herald_mgr) herald_mgr->shutdown();
    herald_mgr.reset();
    data_mgr.reset();
}

const std::set<managed_object_type>& service::run_heralds_if_ready(managed_object_type updated) {
    const ptime now = clock_->now();
    const std::set<managed_object_type>* answer = &empty_set_;
    if (now < next_herald_run) {
        LOG4CXX_DEBUG(log_, "Not running heralds yet. frame_start: "
                                << time_text(now) << ", next_herald_mgr_run_frame_start: "
                                << time_text(next_herald_run));
    } else {
        if (herald_run_interval > time_duration(0, 0, 0) &&
            now - next_herald_run > herald_run_interval * 5) {
            const std::string message =
                "Herald run starting late. Desired start: " + time_text(next_herald_run) +
                ", actual: " + time_text(now) +
                ", last updated type: " + managed_object_type::to_string(updated);
            LOG4CXX_WARN(log_, message);
            report_to_event_log(log_, message, event_level_warning, event_id_warning);
        }
        last_herald_run = now;
        if (herald_mgr->run()) heralds_want_rerun = true;
        const std::uint32_t interval =
            std::min(herald_mgr->next_run_interval(true), herald_mgr->key_scan_interval());
        LOG4CXX_DEBUG(log_, "Next herald run interval: " << interval << " secs");
        herald_run_interval = seconds(interval);
        next_herald_run = last_herald_run + herald_run_interval;
        LOG4CXX_DEBUG(log_, "Priority objects: " << types_text(herald_mgr->priority_objects()));
        answer = &herald_mgr->priority_objects();
    }
    log_frame_overrun(clock_->now() - last_herald_run, "herald_mgr_run_interval",
                      herald_run_interval);
    return *answer;
}

void service::log_frame_overrun(const time_duration& duration, const char* interval_name,
                                const time_duration& interval) {
    const bool overrun = duration > interval;
    const bool bad = duration > interval * 10;
    if (!overrun) return;
    const std::string message = "Frame overrun. Duration: " + duration_text(duration) + ". " +
                                interval_name + ": " + duration_text(interval);
    if (bad && log_->isWarnEnabled()) {
        LOG4CXX_WARN(log_, message);
        report_to_event_log(log_, message, event_level_warning, event_id_warning);
    } else if (log_->isDebugEnabled()) {
        LOG4CXX_DEBUG(log_, message);
    }
}

}  // namespace qvo
