// What the agent's frame loop asks of the herald manager: set up its folders,
// start, run the heralds that are due, tell the next push interval, name the
// object types the heralds want first, and shut down. The herald manager
// itself (server connections) is not part of this build: absent_herald_mgr
// keeps the schedule of a manager with no access key and says once that no
// herald is configured.
#pragma once

#include <log4cxx/logger.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "lib/qvo_mgmt/app/app_settings.h"
#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {

class veltra_data_mgr;

// A frame with no herald lasts one year (365.2422 days).
inline constexpr std::uint32_t no_herald_interval = 31556926;

class herald_runner {
public:
    virtual ~herald_runner() = default;
    virtual void set_base_directory() = 0;
    virtual void start(std::shared_ptr<veltra_data_mgr> data_mgr,
                       std::shared_ptr<app_settings> settings) = 0;
    // True when a herald that ran asks for another round at once.
    virtual bool run() = 0;
    virtual std::uint32_t next_run_interval(bool short_term) = 0;
    virtual std::uint32_t key_scan_interval() const = 0;
    virtual const std::set<managed_object_type>& priority_objects() const = 0;
    virtual void shutdown() = 0;

    bool run_once = false;
    std::string agent_uuid;
};

class absent_herald_mgr : public herald_runner {
public:
    explicit absent_herald_mgr(std::filesystem::path runtime_data_dir);
    // Makes "agent_keys" and "cm_certs" (owner-only) in the runtime folder.
    void set_base_directory() override;
    void start(std::shared_ptr<veltra_data_mgr>, std::shared_ptr<app_settings>) override;
    bool run() override { return false; }
    std::uint32_t next_run_interval(bool) override { return no_herald_interval; }
    std::uint32_t key_scan_interval() const override { return 30; }
    const std::set<managed_object_type>& priority_objects() const override { return none_; }
    void shutdown() override {}

private:
    std::filesystem::path runtime_data_dir_;
    std::set<managed_object_type> none_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo
