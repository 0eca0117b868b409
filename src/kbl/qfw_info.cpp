// INI parsing of an archive's INFO text.
#include "kbl/qfw_info.h"

namespace kbl {

namespace {

constexpr std::size_t max_key_text = 256;

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The value part of "key = value": quoted, or up to a comment mark.
std::string value_of(std::string_view raw) {
    raw = trim(raw);
    if (raw.size() >= 2 && (raw[0] == '"' || raw[0] == '\'')) {
        const auto close = raw.find(raw[0], 1);
        if (close != std::string_view::npos) return std::string(raw.substr(1, close - 1));
    }
    const auto comment = raw.find_first_of(";#");
    return std::string(trim(raw.substr(0, comment)));
}

}  // namespace

bool qfw_info::parse(std::string_view text) {
    std::vector<std::string> sections;
    std::map<std::string, std::string> entries;
    std::string current;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            if (close == std::string_view::npos) return false;
            current = std::string(trim(line.substr(1, close - 1)));
            if (entries.emplace(current, "").second) sections.push_back(current);
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string key(trim(line.substr(0, equals)));
        if (key.empty()) return false;
        entries[current + ":" + key] = value_of(line.substr(equals + 1));
    }
    sections_ = std::move(sections);
    entries_ = std::move(entries);
    return true;
}

const std::string* qfw_info::find(const std::string& section, const std::string& key) const {
    const std::string joined = section + ":" + key;
    if (joined.size() >= max_key_text) return nullptr;
    const auto it = entries_.find(joined);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace kbl
