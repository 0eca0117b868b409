// Device handle: creation, counted opens, the request lock and the setters.
#include "kbl/nmx_handle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "kbl/error_table.h"
#include "kbl/library_state.h"
#include "kbl/nmx_tables.h"
#include "kbl/record.h"

namespace kbl {
namespace {

constexpr std::uint32_t attr_beacon_state = 3;
constexpr std::uint32_t attr_prealloc_enabled = 315;
constexpr std::uint32_t attr_selected_leb = 340;
constexpr std::uint32_t attr_serial_number = 343;
constexpr std::uint32_t attr_nmx_state = 179;
constexpr std::uint16_t group_selected_leb = 25;

// The device name rule: the file name of the path, longer than 3 characters,
// starting with "zdv"; the number is what follows. -1 (errno set) when rejected.
int parse_control_name(const std::string& name) {
    std::string copy = name;
    copy.push_back('\0');
    file_name_of_path(copy.data());
    const char* file = copy.c_str();
    if (file[0] == '.' || file[0] == '/' || std::strlen(file) <= 3 || std::strncmp(file, "zdv", 3) != 0) {
        errno = EINVAL;
        return -1;
    }
    return std::atoi(file + 3);
}

}  // namespace

nmx_handle* as_nmx_handle(handle_base* h) { return handle_base::is_live(h) ? dynamic_cast<nmx_handle*>(h) : nullptr; }

nmx_handle::nmx_handle(std::uint32_t number, std::string name, std::string ctrl_path)
    : owner_id_(static_cast<std::uint32_t>(getpid())), name_(std::move(name)), number_(number),
      ctrl_path_(std::move(ctrl_path)) {}

nmx_handle::~nmx_handle() {
    if (lock_count_) {
        lock_count_ = 1;
        release_ioctl_lock(nullptr);
    }
    if (channel_count_) {
        channel_count_ = 1;
        close_lock_channel(nullptr);
    }
    if (window_count_) {
        if (hw_semaphore_mode_ == 2 && hw_semaphore_holds_) kbl::release_hw_semaphore(window_, owner_id_);
        window_count_ = 1;
        close_nor_flash(nullptr);
    }
    if (open_count_) {
        open_count_ = 1;
        close(nullptr);
    }
    if (device_) close_control_device(device_);
}

std::uint64_t nmx_handle::open_nor_flash(qvo_error* error) {
    if (window_count_) {
        ++window_count_;
        return 0;
    }
    if (std::uint64_t code = open(error)) return code;
    window_ = nor_window{device_->handle, 0x8000};
    window_count_ = 1;
    return 0;
}

std::uint64_t nmx_handle::close_nor_flash(qvo_error*) {
    if (window_count_ == 0) return 0;
    if (--window_count_ == 0) {
        window_ = nor_window{};
        close(nullptr);
    }
    return 0;
}

int nmx_handle::acquire_hw_semaphore(std::uint32_t lease) {
    if (!window_count_) return 1;
    if (hw_semaphore_mode_ == 0) {
        hw_semaphore_mode_ = has_hw_semaphore(window_) ? 2 : 1;
        if (hw_semaphore_mode_ == 1) return 0;
    }
    if (hw_semaphore_mode_ == 1) return 0;
    if (take_hw_semaphore(window_, owner_id_, lease) != 0) return 1;
    ++hw_semaphore_holds_;
    return 0;
}

void nmx_handle::release_hw_semaphore() {
    if (hw_semaphore_mode_ != 2 || !window_count_ || !hw_semaphore_holds_) return;
    if (--hw_semaphore_holds_ == 0) kbl::release_hw_semaphore(window_, owner_id_);
}

std::uint64_t nmx_handle::finish_create(nmx_handle* h, nmx_handle** out, qvo_error* error) {
    make_prealloc_sema();
    h->selected_leb_ = 0;
    h->forget_selected_leb(nullptr);
    h->record_group_code(group_selected_leb, 0, nullptr);
    h->set_u32_value(attr_selected_leb, 0);
    if (std::uint64_t code = h->open(error)) {
        delete h;
        *out = nullptr;
        return code;
    }
    h->close(nullptr);
    *out = h;
    return 0;
}

std::uint64_t nmx_handle::create_by_index(nmx_handle** out, qvo_error* error, std::uint32_t number) {
    auto* h = new (std::nothrow) nmx_handle(number, "", "/dev/zdv" + std::to_string(number));
    if (!h) {
        *out = nullptr;
        return set_error(err_no_memory, error);
    }
    return finish_create(h, out, error);
}

std::uint64_t nmx_handle::create_by_name(nmx_handle** out, qvo_error* error, const char* name) {
    *out = nullptr;
    if (!name) return set_error(err_invalid_input, error);
    if (probe_control_path(name) == 1) return set_error_formatted(err_not_control_device, error, name);
    auto* h = new (std::nothrow) nmx_handle(0, name, name);
    if (!h) return set_error(err_no_memory, error);
    return finish_create(h, out, error);
}

std::uint64_t nmx_handle::create_by_copy(nmx_handle** out, qvo_error* error, handle_base* source) {
    nmx_handle* from = as_nmx_handle(source);
    if (!from) {
        *out = nullptr;
        return err_invalid_handle;
    }
    if (from->name_.empty()) return create_by_index(out, error, from->number_);
    return create_by_name(out, error, from->name_.c_str());
}

std::uint64_t nmx_handle::open(qvo_error* error) {
    if (open_count_ != 0) {
        ++open_count_;
        return 0;
    }
    std::string path;
    int err = 0;
    std::int32_t handle = -1;
    if (!name_.empty()) {
        const int number = parse_control_name(name_);
        if (number < 0) {
            err = errno;
        } else {
            number_ = static_cast<std::uint32_t>(number);
            path = name_;
        }
    } else {
        path = control_device_name(number_);
    }
    if (!path.empty()) {
        handle = open_device_path(path.c_str(), open_read_write);
        if (handle < 0) {
            err = errno;
        } else {
            device_ = control_device_new(&err, handle);
        }
    }
    if (!device_) {
        (void)err;
        return set_error(err == EACCES ? err_permission : err_not_found, error);
    }
    open_count_ = 1;
    return 0;
}

std::uint64_t nmx_handle::close(qvo_error*) {
    if (open_count_ == 0) return 0;
    if (--open_count_ == 0 && device_ && device_->refs <= 0) {
        if (close_control_device(device_) == 0) device_ = nullptr;
    }
    return 0;
}

std::uint64_t nmx_handle::open_lock_channel(qvo_error* error) {
    if (channel_count_ != 0) {
        ++channel_count_;
        return 0;
    }
    if (std::uint64_t code = open(error)) return code;
    channel_ = ll_channel_open(device_);
    if (!channel_) {
        close(nullptr);
        return set_error(err_comm, error);
    }
    channel_count_ = 1;
    return 0;
}

std::uint64_t nmx_handle::close_lock_channel(qvo_error*) {
    if (channel_count_ == 0) return 0;
    if (--channel_count_ == 0) {
        ll_channel_close(channel_);
        channel_ = nullptr;
        close(nullptr);
    }
    return 0;
}

std::uint64_t nmx_handle::acquire_ioctl_lock(qvo_error* error) {
    if (lock_count_ != 0) {
        ++lock_count_;
        return 0;
    }
    if (std::uint64_t code = open_lock_channel(error)) return code;
    api::channel_record record{channel_->channel};
    if (request(device_->handle, req::ll_begin, &record) < 0) {
        close_lock_channel(nullptr);
        return set_error(err_lock_channel, error);
    }
    lock_count_ = 1;
    return 0;
}

std::uint64_t nmx_handle::release_ioctl_lock(qvo_error*) {
    if (lock_count_ == 0) return 0;
    if (--lock_count_ == 0) {
        api::channel_record record{channel_->channel};
        request(device_->handle, req::ll_end, &record);
        close_lock_channel(nullptr);
    }
    return 0;
}

std::uint64_t nmx_handle::require_nmx_state(std::uint64_t wanted, qvo_error* error) {
    std::uint64_t state = 0;
    if (read_nmx_state(&state, error) != 0 || state != wanted) return set_error(err_bad_state, error);
    return 0;
}

std::uint64_t nmx_handle::read_nmx_state(std::uint64_t* state, qvo_error* error) {
    // The state is read anew every time: an operation must see the current one.
    forget_value(attr_nmx_state);
    forget_group(35);
    if (load_attribute_group(35, error) != 0 || !cached_u64(attr_nmx_state, state))
        return set_error(err_bad_state, error);
    return 0;
}

std::uint64_t nmx_handle::forget_selected_leb(qvo_error*) {
    forget_value(attr_selected_leb);
    forget_group(group_selected_leb);
    return 0;
}

std::uint64_t nmx_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group, qvo_error* error) {
    return kind_attribute_group(nmx_tables(), attribute, group, error);
}

std::uint64_t nmx_handle::set_u8(std::uint32_t attribute, std::uint8_t value, qvo_error* error) {
    if (std::uint64_t code = open(error)) return code;
    std::uint64_t code = 0;
    if (attribute == attr_beacon_state) {
        const int result = value ? beacon_on(device_->handle) : beacon_off(device_->handle);
        if (result < 0) {
            code = error_from_errno(result, error);
        } else {
            set_u8_flag(attr_beacon_state, value);
        }
    } else if (attribute == attr_prealloc_enabled) {
        code = write_prealloc(value, error);
    } else {
        code = handle_base::set_u8(attribute, value, error);
    }
    close(nullptr);
    return code;
}

std::uint64_t nmx_handle::set_u32(std::uint32_t attribute, std::uint32_t value, qvo_error* error) {
    if (std::uint64_t code = open(error)) return code;
    std::uint64_t code = 0;
    if (attribute == attr_selected_leb) {
        selected_leb_ = value;
        forget_selected_leb(nullptr);
        record_group_code(group_selected_leb, 0, nullptr);
        set_u32_value(attr_selected_leb, value);
        // The erase count belongs to the old selection.
        forget_group(13);
    } else {
        code = handle_base::set_u32(attribute, value, error);
    }
    close(nullptr);
    return code;
}

std::uint64_t request_group(nmx_handle& h, std::uint16_t group, std::uint32_t request_number, void* record,
                            qvo_error* error) {
    return request_group_on(h, h.device_handle(), group, request_number, record, error);
}

std::uint64_t request_group_on(handle_base& h, std::int32_t device, std::uint16_t group,
                               std::uint32_t request_number, void* record, qvo_error* error) {
    const int result = request(device, request_number, record);
    if (result < 0) return h.record_group_code(group, error_from_errno(result, nullptr), error);
    return h.record_group_code(group, 0, error);
}

std::uint64_t nmx_handle::load_attribute_group(std::uint16_t group, qvo_error* error) {
    if (std::uint64_t code = open(error)) return code;
    bool handled = false;
    std::uint64_t code = load_identity_group(*this, group, error, &handled);
    if (!handled) code = load_monitor_group(*this, group, error, &handled);
    if (!handled) code = load_media_group(*this, group, error, &handled);
    if (!handled) code = load_board_group(*this, group, error, &handled);
    close(nullptr);
    return handled ? code : 0;
}

}  // namespace kbl
