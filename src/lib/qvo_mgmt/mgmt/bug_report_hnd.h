// The handler of one bug-report operation (type 16, command CREATE_SYSTEM_LOG
// on a host): its start runs a bug-report service on a worker thread, its
// refreshes show the operation's status, phase, progress and result and the
// name of the finished archive, and while it runs the host shows it as its
// current command. One report generates at a time in the process: a second
// start while one runs answers 32 ("The device is busy.").
//
// Thread safety: as op_hnd_base; refreshes run on the update-pass thread, the
// report on the service's worker thread.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/bug_report/bug_report_svc.h"
#include "lib/qvo_mgmt/mgmt/host_hnd.h"
#include "lib/qvo_mgmt/mgmt_attr/mgmt_records.h"
#include "lib/qvo_mgmt/mobj/op_hnd_base.h"

namespace qvo {

class bug_report_hnd : public op_hnd_base {
public:
    bug_report_hnd(std::shared_ptr<const std::string> uuid, std::shared_ptr<host_hnd> host,
                   std::filesystem::path runtime_data_dir);
    ~bug_report_hnd() override;

    void update_data_cache() override { update_data_cache(false); }
    void update_data_cache(bool force) override;
    std::shared_ptr<mobj_bucket> get_bucket() override { return get_bug_report_data(); }
    std::shared_ptr<bug_report_priv> get_bug_report_data();
    std::uint64_t modify_object(std::shared_ptr<mobj_bucket> changes, qvo_error& err) override;
    bool rescan_required() override { return false; }
    void* sdk_handle() override { return nullptr; }

    // The request's inputs: copy_to_transfer_dir and local_save_location.
    std::uint64_t apply_all_settable_fields(const bug_report_priv& request, qvo_error& err);

    // The phase and progress are mirrored into the host's current command.
    void set_phase(shared_text value) override;
    void clear_phase() override;
    void set_progress_percent(std::uint32_t value) override;

    qvo_error start_compound_or_sdk_op() override;
    qvo_error wait_for_compound_or_sdk_op_result() override;
    bool is_compound_or_sdk_op_running() const override;
    std::uint32_t get_compound_or_sdk_op_progress_percent(qvo_error& err) const override;

    bool has_out_filename() const { return out_filename_ != nullptr; }

private:
    void populate_static_data(bug_report_priv& fresh);
    void update_dynamic_data(bug_report_priv& fresh);
    // The management product's handler inside the host's compound handle.
    std::shared_ptr<class mgmt_host_hnd> mgmt_host() const;

    std::shared_ptr<host_hnd> host_;
    std::filesystem::path runtime_data_dir_;
    std::shared_ptr<bug_report_priv> cached_;  // data_lock
    shared_text initializing_phase_;           // the phase until the report starts
    mutable std::mutex service_lock_;
    std::shared_ptr<bug_report_svc> service_;  // service_lock_
    bool copy_to_transfer_dir_set_ = false;
    bool copy_to_transfer_dir_ = false;
    shared_text local_save_location_;
    shared_text out_filename_;
    bool owns_report_slot_ = false;  // this handler's report holds the process's one slot
};

}  // namespace qvo
