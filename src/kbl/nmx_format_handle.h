// The format operation: low-level formats a detached device to a chosen
// logical size and sector size. Its properties derive from one another and
// from the device group by group (size in bytes or as a percentage of the
// largest size, sparse size in sectors or as a percentage, sector size limits,
// the resulting reserve), and validation refuses impossible combinations
// before the run sends the format request and polls the driver.
//
// Thread safety: properties are set and read by one thread; the run reads
// them on its own thread after start, while the caller only polls progress.
#pragma once

#include <atomic>
#include <cstdint>

#include "kbl/nmx_handle.h"
#include "kbl/operation_handle.h"

namespace kbl {

enum : std::uint64_t {
    format_size_default = 10,
    format_size_overformat = 11,
    format_size_sparse = 12,
};
enum : std::uint64_t {
    format_ebidx_none = 0,
    format_ebidx_full = 1,
    format_ebidx_brief = 2,
};
enum : std::uint64_t {
    format_target_standard = 0,
    format_target_cache = 1,
};

// The largest sparse size, in sectors.
inline constexpr std::uint64_t sparse_sector_limit = 1ull << 48;

class nmx_format_handle : public operation_handle {
public:
    // Makes the operation over its own copy of `device` (internal access on):
    // 0 with the handle, or the code with null.
    static std::uint64_t create(handle_base* device, nmx_format_handle** out, qvo_error* error);
    ~nmx_format_handle() override;

    object_kind kind() const override { return object_kind::nmx_format; }
    const char* type_name() const override { return "nmx_format"; }

    std::uint64_t set_u8(std::uint32_t attribute, std::uint8_t value, qvo_error* error) override;
    std::uint64_t set_u32(std::uint32_t attribute, std::uint32_t value, qvo_error* error) override;
    std::uint64_t set_u64(std::uint32_t attribute, std::uint64_t value, qvo_error* error) override;
    std::uint64_t load_attribute_group(std::uint16_t group, qvo_error* error) override;
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                  qvo_error* error) override;

    // Refuses what the device or the settings cannot give; skipped once passed
    // until a setter changes something.
    std::uint64_t validate(qvo_error* error);

    std::uint64_t check(qvo_error* error) override;
    std::uint64_t run(qvo_error* error) override;
    std::uint64_t clean_up(qvo_error* error) override;
    std::uint8_t progress() override { return progress_.load(); }

    nmx_handle& device() { return *device_; }

private:
    explicit nmx_format_handle(nmx_handle* device);
    // Drops a group's cached values and loaded mark.
    void invalidate(std::uint16_t group);
    void mark_loaded(std::uint16_t group) { record_group_code(group, 0, nullptr); }
    // The size group (4 when the size follows the percentage, else 5).
    std::uint16_t derived_size_group() const { return percent_given_ ? 4 : 5; }
    std::uint64_t load_format_limits(std::uint16_t group, qvo_error* error);
    std::uint64_t load_reserve(qvo_error* error);
    std::uint64_t check_device_state(qvo_error* error);
    // Polls the device until the format ends; the outcome's code.
    std::uint64_t wait_for_format(const std::uint8_t (&uuid)[16], qvo_error* error);

    nmx_handle* device_;
    bool percent_given_ = true;
    bool sparse_percent_given_ = true;
    bool validated_ = false;
    std::atomic<std::uint8_t> progress_{0};
};

kind_tables& nmx_format_tables();
// Builds the kind's tables once (freed by kbl_fini); false when memory runs out.
bool nmx_format_tables_init();

nmx_format_handle* as_nmx_format_handle(handle_base* h);

}  // namespace kbl
