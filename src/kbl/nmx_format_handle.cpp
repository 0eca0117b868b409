// The format operation's properties: setters, group loads and validation.
#include "kbl/nmx_format_handle.h"

#include <bit>
#include <mutex>
#include <new>

#include "kbl/error_table.h"
#include "kbl/library_state.h"
#include "kbl/nmx_tables.h"
#include "kbl/packet_budget.h"
#include "kbl/record.h"

namespace kbl {
namespace {

enum : std::uint32_t {
    a_atomic_writes = 152,
    a_create_pstore = 153,
    a_disallow_overformat = 154,
    a_eb_index_type = 155,
    a_force = 156,
    a_max_sector_size = 157,
    a_max_size = 158,
    a_min_sector_size = 159,
    a_power_of_two = 160,
    a_pstore_reserved = 161,
    a_ptrim = 162,
    a_internal_163 = 163,
    a_reserve = 164,
    a_sector_size = 165,
    a_multiplier = 166,
    a_size_bytes = 167,
    a_size_mode = 168,
    a_size_pct = 169,
    a_sparse_pct = 172,
    a_sparse_sectors = 173,
    a_target = 174,
};

// Device attributes the format consults.
enum : std::uint32_t {
    dev_leb_map_present = 234,
    dev_nv_data_scan_skipped = 263,
    dev_physical_size = 307,
    dev_sector_size = 339,
    dev_nmx_state = 179,
};

const std::uint16_t group_2[] = {2, 157, 159, 160, 0};
const std::uint16_t group_3[] = {3, 152, 155, 156, 162, 163, 168, 170, 174, 0};
const std::uint16_t group_4[] = {4, 167, 0};
const std::uint16_t group_5[] = {5, 169, 0};
const std::uint16_t group_6[] = {6, 154, 158, 171, 0};
const std::uint16_t group_7[] = {7, 153, 161, 0};
const std::uint16_t group_8[] = {8, 164, 0};
const std::uint16_t group_9[] = {9, 165, 0};
const std::uint16_t group_10[] = {10, 166, 0};
const std::uint16_t group_11[] = {11, 172, 0};
const std::uint16_t group_12[] = {12, 173, 0};
const std::uint16_t* const format_rows[] = {group_2, group_3, group_4,  group_5,  group_6, group_7,
                                            group_8, group_9, group_10, group_11, group_12};

void format_tables_free() { release_kind_tables(nmx_format_tables()); }

}  // namespace

kind_tables& nmx_format_tables() {
    static kind_tables tables;
    return tables;
}

bool nmx_format_tables_init() {
    return init_kind_tables(nmx_format_tables(), format_rows, std::size(format_rows), format_tables_free);
}

nmx_format_handle* as_nmx_format_handle(handle_base* h) {
    return handle_base::is_live(h) ? dynamic_cast<nmx_format_handle*>(h) : nullptr;
}

nmx_format_handle::nmx_format_handle(nmx_handle* device) : device_(device) {
    set_u8_flag(a_atomic_writes, 0);
    set_u8_flag(a_create_pstore, 0);
    set_u64_value(a_eb_index_type, format_ebidx_full);
    set_u8_flag(a_force, 0);
    set_u64_value(a_pstore_reserved, 0);
    set_u8_flag(a_ptrim, 0);
    set_u8_flag(a_internal_163, 0);
    set_u32_value(a_sector_size, 0);
    set_u64_value(a_size_mode, format_size_default);
    set_u8_flag(a_size_pct, 100);
    set_u8_flag(a_sparse_pct, 100);
    set_u64_value(a_target, format_target_standard);
    mark_loaded(5);
    mark_loaded(11);
}

nmx_format_handle::~nmx_format_handle() {
    end_pending_steps();
    delete device_;
}

std::uint64_t nmx_format_handle::create(handle_base* device, nmx_format_handle** out,
                                        qvo_error* error) {
    clear_error(error);
    *out = nullptr;
    if (!as_nmx_handle(device)) return set_error(err_invalid_handle, error);
    if (!nmx_format_tables_init()) return set_error(err_no_memory, error);
    nmx_handle* copy = nullptr;
    if (std::uint64_t code = nmx_handle::create_by_copy(&copy, error, device)) return code;
    copy->set_internal_access(true);
    *out = new (std::nothrow) nmx_format_handle(copy);
    if (!*out) {
        delete copy;
        return set_error(err_no_memory, error);
    }
    return 0;
}

std::uint64_t nmx_format_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                                 qvo_error* error) {
    return kind_attribute_group(nmx_format_tables(), attribute, group, error);
}

void nmx_format_handle::invalidate(std::uint16_t group) {
    if (group < nmx_format_tables().lists.size())
        for (std::uint32_t a : nmx_format_tables().lists[group]) forget_value(a);
    forget_group(group);
}

std::uint64_t nmx_format_handle::set_u8(std::uint32_t attribute, std::uint8_t value,
                                        qvo_error* error) {
    clear_error(error);
    validated_ = false;
    switch (attribute) {
        case a_atomic_writes:
        case a_force:
        case a_ptrim:
        case a_internal_163: set_u8_flag(attribute, value); return 0;
        case a_create_pstore: return set_error(19, error);
        case a_size_pct:
            percent_given_ = true;
            set_u8_flag(attribute, value);
            invalidate(4);
            mark_loaded(5);
            return 0;
        case a_sparse_pct:
            sparse_percent_given_ = true;
            set_u8_flag(attribute, value);
            invalidate(12);
            mark_loaded(11);
            return 0;
        default: return set_error_formatted(err_not_settable, error, attribute, type_name());
    }
}

std::uint64_t nmx_format_handle::set_u32(std::uint32_t attribute, std::uint32_t value,
                                         qvo_error* error) {
    clear_error(error);
    validated_ = false;
    if (attribute != a_sector_size)
        return set_error_formatted(err_not_settable, error, attribute, type_name());
    set_u32_value(attribute, value);
    invalidate(6);
    invalidate(8);
    invalidate(derived_size_group());
    return 0;
}

std::uint64_t nmx_format_handle::set_u64(std::uint32_t attribute, std::uint64_t value,
                                         qvo_error* error) {
    clear_error(error);
    validated_ = false;
    switch (attribute) {
        case a_eb_index_type:
        case a_pstore_reserved: set_u64_value(attribute, value); return 0;
        case a_size_bytes:
            // Compared exactly: in single precision 999,999,999 bytes would pass as one gigabyte.
            if (value < 1'000'000'000) return set_error_formatted(40, error, 1, "GB");
            percent_given_ = false;
            set_u64_value(attribute, value);
            invalidate(5);
            invalidate(8);
            mark_loaded(4);
            return 0;
        case a_sparse_sectors:
            sparse_percent_given_ = false;
            set_u64_value(attribute, value);
            invalidate(11);
            mark_loaded(12);
            return 0;
        case a_target:
            if (value == format_target_cache) return set_error(19, error);
            [[fallthrough]];
        case a_size_mode:
            set_u64_value(attribute, value);
            invalidate(6);
            invalidate(8);
            invalidate(derived_size_group());
            return 0;
        default: return set_error_formatted(err_not_settable, error, attribute, type_name());
    }
}

std::uint64_t nmx_format_handle::load_format_limits(std::uint16_t group, qvo_error* error) {
    mark_loaded(9);
    std::uint32_t sector_size = 0;
    std::uint64_t index_type = 0;
    std::uint8_t ptrim = 0;
    cached_u32(a_sector_size, &sector_size);
    cached_u64(a_eb_index_type, &index_type);
    cached_u8(a_ptrim, &ptrim);
    if (std::uint64_t code = device_->open(error)) return record_group_code(group, code, nullptr);
    api::format_limits_record r{};
    r.sector_size = sector_size;
    r.reserved_4[4] = static_cast<std::uint8_t>(index_type > 2 ? 2 : index_type);  // byte 8
    r.reserved_41[0] = ptrim;                                                      // byte 41
    const int rc = request(device_->device_handle(), req::get_format_limits, &r);
    const int err = errno;
    device_->close(nullptr);
    if (rc < 0) return record_group_code(group, error_from_errno(err, error), nullptr);
    std::uint64_t mode = format_size_default;
    cached_u64(a_size_mode, &mode);
    set_u8_flag(a_disallow_overformat, r.over_format_refused);
    set_u32_value(a_sector_size, r.sector_size);
    set_u64_value(a_max_size,
                  mode == format_size_overformat && r.largest > r.factory ? r.largest : r.factory);
    record_group_code(group, 0, nullptr);
    mark_loaded(6);
    mark_loaded(7);
    return 0;
}

std::uint64_t nmx_format_handle::load_reserve(qvo_error* error) {
    for (std::uint32_t a : {a_sector_size, a_size_bytes})
        if (std::uint64_t code = load_attribute(a, error))
            return record_group_code(8, code, nullptr);
    if (std::uint64_t code = device_->load_attribute(dev_physical_size, error))
        return record_group_code(8, code, nullptr);
    std::uint32_t chosen = 0, native = 0;
    std::uint64_t size = 0, index_type = 0;
    cached_u32(a_sector_size, &chosen);
    cached_u64(a_size_bytes, &size);
    cached_u64(a_eb_index_type, &index_type);
    // A card that was never formatted has no sector size of its own yet: the
    // chosen one is then the native one.
    if (device_->load_attribute(dev_sector_size, nullptr) != 0 ||
        !device_->cached_u32(dev_sector_size, &native) || native == 0)
        native = chosen;
    // A zero sector size would divide by zero: the device answered nonsense.
    if (chosen == 0) return record_group_code(8, set_error(err_internal, error), nullptr);
    std::uint64_t count = size / chosen;
    if (native != chosen) count = count * chosen / native;
    if (std::uint64_t code = device_->open(error)) return record_group_code(8, code, nullptr);
    reserve_result reserve{};
    const int rc = reserve_state(device_->device_handle(), native, count, index_type, &reserve);
    device_->close(nullptr);
    if (rc < 0) return record_group_code(8, error_from_errno(rc, error), nullptr);
    set_float_value(a_reserve, reserve.reserve_pct);
    return record_group_code(8, 0, nullptr);
}

std::uint64_t nmx_format_handle::load_attribute_group(std::uint16_t group, qvo_error* error) {
    switch (group) {
        case 2:
            set_u32_value(a_min_sector_size, 512);
            set_u32_value(a_max_sector_size, 4096);
            set_u8_flag(a_power_of_two, 1);
            mark_loaded(2);
            return 0;
        case 3: mark_loaded(3); return 0;
        case 4: {
            if (!percent_given_) return 0;
            if (!group_loaded(5))
                return record_group_code(4, set_error(err_internal, error), nullptr);
            if (std::uint64_t code = ensure_attribute(a_max_size, error))
                return record_group_code(4, code, nullptr);
            std::uint8_t pct = 100;
            std::uint64_t max = 0;
            cached_u8(a_size_pct, &pct);
            cached_u64(a_max_size, &max);
            set_u64_value(a_size_bytes, pct == 100 ? max : pct * max / 100);
            return record_group_code(4, 0, nullptr);
        }
        case 5: {
            if (percent_given_) return 0;
            if (!group_loaded(4))
                return record_group_code(5, set_error(err_internal, error), nullptr);
            if (std::uint64_t code = ensure_attribute(a_max_size, error))
                return record_group_code(5, code, nullptr);
            std::uint64_t size = 0, max = 0;
            cached_u64(a_size_bytes, &size);
            cached_u64(a_max_size, &max);
            // A device reporting no largest size gives no percentage rather than a division by
            // zero.
            if (max == 0) return record_group_code(5, set_error(err_internal, error), nullptr);
            set_u8_flag(a_size_pct, static_cast<std::uint8_t>(size * 100 / max));
            return record_group_code(5, 0, nullptr);
        }
        case 6:
        case 7:
        case 9: return load_format_limits(group, error);
        case 8: return load_reserve(error);
        case 10: {
            const std::uint64_t code = device_->open_lock_channel(error);
            if (code == 0) {
                set_u32_value(a_multiplier, 8);
                device_->close_lock_channel(nullptr);
            } else {
                set_u32_value(a_multiplier, 0);
            }
            return record_group_code(10, code, nullptr);
        }
        case 11: {
            if (sparse_percent_given_) return 0;
            std::uint64_t sectors = 0;
            if (!group_loaded(12) || !cached_u64(a_sparse_sectors, &sectors))
                return record_group_code(11, set_error(err_internal, error), nullptr);
            set_u8_flag(a_sparse_pct,
                        static_cast<std::uint8_t>(sectors * 100 / sparse_sector_limit));
            return record_group_code(11, 0, nullptr);
        }
        case 12: {
            if (!sparse_percent_given_) return 0;
            std::uint8_t pct = 0;
            if (!group_loaded(11) || !cached_u8(a_sparse_pct, &pct))
                return record_group_code(12, set_error(err_internal, error), nullptr);
            set_u64_value(a_sparse_sectors, pct * sparse_sector_limit / 100);
            return record_group_code(12, 0, nullptr);
        }
        default: return 0;
    }
}

std::uint64_t nmx_format_handle::check_device_state(qvo_error* error) {
    device_->clear_cache();
    std::uint64_t state = 0;
    if (device_->load_attribute_group(35, nullptr) != 0 ||
        !device_->cached_u64(dev_nmx_state, &state))
        return set_error(err_bad_state, error);
    if (state >= 1 && state <= 3) return set_error(24, error);
    if (state == 4) return set_error(32, error);
    if (state >= 5) return set_error(err_bad_state, error);
    return 0;
}

std::uint64_t nmx_format_handle::validate(qvo_error* error) {
    clear_error(error);
    if (validated_) return 0;
    if (std::uint64_t code = check_device_state(error)) return code;
    for (std::uint32_t a :
         {a_min_sector_size, a_max_sector_size, a_sector_size, a_power_of_two, a_multiplier,
          a_size_mode, a_disallow_overformat, a_max_size, a_size_bytes, a_sparse_sectors, a_force,
          a_reserve, a_atomic_writes, a_ptrim, a_eb_index_type})
        if (std::uint64_t code = ensure_attribute(a, error)) return code;
    std::uint32_t sector = 0, low = 0, high = 0, multiplier = 0;
    std::uint8_t power_of_two = 0, force = 0, ptrim = 0, atomic = 0;
    std::uint64_t size = 0, max = 0, index_type = 0;
    float reserve = 0;
    cached_u32(a_sector_size, &sector);
    cached_u32(a_min_sector_size, &low);
    cached_u32(a_max_sector_size, &high);
    cached_u32(a_multiplier, &multiplier);
    cached_u8(a_power_of_two, &power_of_two);
    cached_u8(a_force, &force);
    cached_u8(a_ptrim, &ptrim);
    cached_u8(a_atomic_writes, &atomic);
    cached_u64(a_size_bytes, &size);
    cached_u64(a_max_size, &max);
    cached_u64(a_eb_index_type, &index_type);
    cached_float(a_reserve, &reserve);
    if (sector < low || sector > high) return set_error_formatted(45, error, sector, low, high);
    if (power_of_two && !std::has_single_bit(sector)) return set_error_formatted(44, error, sector);
    // A multiplier of 0 (no lock channel) would divide by zero: its group
    // load failed above, so this only guards a device that answered 0.
    if (multiplier == 0 || sector % multiplier != 0)
        return set_error_formatted(43, error, sector, multiplier);
    if (size > max)
        return set_error_formatted(39, error, static_cast<double>(static_cast<float>(size) / 1e9f),
                                   "GB", static_cast<double>(static_cast<float>(max) / 1e9f), "GB");
    if (size == 0) return set_error(38, error);
    std::uint64_t sparse = 0;
    if (!cached_u64(a_sparse_sectors, &sparse)) return set_error(err_internal, error);
    if (sparse > sparse_sector_limit)
        return set_error_formatted(5001, error, static_cast<unsigned>(sparse),
                                   static_cast<unsigned>(sparse_sector_limit));
    std::uint8_t flag = 0;
    if (device_->ensure_attribute(dev_leb_map_present, nullptr) == 0 &&
        device_->cached_u8(dev_leb_map_present, &flag) && flag == 0)
        return set_error(31, error);
    if (device_->ensure_attribute(dev_nv_data_scan_skipped, nullptr) == 0 &&
        device_->cached_u8(dev_nv_data_scan_skipped, &flag) && flag != 0 && !force)
        return set_error(37, error);
    if (reserve == 0.0f) return set_error(46, error);
    if ((ptrim || atomic) && index_type == format_ebidx_none) return set_error(91, error);
    validated_ = true;
    return 0;
}

}  // namespace kbl
