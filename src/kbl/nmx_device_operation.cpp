// The device operations' status handle and clean-up.
#include "kbl/nmx_device_operation.h"

#include "kbl/error_table.h"
#include "kbl/nmx_tables.h"
#include "kbl/record.h"

namespace kbl {

nmx_device_operation::~nmx_device_operation() {
    end_pending_steps();
    if (status_) {
        status_->close_lock_channel(nullptr);
        delete status_;
    }
}

bool nmx_device_operation::read_status(api::state_record* status) {
    if (!status_ && !status_failed_) {
        nmx_handle* copy = nullptr;
        if (nmx_tables_init() && nmx_handle::create_by_copy(&copy, nullptr, device_handle_) == 0) {
            copy->set_internal_access(true);
            if (copy->open_lock_channel(nullptr) == 0) {
                status_ = copy;
            } else {
                delete copy;
            }
        }
        // A device that cannot be copied is not asked again on every poll.
        status_failed_ = status_ == nullptr;
    }
    if (!status_ || !status_->is_open(nullptr)) return false;
    *status = {};
    return request(status_->device_handle(), req::get_state, status) >= 0;
}

std::uint64_t nmx_device_operation::clean_up(qvo_error* error) {
    qvo_error first{}, second{}, third{};
    if (nmx_handle* d = device()) d->close_lock_channel(&first);
    if (status_) {
        status_->close_lock_channel(&second);
        delete status_;
        status_ = nullptr;
    }
    for (const qvo_error* e : {&first, &second, &third}) {
        if (e->code != 0) {
            if (error) *error = *e;
            return e->code;
        }
    }
    return 0;
}

}  // namespace kbl
