// The firmware-update operation: creation, properties and their setters.
#include "kbl/nmx_update_handle.h"

#include <mutex>
#include <new>

#include "kbl/accessors.h"
#include "kbl/error_table.h"
#include "kbl/library_state.h"
#include "kbl/nmx_tables.h"
#include "kbl/nmx_update_attrs.h"

namespace kbl {

namespace a = update_attr;

namespace {

std::mutex tables_lock;

void update_tables_free() {
    std::lock_guard guard(tables_lock);
    free_kind_tables(nmx_update_tables());
}

constexpr std::uint64_t capability_update_fw = 1;

}  // namespace

kind_tables& nmx_update_tables() {
    static kind_tables tables;
    return tables;
}

bool nmx_update_tables_init() {
    std::lock_guard guard(tables_lock);
    if (nmx_update_tables().built) return true;
    static std::uint16_t group_1[a::last - a::first + 3];
    group_1[0] = 1;
    for (std::uint32_t i = a::first; i <= a::last; ++i)
        group_1[i - a::first + 1] = static_cast<std::uint16_t>(i);
    group_1[a::last - a::first + 2] = 0;
    const std::uint16_t* const rows[] = {group_1};
    if (!build_kind_tables(nmx_update_tables(), rows, 1)) return false;
    register_cleanup(update_tables_free);
    return true;
}

nmx_update_handle* as_nmx_update_handle(handle_base* h) {
    return handle_base::is_live(h) ? dynamic_cast<nmx_update_handle*>(h) : nullptr;
}

nmx_update_handle::nmx_update_handle(nmx_handle* device) : device_(device) {
    for (std::uint32_t p : {a::program_fpga, a::program_ctrlpdi, a::program_adaptpdi,
                            a::program_nce, a::program_ecc1})
        set_u8_flag(p, 1);
    for (std::uint32_t p :
         {a::program_optrom, a::wipe_optrom, a::pretend, a::virtual_controller_convert,
          a::forcing_downgrade, a::attached_update_enabled})
        set_u8_flag(p, 0);
    set_u64_value(a::optrom_arch, 0);
    set_u64_value(a::bypass_check, 0);
    set_u32_value(a::nor_address, 0xFFFFFFFF);
    set_u32_value(a::optrom_nor_address, 0xFFFFFFFF);
    for (std::uint32_t r : {a::fpga_result, a::ctrlpdi_result, a::adaptpdi_result, a::nce_result,
                            a::ecc1_result, a::version_result})
        set_u64_value(r, update_not_programmed);
    record_group_code(1, 0, nullptr);
    if (!(kbl_nmx_capabilities(device_, nullptr) & capability_update_fw)) set_status(88);
}

nmx_update_handle::~nmx_update_handle() {
    end_pending_steps();
    if (window_open_) {
        const nor_window& w = *device_->nor_flash();
        window_write(w, update_reg::update_running, window_read(w, update_reg::update_running) & ~1u);
        device_->close_nor_flash(nullptr);
        device_->close(nullptr);
    }
    archive_.close();
    delete device_;
}

std::uint64_t nmx_update_handle::create(handle_base* device, const char* path,
                                        nmx_update_handle** out, qvo_error* error) {
    clear_error(error);
    if (!nmx_update_tables_init()) return set_error(err_no_memory, error);
    if (!device) return set_error(err_invalid_handle, error);
    *out = nullptr;
    if (!as_nmx_handle(device)) return set_error(err_invalid_handle, error);
    nmx_handle* copy = nullptr;
    if (std::uint64_t code = nmx_handle::create_by_copy(&copy, error, device)) return code;
    copy->set_internal_access(true);
    auto* h = new (std::nothrow) nmx_update_handle(copy);
    if (!h) {
        delete copy;
        return set_error(err_no_memory, error);
    }
    std::uint64_t code = h->status_.code;
    if (code == 0) code = h->load_archive(path);
    if (code != 0) {
        if (error) {
            if (h->status_.code == code)
                *error = h->status_;
            else
                set_error(code, error);
        }
        delete h;
        return code;
    }
    *out = h;
    return 0;
}

std::uint64_t nmx_update_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                                 qvo_error* error) {
    return kind_attribute_group(nmx_update_tables(), attribute, group, error);
}

std::uint64_t nmx_update_handle::validate(qvo_error* error) const {
    if (error) *error = status_;
    return status_.code;
}

bool nmx_update_handle::flag(std::uint32_t attribute) const {
    std::uint8_t v = 0;
    return cached_u8(attribute, &v) && v != 0;
}

std::uint64_t nmx_update_handle::u64(std::uint32_t attribute) const {
    std::uint64_t v = 0;
    cached_u64(attribute, &v);
    return v;
}

std::uint32_t nmx_update_handle::u32(std::uint32_t attribute) const {
    std::uint32_t v = 0;
    cached_u32(attribute, &v);
    return v;
}

std::uint64_t nmx_update_handle::set_u8(std::uint32_t attribute, std::uint8_t value,
                                        qvo_error* error) {
    clear_error(error);
    const auto slot_of = [this](std::uint32_t p) -> slot* {
        switch (p) {
            case a::program_fpga: return &slots_[slot_controller];
            case a::program_nce: return &slots_[slot_nce];
            case a::program_ecc1: return &slots_[slot_ecc1];
            default: return nullptr;
        }
    };
    switch (attribute) {
        case a::pretend:
        case a::forcing_downgrade: set_u8_flag(attribute, value); return 0;
        case a::program_fpga:
        case a::program_ctrlpdi:
        case a::program_adaptpdi:
        case a::program_nce:
        case a::program_ecc1:
            set_u8_flag(attribute, value);
            if (!value)
                if (slot* s = slot_of(attribute)) {
                    s->part.image.clear();
                    s->loaded = false;
                }
            break;
        case a::program_optrom:
            if (!value) return 0;  // accepted; the option ROM stays as planned
            set_u8_flag(attribute, 1);
            set_u8_flag(a::wipe_optrom, 0);
            break;
        case a::wipe_optrom:
            set_u8_flag(attribute, value);
            if (value) set_u8_flag(a::program_optrom, 0);
            break;
        case a::virtual_controller_convert:
            if (value > 1) return set_error(15, error);
            set_u8_flag(attribute, value);
            break;
        case a::attached_update_enabled:
            if (!optrom_preloaded_) return set_error_formatted(19, error, "attached update");
            set_u8_flag(attribute, value);
            return 0;
        default: return handle_base::set_u8(attribute, value, error);
    }
    if (status_.code != 88) evaluate();
    return 0;
}

std::uint64_t nmx_update_handle::set_u32(std::uint32_t attribute, std::uint32_t value,
                                         qvo_error* error) {
    clear_error(error);
    if (attribute != a::nor_address && attribute != a::optrom_nor_address)
        return handle_base::set_u32(attribute, value, error);
    set_u32_value(attribute, value);
    return 0;
}

std::uint64_t nmx_update_handle::set_u64(std::uint32_t attribute, std::uint64_t value,
                                         qvo_error* error) {
    clear_error(error);
    if (attribute == a::optrom_arch) {
        set_u64_value(attribute, value);
    } else if (attribute == a::bypass_check) {
        set_u64_value(attribute, value);
        reevaluate_ = true;
    } else {
        return handle_base::set_u64(attribute, value, error);
    }
    if (status_.code != 88) evaluate();
    return 0;
}

std::uint64_t nmx_update_handle::set_string(std::uint32_t attribute, const char* value,
                                            qvo_error* error) {
    clear_error(error);
    if (attribute != a::override_part_number)
        return handle_base::set_string(attribute, value, error);
    const std::string text = value ? std::string(value).substr(0, 64) : "";
    cache_string(attribute, text.c_str(), a::text_room);
    preload_option_rom(text);
    if (optrom_preloaded_ && status_.code == 89) set_status(0);
    reevaluate_ = true;
    if (status_.code != 88) evaluate();
    return 0;
}

}  // namespace kbl
