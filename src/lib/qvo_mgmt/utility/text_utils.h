// Small text helpers shared by the management programs: trimming, comma
// lists, set-of-flags names and new UUID texts.
//
// Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvo {

// The text without leading and trailing " \r\t\n\f".
std::string string_trim(const std::string& text);

// The elements joined by "," (a set in ascending order); empty for none.
std::string join_csv(const std::list<std::string>& items);
std::string join_csv(const std::vector<std::string>& items);
std::string join_csv(const std::set<std::string>& items);
// Shared texts; an empty pointer counts as an empty element.
std::string join_csv(const std::vector<std::shared_ptr<std::string>>& items);
std::string join_csv(const std::list<std::shared_ptr<std::string>>& items);

// Appends the pieces between delimiter characters (any character of
// `delimiters`) to `out`; runs of delimiters give no empty pieces and pieces
// keep their spaces.
void tokenize(const std::string& text, std::vector<std::string>& out,
              const std::string& delimiters);
void split_csv(const std::string& text, std::list<std::string>& out);
void split_csv(const std::string& text, std::set<std::string>& out);

// One named flag of a flag set.
struct flag_name {
    std::uint64_t value;
    const char* name;
};

// The names of the entries sharing a bit with `mask`, in table order,
// joined by ", ". An entry with value 0 is never named.
std::string flags_to_string(const flag_name* table, std::size_t count, std::uint64_t mask);

// A new random UUID: 36 lower-case characters, groups 8-4-4-4-12.
std::string make_uuid_string();

}  // namespace qvo
