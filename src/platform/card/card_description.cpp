#include "platform/card/card_description.h"

#include <json/json.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace qvo::card {

namespace {

constexpr int description_nesting_limit = 8;

// `text` with its trailing run of digits (hexadecimal ones when `hex`)
// counted on by `by`, keeping its width (and growing it when it overflows).
std::string count_on(const std::string& text, unsigned by, bool hex)
{
    std::size_t start = text.size();
    while (start > 0 && (hex ? std::isxdigit(static_cast<unsigned char>(text[start - 1]))
                             : std::isdigit(static_cast<unsigned char>(text[start - 1]))))
        --start;
    const std::string digits = text.substr(start);
    const std::uint64_t value = digits.empty() ? 0 : std::stoull(digits, nullptr, hex ? 16 : 10);
    std::ostringstream out;
    out << std::setfill('0') << std::setw(static_cast<int>(digits.size())) << (hex ? std::hex : std::dec)
        << value + by;
    return text.substr(0, start) + out.str();
}

}  // namespace

card_description default_card_description(unsigned number)
{
    card_description d;
    if (number == 0)
        return d;
    d.board_serial = count_on(d.board_serial, number, false);
    d.adapter_serial = count_on(d.adapter_serial, number, false);
    if (!d.oem_serial_number.empty())
        d.oem_serial_number = count_on(d.oem_serial_number, number, false);
    d.uuid = count_on(d.uuid, number, true);
    return d;
}

std::uint32_t firmware_version_pack(unsigned major, unsigned minor, unsigned micro)
{
    return (major & 0x3FF) << 20 | (minor & 0x3FF) << 10 | (micro & 0x3FF);
}

void apply_fault_script(card_description& d, const std::string& name)
{
    if (name == "lost_bus")
        d.lost_bus = true;
    else if (name == "incompatible_firmware")
        d.firmware_version = firmware_version_pack(8, 8, 0);
    else if (name == "poisoned_firmware")
        d.build_word = 0x40000000;
    else if (name == "no_smp")
        d.smp_fitted = false;
    else if (name == "smp_silent")
        d.smp_mode = "silent";
    else if (name == "smp_boot_loader")
        d.smp_mode = "boot_loader";
    else if (name == "broken_mid")
        d.broken_mid = true;
    else if (name == "unsupported_nand") {
        // A module of another maker in place of one the factory data names.
        d.nand_id = {0x98, 0x3A, 0xA5, 0x82, 0x7A};
        d.nand_present_mask = 0x03;
    }
    else if (name == "fallback_firmware")
        d.fallback_firmware = true;
    else if (name == "nor_erase_failure")
        d.nor_erase_fails = true;
    else if (name == "nor_program_failure")
        d.nor_program_fails = true;
    else if (name == "nor_stuck_busy")
        d.nor_stuck_busy = true;
    else if (name == "nor_locked_block")
        d.nor_locked_block = 0x800000;  // the main image's first block, locked until unlocked
    else if (name == "nor_verify_glitch")
        d.nor_verify_glitches = 1;
    else if (name == "incomplete_reset")
        d.incomplete_reset = true;
    else if (name == "power_good_lost")
        d.power_good = false;
    else if (name == "nand_clock_unlocked")
        d.nand_clock_locked = false;
    else if (name == "fpga_supply_low")
        d.fpga_core_code = 20000;
    else if (name == "pad_geometry")
        d.reported_pads = d.pads_per_bank + 1;  // two pads more than data pads
    else if (name == "no_banks")
        d.silent_banks = 0xFF;
    else if (name == "bank_gap")
        d.silent_banks = 0x02;
    else if (name == "write_protected")
        d.write_protected_pads = 0x1F;
    else if (name == "nand_id_mismatch") {
        // The factory data names a sixth identity byte the pads do not give.
        d.pad_nand_id = d.nand_id;
        d.pad_nand_id.push_back(0x01);
        d.nand_id.push_back(0x00);
    }
    else if (name == "mid_banks_mismatch")
        d.silent_banks = 0xF0;  // four banks answer, the factory data names eight
    else if (name == "banks_not_power_of_two")
        d.bank_limit = 6;
    else if (name == "block_range_short")
        d.block_range_count = 9;
    else if (name == "block_range_past_end")
        d.block_range_base = 0xF000;
    else if (name == "two_plane_refused")
        d.two_plane_request = 1;  // asked for, on a buffer too shallow for it
    else if (name == "bad_pad")
        d.bad_pads.push_back({0, 1});
    else if (name == "read_error")
        d.unreadable_pads.push_back({0, 2});
    else if (name == "stuck_request")
        d.stuck_requests = 1;
    else if (name == "power_cut") {
        // No hold-up capacitor: what was never reported is lost.
        d.programs_unreported = true;
        d.power_cut_capability = 0;
    }
    else
        throw std::invalid_argument("unknown fault script: " + name);
}

namespace {

std::uint32_t as_u32(const Json::Value& v, const std::string& key, std::uint32_t max)
{
    if (!v.isUInt() || v.asUInt() > max)
        throw std::runtime_error("card description: \"" + key + "\" must be a number up to " +
                                 std::to_string(max));
    return v.asUInt();
}

bool as_bool(const Json::Value& v, const std::string& key)
{
    if (!v.isBool())
        throw std::runtime_error("card description: \"" + key + "\" must be true or false");
    return v.asBool();
}

std::string as_text(const Json::Value& v, const std::string& key)
{
    if (!v.isString())
        throw std::runtime_error("card description: \"" + key + "\" must be a text");
    return v.asString();
}

std::map<std::uint8_t, std::int32_t> as_readings(const Json::Value& v, const std::string& key)
{
    if (!v.isObject())
        throw std::runtime_error("card description: \"" + key + "\" must map sensor ids to values");
    std::map<std::uint8_t, std::int32_t> out;
    for (const auto& id : v.getMemberNames()) {
        unsigned long number = 0;
        std::size_t used = 0;
        try {
            number = std::stoul(id, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != id.size() || number > 255 || !v[id].isInt())
            throw std::runtime_error("card description: \"" + key + "\" has a bad entry \"" + id + "\"");
        out[static_cast<std::uint8_t>(number)] = v[id].asInt();
    }
    return out;
}

// A list of [bank, pad] pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> as_pads(const Json::Value& v, const std::string& key)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    bool ok = v.isArray();
    for (const auto& pair : v) {
        if (!ok || !pair.isArray() || pair.size() != 2 || !pair[0].isUInt() || !pair[1].isUInt() ||
            pair[0].asUInt() > 15 || pair[1].asUInt() > 31) {
            ok = false;
            break;
        }
        out.push_back({pair[0].asUInt(), pair[1].asUInt()});
    }
    if (!ok)
        throw std::runtime_error("card description: \"" + key + "\" must list [bank, pad] pairs");
    return out;
}

std::uint32_t parse_version(const std::string& text, const std::string& key)
{
    unsigned major = 0, minor = 0, micro = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &micro, &end) != 3 || major > 1023 ||
        minor > 1023 || micro > 1023)
        throw std::runtime_error("card description: \"" + key + "\" must read major.minor.micro");
    return firmware_version_pack(major, minor, micro);
}

std::vector<std::uint8_t> parse_hex_bytes(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::vector<std::uint8_t> out;
    std::string word;
    while (in >> word) {
        std::size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(word, &used, 16);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != word.size() || value > 255)
            throw std::runtime_error("card description: \"" + key + "\" must be hexadecimal bytes");
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

}  // namespace

card_description parse_card_description(const std::string& json_text)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    // A description is at most three levels deep (the object, a list of
    // pads, a pair): deeper text is refused before the reader recurses into it.
    builder["stackLimit"] = description_nesting_limit;
    std::string errors;
    std::istringstream in(json_text);
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &root, &errors);
    }
    catch (const Json::Exception& e) {
        // The reader's own limits (nesting depth) throw instead of failing.
        errors = e.what();
    }
    if (!parsed)
        throw std::runtime_error("card description is not valid JSON: " + errors);
    if (!root.isObject())
        throw std::runtime_error("card description must be a JSON object");

    card_description d;
    using setter = std::function<void(const Json::Value&, const std::string&)>;
    const std::map<std::string, setter> fields = {
        {"location", [&](auto& v, auto& k) { d.location = as_text(v, k); }},
        {"vendor_id", [&](auto& v, auto& k) { d.vendor_id = static_cast<std::uint16_t>(as_u32(v, k, 0xFFFF)); }},
        {"device_id", [&](auto& v, auto& k) { d.device_id = static_cast<std::uint16_t>(as_u32(v, k, 0xFFFF)); }},
        {"subsystem_vendor_id",
         [&](auto& v, auto& k) { d.subsystem_vendor_id = static_cast<std::uint16_t>(as_u32(v, k, 0xFFFF)); }},
        {"subsystem_id", [&](auto& v, auto& k) { d.subsystem_id = static_cast<std::uint16_t>(as_u32(v, k, 0xFFFF)); }},
        {"hardware_code", [&](auto& v, auto& k) { d.hardware_code = static_cast<std::uint8_t>(as_u32(v, k, 127)); }},
        {"queue_field", [&](auto& v, auto& k) { d.queue_field = static_cast<std::uint8_t>(as_u32(v, k, 15)); }},
        {"firmware_version", [&](auto& v, auto& k) { d.firmware_version = parse_version(as_text(v, k), k); }},
        {"core_temperature_c", [&](auto& v, auto& k) {
             if (!v.isInt() || v.asInt() < -40 || v.asInt() > 200)
                 throw std::runtime_error("card description: \"" + k + "\" must be -40 to 200");
             d.core_temperature_c = v.asInt();
         }},
        {"build_word", [&](auto& v, auto& k) { d.build_word = as_u32(v, k, 0xFFFFFFFF); }},
        {"smp_fitted", [&](auto& v, auto& k) {
             if (!v.isBool())
                 throw std::runtime_error("card description: \"" + k + "\" must be true or false");
             d.smp_fitted = v.asBool();
         }},
        {"smp_mode", [&](auto& v, auto& k) {
             d.smp_mode = as_text(v, k);
             if (d.smp_mode != "run" && d.smp_mode != "boot_loader" && d.smp_mode != "silent")
                 throw std::runtime_error("card description: \"smp_mode\" is run, boot_loader or silent");
         }},
        {"product_name", [&](auto& v, auto& k) { d.product_name = as_text(v, k); }},
        {"product_number", [&](auto& v, auto& k) { d.product_number = as_text(v, k); }},
        {"part_number", [&](auto& v, auto& k) { d.part_number = as_text(v, k); }},
        {"nor_part", [&](auto& v, auto& k) { d.nor_part_id = static_cast<std::uint16_t>(as_u32(v, k, 0xFFFF)); }},
        {"oem_serial_number", [&](auto& v, auto& k) { d.oem_serial_number = as_text(v, k); }},
        {"uuid", [&](auto& v, auto& k) { d.uuid = as_text(v, k); }},
        {"min_driver_version", [&](auto& v, auto& k) { d.min_driver_version = as_text(v, k); }},
        {"board_serial", [&](auto& v, auto& k) { d.board_serial = as_text(v, k); }},
        {"adapter_serial", [&](auto& v, auto& k) { d.adapter_serial = as_text(v, k); }},
        {"capacity_mb", [&](auto& v, auto& k) { d.capacity_mb = as_u32(v, k, 0xFFFFFFFF); }},
        {"max_capacity_mb", [&](auto& v, auto& k) { d.max_capacity_mb = as_u32(v, k, 0xFFFFFFFF); }},
        {"sector_size", [&](auto& v, auto& k) { d.sector_size = as_u32(v, k, 0xFFFFFFFF); }},
        {"endurance", [&](auto& v, auto& k) { d.endurance = as_u32(v, k, 0xFFFFFFFF); }},
        {"banks", [&](auto& v, auto& k) { d.banks = as_u32(v, k, 255); }},
        {"pads_per_bank", [&](auto& v, auto& k) { d.pads_per_bank = as_u32(v, k, 30); }},
        {"nand_module_mask", [&](auto& v, auto& k) { d.nand_module_mask = static_cast<std::uint8_t>(as_u32(v, k, 255)); }},
        {"nand_present_mask",
         [&](auto& v, auto& k) { d.nand_present_mask = static_cast<std::uint8_t>(as_u32(v, k, 255)); }},
        {"nand_id", [&](auto& v, auto& k) { d.nand_id = parse_hex_bytes(as_text(v, k), k); }},
        {"adapter_temperatures", [&](auto& v, auto& k) { d.adapter_temperatures = as_readings(v, k); }},
        {"controller_temperatures", [&](auto& v, auto& k) { d.controller_temperatures = as_readings(v, k); }},
        {"power", [&](auto& v, auto& k) { d.power = as_readings(v, k); }},
        {"fans", [&](auto& v, auto& k) { d.fans = as_readings(v, k); }},
        {"power_good", [&](auto& v, auto& k) { d.power_good = as_bool(v, k); }},
        {"nand_clock_locked", [&](auto& v, auto& k) { d.nand_clock_locked = as_bool(v, k); }},
        {"buffer_depth", [&](auto& v, auto& k) { d.buffer_depth = as_u32(v, k, 0xFFFFFFFF); }},
        {"silent_banks", [&](auto& v, auto& k) { d.silent_banks = as_u32(v, k, 255); }},
        {"write_protected_pads", [&](auto& v, auto& k) { d.write_protected_pads = as_u32(v, k, 0xFFFFFFFF); }},
        {"bank_limit", [&](auto& v, auto& k) { d.bank_limit = as_u32(v, k, 8); }},
        {"block_range_base", [&](auto& v, auto& k) { d.block_range_base = static_cast<std::uint16_t>(as_u32(v, k, 0xFFFF)); }},
        {"block_range_count", [&](auto& v, auto& k) { d.block_range_count = static_cast<std::uint16_t>(as_u32(v, k, 0xFFFF)); }},
        {"nand_row_bits", [&](auto& v, auto& k) { d.nand_row_bits = as_u32(v, k, 16); }},
        {"nand_page_bits", [&](auto& v, auto& k) { d.nand_page_bits = as_u32(v, k, 12); }},
        {"nand_page_bytes", [&](auto& v, auto& k) { d.nand_page_bytes = as_u32(v, k, 65536); }},
        {"nand_spare_bytes", [&](auto& v, auto& k) { d.nand_spare_bytes = as_u32(v, k, 8192); }},
        {"media_folder", [&](auto& v, auto& k) { d.media_folder = as_text(v, k); }},
        {"bad_pads", [&](auto& v, auto& k) { d.bad_pads = as_pads(v, k); }},
        {"unreadable_pads", [&](auto& v, auto& k) { d.unreadable_pads = as_pads(v, k); }},
        {"stuck_requests", [&](auto& v, auto& k) { d.stuck_requests = as_u32(v, k, 0xFFFF); }},
        {"programs_unreported", [&](auto& v, auto& k) { d.programs_unreported = as_bool(v, k); }},
        {"power_cut_capability", [&](auto& v, auto& k) { d.power_cut_capability = static_cast<std::uint8_t>(as_u32(v, k, 2)); }},
        {"faults", [](auto&, auto&) {}},
    };
    for (const auto& key : root.getMemberNames()) {
        auto it = fields.find(key);
        if (it == fields.end())
            throw std::runtime_error("card description: unknown key \"" + key + "\"");
        it->second(root[key], key);
    }
    const Json::Value& faults = root["faults"];
    if (!faults.isNull()) {
        if (!faults.isArray())
            throw std::runtime_error("card description: \"faults\" must be a list of names");
        for (const auto& name : faults)
            apply_fault_script(d, as_text(name, "faults"));
    }
    return d;
}

card_description load_card_description(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read card description " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return parse_card_description(text.str());
}

}  // namespace qvo::card
