// The management product's handler of the host: the agent's own facts about
// the computer it runs on. Its first refresh fills the static facts (uuid,
// agent versions, enabled commands, features and products, virtual machine,
// operating system, served object types); every refresh copies in the values
// other parts of the agent have staged for the host (the running command, the
// online status, server authorisation, management server data settings, ...)
// and re-reads the host name when its interval (the update-interval key
// "host:host_dynamic_data", 300 s by default) has passed or the refresh is
// forced. Changes after the first refresh are announced.
//
// A server may set one host attribute, full_agent_refresh: setting it (to
// any value) asks the data manager for a full update pass.
//
// Thread safety: refreshes and modify_object run under update_lock on the
// update-pass thread; staging may come from any thread (guarded by its own
// lock); readers copy the record pointer under data_lock.
#pragma once

#include <log4cxx/logger.h>

#include <functional>
#include <memory>
#include <mutex>

#include "lib/qvo_mgmt/app/ini_parser.h"
#include "lib/qvo_mgmt/mgmt/mgmt_api.h"
#include "lib/qvo_mgmt/mgmt_attr/mgmt_records.h"
#include "lib/qvo_mgmt/mobj/hnd_base.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"

namespace qvo {

class mgmt_host_hnd : public hnd_base {
public:
    // `requests` may be empty; full_agent_refresh then answers 11.
    mgmt_host_hnd(std::shared_ptr<mgmt_api> api, std::shared_ptr<const std::string> uuid,
                  mgmt_handle handle, std::shared_ptr<ini_parser> intervals,
                  std::shared_ptr<veltra_data_mgr_requests> requests);
    ~mgmt_host_hnd() override;

    void update_data_cache() override { update_data_cache(false); }
    void update_data_cache(bool force) override;
    std::shared_ptr<mobj_bucket> get_bucket() override { return get_host(); }
    // The current snapshot; empty before the first refresh.
    std::shared_ptr<host_priv> get_host();
    // Takes full_agent_refresh from a writable host, then refreshes at once.
    std::uint64_t modify_object(std::shared_ptr<mobj_bucket> changes, qvo_error& err) override;
    bool rescan_required() override { return false; }
    void* sdk_handle() override { return handle_; }

    // Stages values for the next refresh: `set` writes them into the staging
    // record through its named setters. Only the staged attributes (the
    // running command, the host data and the device-side placeholders) are
    // taken; a value set on any other attribute is ignored.
    void stage(const std::function<void(host_priv&)>& set);
    // Drops a staged value: the attribute leaves the next snapshot.
    void unstage(std::uint16_t id);
    std::uint64_t set_full_agent_refresh(bool value, qvo_error& err);

    // Set by the host manager right after construction.
    void set_enabled_commands(std::uint64_t mask);
    void set_enabled_products(std::uint64_t mask) { enabled_products_ = mask; }

private:
    void populate_static_data(host_priv& fresh);
    // `fresh` starts as the current record, so a value dropped here leaves it.
    void update_dynamic_data(host_priv& fresh, bool force, bool had_old);
    void update_hostname(host_priv& fresh, bool force);
    void log_error(const std::string& message);

    std::shared_ptr<mgmt_api> api_;
    mgmt_handle handle_;
    std::shared_ptr<ini_parser> intervals_;
    std::shared_ptr<veltra_data_mgr_requests> requests_;
    std::shared_ptr<host_priv> cached_;  // guarded by data_lock
    std::int64_t hostname_due_ = 0;      // seconds since 1970; update_lock
    std::mutex stage_lock_;
    host_priv staged_;  // guarded by stage_lock_
    bool enabled_commands_set_ = false;
    std::uint64_t enabled_commands_ = 0;
    std::uint64_t enabled_products_ = 0;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo
