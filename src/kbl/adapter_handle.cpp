// Adapter handle: creation over a copy of a device handle, and the board's
// group loaders (power limit, bus power, board identity, controller version).
#include "kbl/adapter_handle.h"

#include <memory>
#include <new>

#include "kbl/error_table.h"
#include "kbl/info_area.h"
#include "kbl/nmx_tables.h"
#include "kbl/record.h"

namespace kbl {
namespace {

const std::uint16_t group_1[] = {1, 60, 61, 309, 310, 0};
const std::uint16_t group_2[] = {2, 135, 136, 137, 138, 139, 0};
const std::uint16_t group_3[] = {3, 8, 9, 10, 11, 12, 13, 14, 0};
const std::uint16_t group_4[] = {4,   4,   5,   6,   62,  64,  134, 246, 261, 264, 265, 266,
                                 267, 287, 288, 289, 290, 291, 312, 317, 318, 332, 343, 0};
const std::uint16_t group_5[] = {5, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371, 0};
const std::uint16_t group_6[] = {6, 301, 302, 303, 304, 305, 0};
const std::uint16_t* const adapter_rows[] = {group_1, group_2, group_3, group_4, group_5, group_6};

void adapter_tables_free() {
    release_kind_tables(adapter_tables());
}

// Card information (nr 27): the board's power fields.
constexpr std::size_t power_valid = 584, power_override = 585, power_connected = 586,
                      power_monitor = 587, power_limit_mw = 588, power_monitor_enable = 592;

}  // namespace

kind_tables& adapter_tables() {
    static kind_tables tables;
    return tables;
}

bool adapter_tables_init() {
    return init_kind_tables(adapter_tables(), adapter_rows, std::size(adapter_rows),
                            adapter_tables_free);
}

std::uint64_t check_adapter_handle(handle_base* h, qvo_error* error) {
    clear_error(error);
    if (!handle_base::is_live(h)) return set_error(err_invalid_handle, error);
    if (h->kind() != object_kind::adapter) return set_error(err_no_interface, error);
    return 0;
}

std::uint64_t adapter_handle::create_from_nmx(adapter_handle** out, qvo_error* error,
                                              handle_base* device) {
    clear_error(error);
    *out = nullptr;
    nmx_handle* source = as_nmx_handle(device);
    if (!source) return set_error(err_invalid_handle, error);
    if (std::uint64_t code = source->open(error)) return code;
    source->close(nullptr);
    auto* adapter = new (std::nothrow) adapter_handle();
    if (!adapter) return set_error(err_no_memory, error);
    // Without the device tables the copy cannot answer; the adapter then
    // answers 1 from every load.
    if (nmx_tables_init()) nmx_handle::create_by_copy(&adapter->device_, nullptr, source);
    *out = adapter;
    return 0;
}

adapter_handle::~adapter_handle() {
    delete device_;
}

std::uint64_t adapter_handle::open(qvo_error* error) {
    clear_error(error);
    if (!device_) return set_error(err_invalid_handle, error);
    return device_->open(error);
}

std::uint64_t adapter_handle::close(qvo_error* error) {
    clear_error(error);
    if (!device_) return set_error(err_invalid_handle, error);
    return device_->close(error);
}

bool adapter_handle::is_open(qvo_error* error) {
    return device_ && device_->is_open(error);
}

std::uint64_t adapter_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                              qvo_error* error) {
    return kind_attribute_group(adapter_tables(), attribute, group, error);
}

std::uint64_t adapter_handle::persistent_paths(char*** paths, std::uint16_t* count,
                                               qvo_error* error) {
    clear_error(error);
    if (paths) *paths = nullptr;
    if (count) *count = 0;
    return 0;
}

std::uint64_t adapter_handle::load_attribute_group(std::uint16_t group, qvo_error* error) {
    if (std::uint64_t code = open(error)) return code;
    std::uint64_t code = 0;
    switch (group) {
        case 1: code = load_power_limit(error); break;
        case 3: code = load_bus_power(error); break;
        case 4: code = load_board_identity(error); break;
        case 5: code = load_controller_version(error); break;
        // PCIe error flags and link figures come from the platform's PCI
        // configuration requests, which this platform does not offer; not stored,
        // so they are asked again each time.
        case 2:
        case 6: code = set_error(15, error); break;
        default: break;
    }
    close(nullptr);
    return code;
}

std::uint64_t adapter_handle::load_power_limit(qvo_error* error) {
    std::uint8_t r[sizeof(api::card_info_record)] = {};
    if (std::uint64_t code =
            request_group_on(*this, device_->device_handle(), 1, req::get_card_info, r, error))
        return code;
    if (r[power_valid] == 0) return 0;
    set_u8_flag(60, r[power_connected] ? 1 : 0);
    set_u8_flag(310, r[power_monitor] && r[power_monitor_enable] ? 1 : 0);
    if (const std::uint32_t mw = get<std::uint32_t>(r, power_limit_mw))
        set_float_value(309, static_cast<float>(mw / 1000.0));
    set_u8_flag(61, r[power_override] ? 1 : 0);
    return 0;
}

std::uint64_t adapter_handle::load_bus_power(qvo_error* error) {
    std::uint8_t r[sizeof(api::sensors_record)] = {};
    if (std::uint64_t code =
            request_group_on(*this, device_->device_handle(), 3, req::get_sensors, r, error))
        return code;
    auto store = [this](std::uint32_t attribute, double raw, double scale) {
        if (raw != 0) set_float_value(attribute, static_cast<float>(raw / scale));
    };
    store(13, get<std::uint16_t>(r, 18), 1000.0);
    store(11, get<std::uint16_t>(r, 36), 1000.0);
    store(9, get<std::uint16_t>(r, 38), 1000.0);
    store(14, get<std::int32_t>(r, 32), 1000.0);
    store(12, get<std::uint16_t>(r, 40), 1000.0);
    store(8, get<std::uint16_t>(r, 42), 1000.0);
    // Peak current is counted in twenty-thousandths of an ampere.
    store(10, get<std::int32_t>(r, 24), 1000.0 * 20.0);
    return 0;
}

void adapter_handle::parse_information_area(const std::uint8_t* area) {
    parse_information_blocks(*this, area, {}, info_product | info_board | info_expected_nmx);
}

std::uint64_t adapter_handle::load_board_identity(qvo_error* error) {
    api::monitor_counters_record where{};
    const std::int32_t device = device_->device_handle();
    if (std::uint64_t code =
            request_group_on(*this, device, 4, req::get_monitor_counters, &where, error))
        return code;
    auto buffer = std::make_unique<api::data_block_record>();
    auto read_and_parse = [&](std::uint64_t first, std::uint64_t second) {
        *buffer = {};
        std::memcpy(buffer->key, &first, 8);
        std::memcpy(buffer->key + 8, &second, 8);
        const std::uint64_t code =
            request_group_on(*this, device, 4, req::read_data_block, buffer.get(), error);
        if (code == 0) parse_information_area(buffer->block);
        return code;
    };
    std::uint64_t code = read_and_parse(where.counters_0[2], where.counters_0[3]);
    if (code != 0 || !cached_string(343) || !*cached_string(343)) {
        clear_error(error);
        code = read_and_parse(where.counters_0[6], where.counters_0[7]);
    }
    return code;
}

std::uint64_t adapter_handle::load_controller_version(qvo_error* error) {
    api::smp_version_record r{};
    if (std::uint64_t code =
            request_group_on(*this, device_->device_handle(), 5, req::get_smp_version, &r, error))
        return code;
    if (r.present[1] == 0) return 0;
    store_smp_app_version(*this, r.app_version);
    return 0;
}

}  // namespace kbl
