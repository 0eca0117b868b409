#include "lib/qvo_mgmt/mobj/command_params.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"

namespace qvo {

namespace {

constexpr std::uint16_t command_params_id = 897;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

std::string escape(const std::string& value) {
    std::string doubled;
    for (char c : value) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    std::string out;
    for (char c : doubled) {
        if (c == ',') out += '\\';
        out += c;
    }
    return out;
}

// Parses [+-]digits into a sign and a 64-bit magnitude; false for anything
// else, including a magnitude beyond 64 bits.
bool parse_integer(const std::string& text, bool& negative, std::uint64_t& magnitude) {
    std::size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    magnitude = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (max - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

// An unsigned value of `bits` width: the magnitude must fit; a "-" negates it
// modulo 2^bits, as for every unsigned type of the text.
bool parse_unsigned(const std::string& text, unsigned bits, std::uint64_t& out) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!parse_integer(text, negative, magnitude)) return false;
    const std::uint64_t limit =
        bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
    if (magnitude > limit) return false;
    out = negative ? (~magnitude + 1) & limit : magnitude;
    return true;
}

bool parse_signed64(const std::string& text, std::int64_t& out) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!parse_integer(text, negative, magnitude)) return false;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > max + (negative ? 1 : 0)) return false;
    if (negative)
        out = magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(magnitude);
    else
        out = static_cast<std::int64_t>(magnitude);
    return true;
}

bool lower_equals(const std::string& text, std::size_t from, const char* word) {
    std::size_t i = from;
    for (const char* w = word; *w; ++w, ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != *w)
            return false;
    }
    return i == text.size();
}

// [sign] (digits [. digits] | . digits) [e [sign] digits] | inf | infinity |
// nan | nan(text), any case.
bool float_syntax(const std::string& t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (lower_equals(t, i, "inf") || lower_equals(t, i, "infinity") || lower_equals(t, i, "nan"))
        return true;
    if (t.size() - i > 4 && std::tolower(static_cast<unsigned char>(t[i])) == 'n' &&
        std::tolower(static_cast<unsigned char>(t[i + 1])) == 'a' &&
        std::tolower(static_cast<unsigned char>(t[i + 2])) == 'n' && t[i + 3] == '(' &&
        t.back() == ')')
        return true;
    std::size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

bool parse_float(const std::string& text, float& out) {
    if (!float_syntax(text)) return false;
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return false;
    if (errno == ERANGE && std::isinf(value)) return false;  // overflow; underflow is fine
    out = value;
    return true;
}

}  // namespace

void command_param_serializer::begin_pair(std::uint16_t id) {
    if (out_.tellp() > 0) out_ << ",";
    out_ << id << ":";
}

void command_param_serializer::add(std::uint16_t id, std::uint32_t value) {
    begin_pair(id);
    out_ << value;
}
void command_param_serializer::add(std::uint16_t id, std::uint16_t value) {
    begin_pair(id);
    out_ << value;
}
void command_param_serializer::add(std::uint16_t id, std::uint64_t value) {
    begin_pair(id);
    out_ << value;
}
void command_param_serializer::add(std::uint16_t id, std::int64_t value) {
    begin_pair(id);
    out_ << value;
}
void command_param_serializer::add(std::uint16_t id, float value) {
    begin_pair(id);
    out_ << value;
}
void command_param_serializer::add(std::uint16_t id, const std::string& value) {
    begin_pair(id);
    out_ << escape(value);
}

std::shared_ptr<std::string> command_param_serializer::text() const {
    return std::make_shared<std::string>(out_.str());
}

std::shared_ptr<std::string> bucket_command_param_serializer::serialize() {
    if (!bucket_) return text();
    auto present = bucket_->present_attributes();
    for (auto id : present->ids()) {
        const attribute_type* attr = find_attribute_by_id(id);
        if (!attr) continue;
        switch (attr->value_type) {
            case attribute_storage_bool:
                add(id, static_cast<std::uint32_t>(bucket_->get_u8(id)));
                break;
            case attribute_storage_u32: add(id, bucket_->get_u32(id)); break;
            case attribute_storage_u16: add(id, bucket_->get_u16(id)); break;
            case attribute_storage_u64:
            case attribute_storage_enum: add(id, bucket_->get_u64(id)); break;
            case attribute_storage_i64: add(id, bucket_->get_i64(id)); break;
            case attribute_storage_string: {
                auto value = bucket_->get_string(id);
                add(id, value ? *value : std::string());
                break;
            }
            case attribute_storage_float: add(id, bucket_->get_float(id)); break;
            default: break;  // progress and unknown types have no written form
        }
    }
    return text();
}

bool parse_command_params(const std::string& text, command_param_list& pairs) {
    pairs.clear();
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skip_space = [&] {
        while (i < n && is_space(text[i])) ++i;
    };
    while (true) {
        skip_space();
        // id
        if (i >= n || !is_digit(text[i])) return false;
        std::uint32_t id = 0;
        while (i < n && is_digit(text[i])) {
            id = id * 10 + static_cast<std::uint32_t>(text[i] - '0');
            if (id > 65535) return false;
            ++i;
        }
        skip_space();
        if (i >= n || text[i] != ':') return false;
        ++i;
        skip_space();
        // value
        std::string value;
        while (i < n && text[i] != ',' && is_ascii(text[i])) {
            if (text[i] == '\\' && i + 1 < n && (text[i + 1] == ',' || text[i + 1] == '\\')) {
                value += text[i + 1];
                i += 2;
            } else {
                value += text[i++];
            }
        }
        pairs.emplace_back(static_cast<std::uint16_t>(id), std::move(value));
        if (i < n && text[i] == ',') {
            ++i;
            continue;
        }
        skip_space();
        return i == n;  // a byte from 0x80 up stops here unread
    }
}

bool visit_command_params(const std::string& text, const command_param_visitor& visitor) {
    command_param_list pairs;
    if (!parse_command_params(text, pairs)) return false;
    for (const auto& [id, value] : pairs) {
        const attribute_type* attr = find_attribute_by_id(id);
        if (!attr) return false;
        if (!visitor(attr, value)) return false;
    }
    return true;
}

bool command_param_deserializer::set_attribute(const attribute_type* attr, const std::string& value,
                                               std::shared_ptr<mobj_bucket> target) {
    if (!attr || !target) return false;
    const auto id = attr->id;
    std::uint64_t u = 0;
    switch (attr->value_type) {
        case attribute_storage_bool:
            // Read as an 8-bit number: 300 is refused rather than stored as 44.
            if (!parse_unsigned(value, 8, u)) return false;
            target->set_u8(id, static_cast<std::uint8_t>(u));
            return true;
        case attribute_storage_u16:
            if (!parse_unsigned(value, 16, u)) return false;
            target->set_u16(id, static_cast<std::uint16_t>(u));
            return true;
        case attribute_storage_u32:
            if (!parse_unsigned(value, 32, u)) return false;
            target->set_u32(id, static_cast<std::uint32_t>(u));
            return true;
        case attribute_storage_u64:
        case attribute_storage_enum:
            if (!parse_unsigned(value, 64, u)) return false;
            target->set_u64(id, u);
            return true;
        case attribute_storage_i64: {
            std::int64_t s = 0;
            if (!parse_signed64(value, s)) return false;
            target->set_i64(id, s);
            return true;
        }
        case attribute_storage_string:
            target->set_string(id, std::make_shared<const std::string>(value));
            return true;
        case attribute_storage_float: {
            float f = 0;
            if (!parse_float(value, f)) return false;
            target->set_float(id, f);
            return true;
        }
        case attribute_storage_progress: return false;
        default: return true;  // no written form: ignored
    }
}

void copy_attribute_value(const attribute_type& source_attr, const mobj_bucket& source,
                          const attribute_type& target_attr, mobj_bucket& target) {
    copy_attribute_value(source, source_attr.id, target, target_attr.id, source_attr.value_type);
}

void apply_command_to_bucket(std::shared_ptr<const mobj_bucket> command, managed_object_type type,
                             std::shared_ptr<mobj_bucket> target) {
    if (!command || !target) return;
    if (auto attrs = find_attributes_of_type(type)) {
        for (const attribute_type* attr : *attrs) {
            const attribute_type* linked = attr->linked;
            if (!linked || linked->object_type != mobj_type_command) continue;
            if (!command->has_attribute(linked->id)) continue;
            copy_attribute_value(*linked, *command, *attr, *target);
        }
    }
    if (command->has_attribute(command_params_id)) {
        if (auto text = command->get_string(command_params_id)) {
            visit_command_params(
                *text, [&target](const attribute_type* attr, const std::string& v) {
                    return command_param_deserializer::set_attribute(attr, v, target);
                });
        }
    }
}

}  // namespace qvo
