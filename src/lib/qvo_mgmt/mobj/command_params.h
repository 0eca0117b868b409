// The parameter text of a command ("command:params", id 897): the values of
// attributes of another object type, written as comma-separated pairs
//   <attribute id>:<value>
// with the value in the written form of the attribute's value type. In string
// values "\" is written "\\" and "," is written "\,". The writer for a whole
// record adds the pairs in increasing attribute id; a reader hands pairs on
// in text order, so the last occurrence of an id wins.
//
// Reading: white space (space, \t \n \v \f \r) is skipped before an id, the
// ":" and a value, never inside a value. An id is 0-65535 in decimal (leading
// zeros allowed, no sign); once read it must be followed by ":". A value runs
// to the next unescaped ","; a "\" before any other character stays. A byte
// from 0x80 up, a missing pair or an unread rest fails the whole text.
//
// No shared state: every call builds its own writer or parser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/qvo_mgmt/mobj/attribute_type.h"
#include "lib/qvo_mgmt/mobj/mobj_bucket.h"

namespace qvo {

class command_param_serializer {
public:
    command_param_serializer() = default;
    virtual ~command_param_serializer() = default;

    void add(std::uint16_t id, std::uint32_t value);       // value types 1 and 3
    void add(std::uint16_t id, std::uint16_t value);       // 2
    void add(std::uint16_t id, std::uint64_t value);       // 4 and 8
    void add(std::uint16_t id, std::int64_t value);        // 5
    void add(std::uint16_t id, float value);               // 7: six significant digits
    void add(std::uint16_t id, const std::string& value);  // 6, escaped

    // A new string holding the text so far; empty when nothing was added.
    std::shared_ptr<std::string> text() const;

private:
    void begin_pair(std::uint16_t id);
    std::ostringstream out_;
};

// Writes every attribute a record holds (those with a descriptor and a
// written form), in increasing id.
class bucket_command_param_serializer : public command_param_serializer {
public:
    explicit bucket_command_param_serializer(std::shared_ptr<const mobj_bucket> bucket)
        : bucket_(std::move(bucket)) {}
    std::shared_ptr<std::string> serialize();

private:
    std::shared_ptr<const mobj_bucket> bucket_;
};

using command_param_list = std::vector<std::pair<std::uint16_t, std::string>>;

// Fills `pairs` in text order; true when the whole text is well formed.
bool parse_command_params(const std::string& text, command_param_list& pairs);

using command_param_visitor = std::function<bool(const attribute_type*, const std::string&)>;
// Parses the text and hands each pair, with its descriptor, to the visitor.
// False on a parse failure (nothing handed on), at the first id no attribute
// table knows, or at the first value the visitor refuses.
bool visit_command_params(const std::string& text, const command_param_visitor& visitor);

class command_param_deserializer {
public:
    // Converts `value` by the attribute's value type and stores it in
    // `target`. True when stored, or ignored for a value type without a
    // written form; false for progress values, a number out of the type's
    // range or text that is not one. Never throws.
    static bool set_attribute(const attribute_type* attr, const std::string& value,
                              std::shared_ptr<mobj_bucket> target);
};

// Copies one value between records by the source attribute's value type.
void copy_attribute_value(const attribute_type& source_attr, const mobj_bucket& source,
                          const attribute_type& target_attr, mobj_bucket& target);

// Fills a fresh record of `type` from a command: first the attributes of the
// type that mirror a command attribute the command holds, then the values of
// its parameter text (a bad text leaves what was stored before the failure).
void apply_command_to_bucket(std::shared_ptr<const mobj_bucket> command, managed_object_type type,
                             std::shared_ptr<mobj_bucket> target);

}  // namespace qvo
