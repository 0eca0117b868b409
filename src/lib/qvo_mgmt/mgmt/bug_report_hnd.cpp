#include "lib/qvo_mgmt/mgmt/bug_report_hnd.h"

#include <mutex>
#include <shared_mutex>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_logger/tracer.h"
#include "lib/qvo_mgmt/mgmt/mgmt_host_hnd.h"
#include "lib/qvo_mgmt/mobj/command_registrar.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

namespace {

constexpr std::uint16_t host_current_command = 420;
constexpr std::uint16_t host_current_command_phase = 1444;

// One report generates at a time in the process.
std::mutex report_slot_lock;
bool report_in_progress = false;  // report_slot_lock

const shared_text& generating_phase() {
    static const shared_text text = std::make_shared<const std::string>("Generating system log");
    return text;
}

}  // namespace

bug_report_hnd::bug_report_hnd(std::shared_ptr<const std::string> uuid,
                               std::shared_ptr<host_hnd> host,
                               std::filesystem::path runtime_data_dir)
    : op_hnd_base(std::move(uuid), mobj_type_bug_report, false),
      host_(std::move(host)),
      runtime_data_dir_(std::move(runtime_data_dir)) {
    logger = log4cxx::Logger::getLogger("bug_report_hnd");
    set_type(static_cast<std::uint32_t>(command_type_create_system_log));
    initializing_phase_ = phase_.value;
}

bug_report_hnd::~bug_report_hnd() {
    std::shared_ptr<bug_report_svc> service;
    {
        std::lock_guard<std::mutex> lock(service_lock_);
        service = std::move(service_);
    }
    if (service) service->join_thread();
    if (owns_report_slot_) {
        std::lock_guard<std::mutex> slot(report_slot_lock);
        report_in_progress = false;
    }
}

std::shared_ptr<mgmt_host_hnd> bug_report_hnd::mgmt_host() const {
    return host_ ? std::dynamic_pointer_cast<mgmt_host_hnd>(host_->get_sub_hnd(product_mgmt))
                 : nullptr;
}

void bug_report_hnd::set_phase(shared_text value) {
    op_hnd_base::set_phase(value);
    if (auto host = mgmt_host())
        host->stage([&](host_priv& h) { h.set_current_command_phase(value); });
}

void bug_report_hnd::clear_phase() {
    op_hnd_base::clear_phase();
    if (auto host = mgmt_host()) host->unstage(host_current_command_phase);
}

void bug_report_hnd::set_progress_percent(std::uint32_t value) {
    op_hnd_base::set_progress_percent(value);
    if (auto host = mgmt_host())
        host->stage([&](host_priv& h) {
            h.set_current_command_progress(static_cast<std::int32_t>(value & 0xFF));
        });
}

std::shared_ptr<bug_report_priv> bug_report_hnd::get_bug_report_data() {
    std::shared_lock<std::shared_mutex> lock(data_lock);
    return cached_;
}

std::uint64_t bug_report_hnd::apply_all_settable_fields(const bug_report_priv& request,
                                                        qvo_error& err) {
    clear_error(&err);
    if (request.has_copy_to_transfer_dir()) {
        copy_to_transfer_dir_ = request.get_copy_to_transfer_dir();
        copy_to_transfer_dir_set_ = true;
    }
    if (request.has_local_save_location()) local_save_location_ = request.get_local_save_location();
    return err.code;
}

std::uint64_t bug_report_hnd::modify_object(std::shared_ptr<mobj_bucket> changes, qvo_error& err) {
    auto request = std::dynamic_pointer_cast<bug_report_priv>(changes);
    if (!request) {
        log_and_report_error(logger, "Unable to cast mobj_bucket to a bug_report_priv");
        return set_error(11, &err);
    }
    return apply_all_settable_fields(*request, err);
}

qvo_error bug_report_hnd::start_compound_or_sdk_op() {
    qvo_error err{};
    auto service = std::make_shared<bug_report_svc>(runtime_data_dir_);
    std::lock_guard<std::mutex> slot(report_slot_lock);
    if (report_in_progress) {
        // No service is kept: a later wait must not take an unstarted report
        // for a finished one with an empty archive name.
        set_error(32, &err);
        return err;
    }
    {
        std::lock_guard<std::mutex> lock(service_lock_);
        service_ = service;
    }
    report_in_progress = true;
    owns_report_slot_ = true;
    service->generate(local_save_location_);
    set_phase(generating_phase());
    set_progress_percent(0);
    if (auto host = mgmt_host())
        host->stage([](host_priv& h) {
            h.set_current_command(static_cast<std::int32_t>(command_type_create_system_log));
        });
    return err;
}

bool bug_report_hnd::is_compound_or_sdk_op_running() const {
    std::lock_guard<std::mutex> lock(service_lock_);
    return service_ && service_->is_running();
}

std::uint32_t bug_report_hnd::get_compound_or_sdk_op_progress_percent(qvo_error& err) const {
    clear_error(&err);
    std::lock_guard<std::mutex> lock(service_lock_);
    if (!service_ || phase_.value == initializing_phase_) return 0;
    return service_->is_running() ? 10 : 100;
}

qvo_error bug_report_hnd::wait_for_compound_or_sdk_op_result() {
    qvo_error err{};
    std::shared_ptr<bug_report_svc> service;
    {
        std::lock_guard<std::mutex> lock(service_lock_);
        service = std::move(service_);
    }
    if (!service) return err;
    service->join_thread();
    if (const std::uint64_t code = service->result_code(); code != 0) {
        set_error(code, &err);
    } else {
        out_filename_ =
            std::make_shared<const std::string>(service->get_report_file().filename().string());
    }
    if (owns_report_slot_) {
        std::lock_guard<std::mutex> slot(report_slot_lock);
        report_in_progress = false;
        owns_report_slot_ = false;
    }
    return err;
}

void bug_report_hnd::populate_static_data(bug_report_priv& fresh) {
    fresh.set_mobj_type(mobj_type_bug_report);
    if (has_op_parent_obj()) fresh.set_op_parent_obj(get_op_parent_obj());
    if (has_op_parent_obj_type()) fresh.set_op_parent_obj_type(get_op_parent_obj_type());
    if (has_suppress_alerts()) fresh.set_suppress_alerts(get_suppress_alerts());
    if (has_type()) fresh.set_type_attr(static_cast<std::int32_t>(get_type()));
    if (has_zov_task_id()) fresh.set_zov_task_id(get_zov_task_id());
    if (has_batch_uuid()) fresh.set_batch_uuid(get_batch_uuid());
}

// Each attribute the handler holds goes into the snapshot; one it no longer
// holds leaves it.
void bug_report_hnd::update_dynamic_data(bug_report_priv& fresh) {
    const auto copy = [&fresh](bool present, auto set, std::uint16_t id) {
        if (present)
            set();
        else
            fresh.clear_attribute(id);
    };
    copy(
        has_origin_cm(), [&] { fresh.set_origin_cm(get_origin_cm()); }, 408);
    copy(
        has_source(), [&] { fresh.set_source(get_source()); }, 413);
    copy(
        has_timestamp_start(), [&] { fresh.set_timestamp_start(get_timestamp_start()); }, 417);
    copy(
        has_timestamp_user_initiated(),
        [&] { fresh.set_timestamp_user_initiated(get_timestamp_user_initiated()); }, 418);
    copy(
        has_is_latest(), [&] { fresh.set_is_latest(get_is_latest()); }, 402);
    copy(
        has_progress_percent(), [&] { fresh.set_progress_percent(progress_percent_.value); }, 410);
    const std::uint32_t status = get_status();
    copy(
        has_status(), [&] { fresh.set_status(static_cast<std::int32_t>(status)); }, 414);
    copy(
        has_sub_operations_executed(),
        [&] { fresh.set_sub_operations_executed(get_sub_operations_executed()); }, 415);

    if (fresh.has_status() && status == op_status_stopped && !fresh.has_result_code()) {
        const qvo_error result = wait_for_result();
        set_result_code(result.code);
        if (result.code != 0) set_result_msg(std::make_shared<const std::string>(result.message));
        fresh.set_status(static_cast<std::int32_t>(get_status()));
        fresh.set_sub_operations_executed(get_sub_operations_executed());
    }
    copy(
        has_result_code(), [&] { fresh.set_result_code(get_result_code()); }, 1059);
    copy(
        has_result_msg(), [&] { fresh.set_result_msg(get_result_msg()); }, 1048);
    copy(
        has_timestamp_end(), [&] { fresh.set_timestamp_end(get_timestamp_end()); }, 416);

    copy(
        has_out_filename(), [&] { fresh.set_out_filename(out_filename_); }, 411);

    if (fresh.has_result_code()) {
        clear_phase();
        if (auto host = mgmt_host()) host->unstage(host_current_command);
    }
    copy(
        has_phase(), [&] { fresh.set_phase(get_phase()); }, 409);
}

void bug_report_hnd::update_data_cache(bool) {
    tracer trace(log4cxx::Logger::getLogger("trace.handles.bug_report"), "update_data_cache");
    refresh_record(cached_, [this](bug_report_priv& fresh, bool first) {
        if (first) populate_static_data(fresh);
        update_dynamic_data(fresh);
    });
}

}  // namespace qvo
