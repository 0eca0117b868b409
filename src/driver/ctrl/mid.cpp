#include "driver/ctrl/mid.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/mid_tags.h"
#include "driver/ctrl/smp_discover.h"
#include "driver/ctrl/smp_i2c.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t seen_product = 1, seen_controller = 2, seen_adapter = 4, seen_nand = 8, seen_fatal = 16;
constexpr char zero_uuid[] = "00000000-0000-0000-0000-000000000000";

// One element inside a section body.
struct element {
    std::uint8_t tag;
    std::uint8_t length;
    const std::uint8_t* value;

    std::uint32_t integer() const
    {
        if (length >= 4)
            return value[0] | value[1] << 8 | value[2] << 16 | static_cast<std::uint32_t>(value[3]) << 24;
        if (length >= 2)
            return static_cast<std::uint32_t>(value[0] | value[1] << 8);
        return value[0];
    }
    std::uint16_t u16() const { return static_cast<std::uint16_t>(length >= 2 ? (value[0] | value[1] << 8) : value[0]); }
    bool boolean() const { return value[0] != 0; }
    void text(char* out, std::size_t capacity) const
    {
        std::size_t n = std::min<std::size_t>(length, capacity);
        std::memcpy(out, value, n);
        out[n] = 0;
    }
};

// Calls `apply` for each element of the body at `body` (length L - 2).
template <typename F>
bool for_each_element(const std::uint8_t* body, unsigned L, F apply)
{
    if (L == 2 || body[1] + 2u >= L)
        return false;
    bool any = false;
    unsigned o = 0;
    for (;;) {
        element e{body[o], body[o + 1], body + o + 2};
        apply(e);
        any = true;
        if (o >= L - 2 || o + e.length + 2u >= L)
            break;
        unsigned next = o + e.length + 2u;
        // Offsets are 8 bits wide: nothing beyond 255 can be addressed.
        if (next > 255 || next >= L - 2 || next + body[next + 1] + 2u >= L)
            break;
        o = next;
    }
    return any;
}

struct required_table {
    const std::uint8_t* tags;
    std::size_t count;
};

void check_required(nand_dev* nd, pipeline_dev* pd, const bool (&present)[256], const std::uint8_t* tags,
                    std::size_t count)
{
    bool missing = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!present[tags[i]]) {
            ctrl_print(ctrl_error,
                       "%s: Manufacturing configuration data incomplete (0x%x). Please contact customer support.\n",
                       nd->name, tags[i]);
            missing = true;
        }
    }
    if (missing)
        pd->minimal_mode_flags |= 0x20001;
}

std::uint64_t serial_hash(const char* text)
{
    std::uint64_t h = 0;
    for (const char* p = text; *p; ++p)
        h = h * 257 + static_cast<unsigned char>(*p);
    return h;
}

void parse_product(nand_dev* nd, const std::uint8_t* body, unsigned L, pipeline_dev* pd, std::uint32_t* seen)
{
    mid_values& m = nd->mid;
    std::strcpy(m.product_uuid, zero_uuid);
    bool uuid_found = false;
    bool present[256] = {};
    bool any = for_each_element(body, L, [&](const element& e) {
        present[e.tag] = true;
        switch (e.tag) {
        case mid_product_name: e.text(m.product_name, 128); break;
        case mid_product_text6: e.text(m.product_text6, 127); break;
        case mid_product_text9: e.text(m.product_text9, 127); break;
        case mid_product_text10: e.text(m.product_text10, 128); break;
        case mid_product_min_driver_version:
            e.text(m.min_driver_version, 127);
            if (!mid_driver_version_ok(m.min_driver_version)) {
                ctrl_print(ctrl_error, "%s MINIMAL MODE DRIVER: Driver version %u.%u.%u less than minimum %s\n",
                           nd->name, driver_version_numbers[0], driver_version_numbers[1], driver_version_numbers[2],
                           m.min_driver_version);
                pd->minimal_mode_flags |= 0x801;
            }
            break;
        case mid_product_min_power: m.product_min_power_mw = e.integer(); break;
        case mid_product_uuid:
            e.text(m.product_uuid, 36);
            uuid_found = true;
            break;
        case mid_product_max_throttle: m.product_max_throttle_mw = e.integer() == 21000 ? 0 : e.integer(); break;
        default: break;
        }
    });
    if (any)
        *seen |= seen_product;
    static const std::uint8_t required[] = {mid_product_name, mid_product_tag_2, mid_product_tag_3, mid_product_tag_4,
        mid_product_text10};
    check_required(nd, pd, present, required, sizeof required);
    if (!uuid_found)
        ctrl_print(ctrl_error, "%s: Product Configuration missing UUID!  Using default.\n", nd->name);
    ctrl_print(ctrl_info, "%s: Product UUID is %s\n", nd->name, m.product_uuid);
}

bool in(std::uint16_t v, std::initializer_list<std::uint16_t> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

void take_adapter(nand_dev* nd, pipeline_dev* pd, const char* serial, bool found, std::uint16_t board_class,
                  bool from_board_type_5)
{
    if (found) {
        if (from_board_type_5)
            ctrl_print(ctrl_info, "%s: adapter serial number is %s\n", nd->name, serial);
        else
            ctrl_print(ctrl_info, "%s: Adapter serial number is %s\n", nd->name, serial);
        std::snprintf(pd->adapter_serial_text, sizeof pd->adapter_serial_text, "%.128s", serial);
        pd->adapter_serial_hash = serial_hash(pd->adapter_serial_text);
    }
    pd->board_class = board_class;
    pd->adapter_position = adapter_position(nd, board_class);
    pd->adapter_known = true;
}

void parse_board(nand_dev* nd, const std::uint8_t* body, unsigned L, pipeline_dev* pd)
{
    mid_values& m = nd->mid;
    char serial[129] = {};
    bool serial_found = false;
    std::uint16_t type = 0;
    bool present[256] = {};
    for_each_element(body, L, [&](const element& e) {
        present[e.tag] = true;
        switch (e.tag) {
        case mid_board_serial:
            e.text(serial, 128);
            serial_found = true;
            break;
        case mid_board_type: type = e.u16(); break;
        case mid_board_pcie_bandwidth: {
            std::uint32_t v = e.integer();
            ctrl_print(ctrl_info, "%s: Required PCIE bandwidth %u.%03u GBytes per sec\n", nd->name, v / 1000, v % 1000);
            break;
        }
        case mid_board_power_cut:
            if (e.value[0] < 3 && e.value[0] > m.power_cut_capability)
                m.power_cut_capability = e.value[0];
            break;
        case mid_board_min_fan_rpm:
            m.min_fan_rpm = e.u16();
            ctrl_print(ctrl_info, "%s: Minimum Fan Speed Threshold %u RPM\n", nd->name, m.min_fan_rpm);
            break;
        default: break;
        }
    });
    if (serial_found && in(type, {6, 7, 8, 9, 10, 12, 14, 15, 16})) {
        std::snprintf(m.board_serial, sizeof m.board_serial - 1, "%s", serial);
        if (type == 14) {
            pmp_addr own = smp_own_address(nd);
            char path[40] = "-";
            std::size_t used = 1;
            for (unsigned i = 0; i < own.length; ++i)
                used += static_cast<std::size_t>(std::snprintf(path + used, sizeof path - used, "%d", own.bytes[i]));
            if (std::strlen(m.board_serial) + used <= 129)
                std::strcat(m.board_serial, path);
        }
        ctrl_print(ctrl_info, "%s: Board serial number is %s\n", nd->name, m.board_serial);
        m.board_serial_hash = serial_hash(m.board_serial);
    }
    if (in(type, {1, 2, 3, 4, 7, 8, 11, 12, 14, 15, 16}))
        take_adapter(nd, pd, serial, serial_found, type, false);
    else if (type == 5 && !pd->adapter_known)
        take_adapter(nd, pd, serial, serial_found, 4, true);
    static const std::uint8_t required[] = {mid_board_serial, mid_board_tag_2, mid_board_type, mid_board_tag_4,
        mid_board_pcie_bandwidth, mid_board_power_cut, mid_board_tag_8};
    check_required(nd, pd, present, required, sizeof required);
}

void parse_controller(nand_dev* nd, const std::uint8_t* body, unsigned L, pipeline_dev* pd, std::uint32_t* seen)
{
    mid_values& m = nd->mid;
    bool present[256] = {};
    bool any = for_each_element(body, L, [&](const element& e) {
        present[e.tag] = true;
        std::uint32_t v = e.integer();
        switch (e.tag) {
        case mid_controller_default_capacity:
            m.default_capacity_mb = v;
            ctrl_print(ctrl_info, "%s: Default capacity        %u.%03u GBytes\n", nd->name, v / 1000, v % 1000);
            break;
        case mid_controller_sector_size: {
            ctrl_print(ctrl_info, "%s: Default sector size     %u bytes\n", nd->name, v);
            std::uint32_t clamped = std::clamp<std::uint32_t>(v, 512, 4096);
            nd->sector_size = clamped;
            if (clamped != v)
                ctrl_print(ctrl_info, "%s:        but limited by OS to %u bytes\n", nd->name, clamped);
            break;
        }
        case mid_controller_rated_endurance:
            m.rated_endurance = v;
            m.rated_endurance_x1000 = static_cast<std::uint64_t>(v) * 1000;
            ctrl_print(ctrl_info, "%s: Rated endurance         %u.%02u PBytes\n", nd->name, v / 1000, v % 1000);
            break;
        case mid_controller_two_plane: m.two_plane_request = e.boolean() ? 1 : 0; break;
        case mid_controller_block_range_base: m.block_range_base = e.u16(); break;
        case mid_controller_block_range_count: m.block_range_count = e.u16(); break;
        case mid_controller_temp_range:
            m.temp_range_c = e.u16();
            ctrl_print(ctrl_info, "%s: %uC temp range hardware found\n", nd->name, m.temp_range_c);
            break;
        case mid_controller_byte14: m.controller_byte14 = e.value[0]; break;
        case mid_controller_nand_module_mask: {
            m.nand_module_mask = e.value[0];
            const mid_locator& loc3 = nd->mid_locators[2];
            std::uint8_t present_mask = nd->device_info[loc3.length > 0 ? std::min<unsigned>(loc3.length, 8) : 0][14];
            if (present_mask != 0 && present_mask != m.nand_module_mask) {
                ctrl_print(ctrl_error,
                           "%s MINIMAL MODE DRIVER: NAND Module Mask (0x%x) doesn't match NAND Present Mask (0x%x)\n",
                           nd->name, m.nand_module_mask, present_mask);
                pd->minimal_mode_flags |= 0x401;
            }
            break;
        }
        case mid_controller_bank_limit: m.bank_limit = v; break;
        case mid_controller_nand_if_word1: m.nand_if_word1 = e.u16(); break;
        case mid_controller_nand_if_word2: m.nand_if_word2 = e.u16(); break;
        case mid_controller_nand_if_word3: m.nand_if_word3 = e.value[0]; break;
        case mid_controller_max_capacity:
            m.max_capacity_mb = v;
            ctrl_print(ctrl_info, "%s: Maximum capacity        %u.%03u GBytes\n", nd->name, v / 1000, v % 1000);
            break;
        case mid_controller_pads_per_bank: m.pads_per_bank = v; break;
        case mid_controller_physical_banks: m.physical_banks = v; break;
        case mid_controller_dies_per_target: m.dies_per_target = v; break;
        case mid_controller_ecc_blocks_per_sector: m.ecc_blocks_per_sector = v == 0 ? 1 : v; break;
        case mid_controller_calibration:
            if (e.length <= sizeof m.calibration)
                std::memcpy(m.calibration, e.value, e.length);
            break;
        case mid_controller_calibration_sample_rate: m.calibration_sample_rate = v; break;
        case mid_controller_mark31: m.controller_mark31 = e.boolean(); break;
        default: break;
        }
    });
    if (any)
        *seen |= seen_controller;
    static const std::uint8_t required[] = {mid_controller_default_capacity, mid_controller_sector_size,
        mid_controller_rated_endurance, mid_controller_bank_limit, mid_controller_pads_per_bank,
        mid_controller_physical_banks, mid_controller_dies_per_target, mid_controller_ecc_blocks_per_sector,
        mid_controller_calibration, mid_controller_calibration_sample_rate, mid_controller_mark31};
    check_required(nd, pd, present, required, sizeof required);
}

void parse_adapter(nand_dev* nd, const std::uint8_t* body, unsigned L, pipeline_dev* pd, std::uint32_t* seen)
{
    bool any = for_each_element(body, L, [&](const element& e) {
        if (e.tag == mid_adapter_external_power_override) {
            ctrl_print(ctrl_info, "%s: MID: external_power_override enabled\n", nd->name);
            pd->external_power_override = true;
        }
    });
    if (any)
        *seen |= seen_adapter;
}

void parse_nand(nand_dev* nd, const std::uint8_t* body, unsigned L, pipeline_dev* pd, std::uint32_t* seen)
{
    mid_values& m = nd->mid;
    bool present[256] = {};
    auto blob = [&](const element& e, std::uint8_t* out, std::uint32_t* length, std::size_t capacity,
                    const char* what) {
        if (e.length == 0 || e.length > capacity) {
            *length = 0;
            ctrl_print(ctrl_error, "%s: %s blob is too long\n", nd->name, what);
            *seen |= seen_fatal;
        } else {
            std::memcpy(out, e.value, e.length);
            *length = e.length;
        }
    };
    bool any = for_each_element(body, L, [&](const element& e) {
        present[e.tag] = true;
        switch (e.tag) {
        case mid_nand_equalization1: blob(e, m.eq_table1, &m.eq_table1_length, 128, "equalization 1"); break;
        case mid_nand_equalization2: blob(e, m.eq_table2, &m.eq_table2_length, 128, "equalization 2"); break;
        case mid_nand_read_count_step: m.read_count_step = e.u16() * 10000u; break;
        case mid_nand_read_count_limit: m.read_count_limit = e.u16() * 10000u; break;
        case mid_nand_flag15: m.nand_flag15 = e.boolean() ? 1 : 0; break;
        case mid_nand_flag17: m.nand_flag17 = e.boolean(); break;
        case mid_nand_worn_ranges:
            if (e.length == 0 || e.length > 40) {
                m.worn_range_count = 0;
                ctrl_print(ctrl_error, "%s: Worn Ranges blob is too long\n", nd->name);
                *seen |= seen_fatal;
            } else {
                m.worn_range_count = e.length / 4u;
                for (unsigned i = 0; i < m.worn_range_count; ++i) {
                    m.worn_ranges[i][0] = static_cast<std::uint16_t>(e.value[4 * i] | e.value[4 * i + 1] << 8);
                    m.worn_ranges[i][1] = static_cast<std::uint16_t>(e.value[4 * i + 2] | e.value[4 * i + 3] << 8);
                }
            }
            break;
        case mid_nand_byte19: m.nand_byte19 = e.value[0]; break;
        case mid_nand_id:
            std::memset(m.nand_id, 0, sizeof m.nand_id);
            m.nand_id_length = 0;
            if (e.length >= 1 && e.length <= 8) {
                std::memcpy(m.nand_id, e.value, e.length);
                m.nand_id_length = e.length;
            } else {
                ctrl_print(ctrl_error, "%s: Nand ID bytes have invalid length! %d \n", nd->name, e.length);
                *seen |= seen_fatal;
            }
            break;
        case mid_nand_signature:
            if (e.length <= 4) {
                std::memcpy(m.nand_signature, e.value, e.length);
                m.nand_signature_length = e.length;
            } else {
                m.nand_signature_length = 0;
            }
            break;
        default: break;
        }
    });
    if (any)
        *seen |= seen_nand;
    static const std::uint8_t required[] = {mid_nand_equalization1, mid_nand_read_count_step, mid_nand_read_count_limit,
        mid_nand_tag_12, mid_nand_tag_13, mid_nand_tag_14, mid_nand_byte19, mid_nand_id, mid_nand_signature};
    check_required(nd, pd, present, required, sizeof required);
}

}  // namespace

void mid_defaults(nand_dev* nd, pipeline_dev* pd)
{
    mid_values& m = nd->mid;
    m.two_plane_request = 2;
    m.block_range_base = 0;
    m.block_range_count = 0xFFFF;
    m.nand_flag15 = -1;
    m.rated_endurance_x1000 = 0;
    m.power_cut_capability = 0;
    m.temp_range_c = 85;
    pd->board_class = 0;
}

int mid_parse(nand_dev* nd, pipeline_dev* pd)
{
    mid_defaults(nd, pd);
    std::uint32_t seen = 0;
    for (unsigned i = 0; i < 3; ++i)
        mid_parse_record(nd, nd->mid_locators[i], pd, &seen);
    for (unsigned i = 3; i < 6; ++i)
        if (mid_parse_record(nd, nd->mid_locators[i], pd, &seen) == 0)
            break;
    if (!(seen & seen_product))
        ctrl_print(ctrl_error, "%s: MID missing Product section.\n", nd->name);
    if (!(seen & seen_controller))
        ctrl_print(ctrl_error, "%s: MID missing Controller section.\n", nd->name);
    if (!(seen & seen_nand))
        ctrl_print(ctrl_error, "%s: MID missing NAND section.\n", nd->name);
    bool complete = (seen & (seen_product | seen_controller | seen_nand)) == (seen_product | seen_controller | seen_nand);
    return complete && !(seen & seen_fatal) ? 0 : -1;
}

int mid_parse_record(nand_dev* nd, const mid_locator& locator, pipeline_dev* pd, std::uint32_t* seen)
{
    const mgmt_page* page = nullptr;
    if (locator.length == 0 || mgmt_page_get(nd, locator, &page) != 0)
        return -1;
    return mid_parse_buffer(nd, reinterpret_cast<const std::uint8_t(&)[1024]>(page->data), pd, seen);
}

int mid_parse_buffer(nand_dev* nd, const std::uint8_t (&record)[1024], pipeline_dev* pd, std::uint32_t* seen)
{
    int result = -1;
    unsigned offset = 0;
    for (bool first = true;; first = false) {
        if (offset + 4 > 1024)
            break;
        const std::uint8_t* s = record + offset;
        unsigned L = static_cast<unsigned>(s[2] | s[3] << 8);
        if (s[0] != mid_section_format || L < 2 || offset + L + 4 >= 1024)
            break;
        const std::uint8_t* body = s + 4;
        if (ctrl_crc16(body, L - 2) != static_cast<std::uint16_t>(s[2 + L] | s[3 + L] << 8))
            break;
        if (first)
            result = 0;
        switch (s[1]) {
        case mid_section_product: parse_product(nd, body, L, pd, seen); break;
        case mid_section_board: parse_board(nd, body, L, pd); break;
        case mid_section_controller: parse_controller(nd, body, L, pd, seen); break;
        case mid_section_adapter: parse_adapter(nd, body, L, pd, seen); break;
        case mid_section_nand: parse_nand(nd, body, L, pd, seen); break;
        default: break;
        }
        offset += 4 + L;
    }
    mid_validate(nd, pd);
    return result;
}

void mid_validate(nand_dev* nd, pipeline_dev* pd)
{
    const mid_values& m = nd->mid;
    const struct {
        bool ok;
        unsigned code;
    } checks[] = {
        {m.physical_banks == 4 || m.physical_banks == 8, mid_controller_physical_banks},
        {m.dies_per_target == 1 || m.dies_per_target == 2, mid_controller_dies_per_target},
        {m.nand_id_length != 0, mid_nand_id},
        {m.nand_signature_length == 4, mid_nand_signature},
    };
    for (const auto& check : checks) {
        if (!check.ok) {
            ctrl_print(ctrl_error, "%s: Invalid manufacturing configuration data (0x%x). Please contact customer support.\n",
                       nd->name, check.code);
            pd->minimal_mode_flags |= 0x20001;
        }
    }
}

bool mid_driver_version_ok(const char* text)
{
    const char* p = text;
    for (unsigned i = 0; i < 3; ++i) {
        char* end = nullptr;
        unsigned long wanted = std::strtoul(p, &end, 10);
        if (driver_version_numbers[i] > wanted)
            return true;
        if (driver_version_numbers[i] < wanted)
            return false;
        if (*end != '.')
            return true;
        p = end + 1;
    }
    return true;
}

std::uint8_t adapter_position(nand_dev* nd, std::uint16_t board_class)
{
    pmp_addr own = smp_own_address(nd);
    int position = -1;
    for (unsigned i = 0; i < own.length; ++i)
        position = std::max(position, static_cast<int>(static_cast<std::int8_t>(own.bytes[i] - 1)));
    if (position < 0) {
        std::uint8_t status[4];
        if (smp_i2c_read_status(nd, status) != 0)
            return 0xFF;
        // The processor's slot value is its status byte 0 unless bit 7 is set.
        position = (status[0] & 0x80) ? 0 : status[0];
    }
    if (board_class != 4)
        return static_cast<std::uint8_t>(position);
    std::uint8_t f = 0;
    if (smp_i2c_read_reg4(nd, &f) != 0)
        f = 0;
    return static_cast<std::uint8_t>((f & 3) + ((f & 0x10) ? 4 : 0));
}

int mgmt_page_get(nand_dev* nd, const mid_locator& locator, const mgmt_page** out)
{
    std::lock_guard lock(nd->mgmt_lock);
    for (const auto& page : nd->mgmt_pages) {
        if (page.key.length == locator.length && page.key.record == locator.record &&
            std::equal(page.key.hops, page.key.hops + locator.length, locator.hops)) {
            *out = &page;
            return 0;
        }
    }
    if (locator.length == 0)
        return 1;
    mgmt_page page{locator, {}};
    pmp_addr address{locator.length, {}};
    std::memcpy(address.bytes, locator.hops, locator.length);
    int n = pmp_kv_read(&nd->link, nd->pmp_mutex, address, pmp_key_mfg_data, locator.record * 1024u, page.data,
                        sizeof page.data);
    if (n != 1024)
        return 1;
    nd->mgmt_pages.push_back(page);
    *out = &nd->mgmt_pages.back();
    return 0;
}

}  // namespace qvo::driver
