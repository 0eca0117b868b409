#include "lib/qvo_mgmt/utility/text_utils.h"

#include <uuid/uuid.h>

namespace qvo {

namespace {

constexpr char trim_set[] = " \r\t\n\f";

template <typename Range, typename Text>
std::string join_range(const Range& items, Text text_of) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        out += text_of(item);
        first = false;
    }
    return out;
}

std::string plain(const std::string& s) {
    return s;
}
std::string shared(const std::shared_ptr<std::string>& s) {
    return s ? *s : std::string();
}

}  // namespace

std::string string_trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(trim_set);
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(trim_set);
    return text.substr(first, last - first + 1);
}

std::string join_csv(const std::list<std::string>& items) {
    return join_range(items, plain);
}
std::string join_csv(const std::vector<std::string>& items) {
    return join_range(items, plain);
}
std::string join_csv(const std::set<std::string>& items) {
    return join_range(items, plain);
}
std::string join_csv(const std::vector<std::shared_ptr<std::string>>& items) {
    return join_range(items, shared);
}
std::string join_csv(const std::list<std::shared_ptr<std::string>>& items) {
    return join_range(items, shared);
}

void tokenize(const std::string& text, std::vector<std::string>& out,
              const std::string& delimiters) {
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(delimiters, start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = text.find_first_not_of(delimiters, end);
    }
}

void split_csv(const std::string& text, std::list<std::string>& out) {
    std::vector<std::string> pieces;
    tokenize(text, pieces, ",");
    out.insert(out.end(), pieces.begin(), pieces.end());
}

void split_csv(const std::string& text, std::set<std::string>& out) {
    std::vector<std::string> pieces;
    tokenize(text, pieces, ",");
    out.insert(pieces.begin(), pieces.end());
}

std::string flags_to_string(const flag_name* table, std::size_t count, std::uint64_t mask) {
    std::string out;
    bool named = false;
    for (std::size_t i = 0; i < count; ++i) {
        if ((table[i].value & mask) == 0) continue;
        if (named) out += ", ";
        out += table[i].name;
        named = true;
    }
    return out;
}

std::string make_uuid_string() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace qvo
