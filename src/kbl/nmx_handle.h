// The device handle: one flash device reached through its card's control
// device. Opens are counted; the control device is opened on the first open
// and closed on the last close. Attributes load group by group from driver
// requests (nmx_groups_*.cpp).
//
// Thread safety: none; one handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kbl/control_device.h"
#include "kbl/handle_base.h"
#include "kbl/nor_window.h"

namespace kbl {

class nmx_handle : public cachable_handle, public access_handle {
public:
    // Creators: 0 with the new handle (closed), or the code with null.
    static std::uint64_t create_by_index(nmx_handle** out, qvo_error* error, std::uint32_t number);
    static std::uint64_t create_by_name(nmx_handle** out, qvo_error* error, const char* name);
    static std::uint64_t create_by_copy(nmx_handle** out, qvo_error* error, handle_base* source);

    ~nmx_handle() override;

    object_kind kind() const override { return object_kind::nmx; }
    const char* type_name() const override { return "nmx"; }
    std::uint64_t open(qvo_error* error) override;
    std::uint64_t close(qvo_error* error) override;
    bool is_open(qvo_error*) override { return open_count_ != 0; }
    std::uint64_t set_u8(std::uint32_t attribute, std::uint8_t value, qvo_error* error) override;
    std::uint64_t set_u32(std::uint32_t attribute, std::uint32_t value, qvo_error* error) override;
    std::uint64_t load_attribute_group(std::uint16_t group, qvo_error* error) override;
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group, qvo_error* error) override;
    void clear_cache() override {
        drop_caches();
        erase_counts_.clear();
    }

    const std::string& ctrl_path() const { return ctrl_path_; }
    const std::string& device_name() const { return name_; }
    std::uint32_t device_number() const { return number_; }
    std::int32_t iteration_number() const { return iteration_; }
    void set_iteration_number(std::int32_t n) { iteration_ = n; }
    std::uint32_t selected_leb() const { return selected_leb_; }
    bool power_regulated() const { return power_regulated_; }
    void set_power_regulated(bool on) { power_regulated_ = on; }
    // The erase count of every LEB, read once and kept until clear_cache.
    std::vector<std::uint32_t>& erase_count_table() { return erase_counts_; }

    // REQUIRES: is_open(). The open control device's handle.
    std::int32_t device_handle() const { return device_->handle; }

    // The driver's per-card request lock (counted); 9 or 10 on failure.
    std::uint64_t acquire_ioctl_lock(qvo_error* error);
    std::uint64_t release_ioctl_lock(qvo_error* error);
    std::uint64_t open_lock_channel(qvo_error* error);
    std::uint64_t close_lock_channel(qvo_error* error);

    // The card register window (counted); 6 when it cannot be made.
    std::uint64_t open_nor_flash(qvo_error* error);
    // REQUIRES: an open window. Not counted.
    const nor_window* nor_flash() const { return window_count_ ? &window_ : nullptr; }
    std::uint64_t close_nor_flash(qvo_error* error);
    // 0 when held (or the card has none), 1 when another process holds it or
    // no window is open. Nested holds are counted.
    int acquire_hw_semaphore(std::uint32_t lease);
    void release_hw_semaphore();

    // 0 when nmx_state (read anew) equals `wanted`, else 8.
    std::uint64_t require_nmx_state(std::uint64_t wanted, qvo_error* error);
    // nmx_state read anew: 0 with the state, or 8.
    std::uint64_t read_nmx_state(std::uint64_t* state, qvo_error* error);
    // REQUIRES: an open lock channel (open_lock_channel). Not counted.
    const ll_channel* lock_channel() const { return channel_; }
    // Drops selected_leb's group and cached values.
    std::uint64_t forget_selected_leb(qvo_error* error);

private:
    nmx_handle(std::uint32_t number, std::string name, std::string ctrl_path);
    static std::uint64_t finish_create(nmx_handle* h, nmx_handle** out, qvo_error* error);
    std::uint64_t write_prealloc(std::uint8_t value, qvo_error* error);

    std::uint32_t owner_id_;
    std::uint16_t open_count_ = 0;
    control_device* device_ = nullptr;
    std::uint16_t channel_count_ = 0;
    ll_channel* channel_ = nullptr;
    std::uint16_t lock_count_ = 0;
    std::uint16_t window_count_ = 0;
    nor_window window_;
    std::uint32_t hw_semaphore_mode_ = 0;  // 0 not probed, 1 none on the card, 2 present
    std::uint16_t hw_semaphore_holds_ = 0;
    std::int32_t iteration_ = 0;
    std::string name_;
    std::uint32_t number_;
    std::string ctrl_path_;
    std::uint32_t selected_leb_ = 0;
    bool power_regulated_ = false;
    std::vector<std::uint32_t> erase_counts_;
};

// Creates the process's preallocation semaphore once.
void make_prealloc_sema();
// True when `serial` is an item of the comma-separated `list` (items compare whole).
bool serial_listed(const std::string& list, const std::string& serial);

// The handle as a device handle, or null.
nmx_handle* as_nmx_handle(handle_base* h);

// Group loaders by family; each returns the group's code (see nmx_handle.cpp).
// REQUIRES: h.is_open().
std::uint64_t load_identity_group(nmx_handle& h, std::uint16_t group, qvo_error* error, bool* handled);
std::uint64_t load_monitor_group(nmx_handle& h, std::uint16_t group, qvo_error* error, bool* handled);
std::uint64_t load_media_group(nmx_handle& h, std::uint16_t group, qvo_error* error, bool* handled);
std::uint64_t load_board_group(nmx_handle& h, std::uint16_t group, qvo_error* error, bool* handled);

// The management controller's application version (smp_app_*), from the
// version request's packed word.
void store_smp_app_version(handle_base& h, std::uint32_t app_version);

// The request-based loader pattern: sends the request; stores the group's
// status (0, or the errno's code with the record filled) and returns it.
std::uint64_t request_group(nmx_handle& h, std::uint16_t group, std::uint32_t request_number, void* record,
                            qvo_error* error);
// The same for a handle that asks through another's open control device.
std::uint64_t request_group_on(handle_base& h, std::int32_t device, std::uint16_t group,
                               std::uint32_t request_number, void* record, qvo_error* error);

}  // namespace kbl
