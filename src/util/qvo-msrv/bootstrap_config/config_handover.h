// The hand-over of a configuration record from a configuration run to the
// running server, through the named shared block "Global\bootstrap_sharedmem"
// (owner-only). The server's config watchdog creates the block and waits on
// it; a writer puts its record in, marks it pending and waits up to two
// seconds for the watchdog to apply it and acknowledge.
//
// Sound against the faults of a plain spin-lock block: the mutex is robust
// (a writer killed while holding it blocks no later hand-over); a writer
// that gets no acknowledgment takes its record back out (wiped) before it
// applies the change itself, so a change is never applied twice; a writer
// waits for an earlier pending record instead of overwriting it; the
// watchdog wipes each record (password included) once applied.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/win32/shared_memory.h"
#include "util/qvo-msrv/bootstrap_config/config_bootstrap_data.h"

namespace qvo {

class service;

struct handover_block {
    config_bootstrap_data record;
    platform::shared_mutex_record writers;  // held by one writer for its whole hand-over
    platform::shared_mutex_record data;     // guards record, pending, acknowledged
    platform::shared_condition_record data_ready;
    platform::shared_condition_record applied;
    std::uint32_t pending;
    std::uint32_t acknowledged;
    pid_t owner;  // the server whose watchdog made the block
};

inline const char* const handover_segment_name = "Global\\bootstrap_sharedmem";

// True only when a running server applied the record and acknowledged it.
bool notify_sibling_cm(const config_bootstrap_data* data);

// The server's watchdog thread: applies each handed-over record to the
// stores, acknowledges it and restarts the listener when a setting that
// needs it changed.
class config_watchdog {
public:
    explicit config_watchdog(service* owner);
    virtual ~config_watchdog();
    config_watchdog(const config_watchdog&) = delete;
    config_watchdog& operator=(const config_watchdog&) = delete;

    // True once the block exists and the thread waits on it.
    bool ready() const { return ready_; }

private:
    void watch();

    service* service_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

}  // namespace qvo
