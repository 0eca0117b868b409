// How the return value a REST service puts in the member "retval" of a reply
// becomes the caller's error code. The base holds the rule; a product whose
// service speaks its own codes overrides map_error_code. Stateless: one
// object serves any number of requests and threads.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>

#include "lib/qvo_mgmt/mobj/qvo_error.h"

namespace qvo {

class error_mapping_strategy {
public:
    virtual ~error_mapping_strategy() = default;
    // 0 (record untouched) for a reply that is no object or has no "retval";
    // else the mapped code with its message. A code the mapping cannot place
    // (11), or a "retval" that is no number, gives 11 with "Error code <v>.".
    virtual std::uint64_t map_error(const std::shared_ptr<Json::Value>& reply, qvo_error* err);
    virtual std::uint64_t map_error_code(std::int64_t value) = 0;
};

// Takes every return value as a suite error code unchanged.
class error_mapping_strategy_noop : public error_mapping_strategy {
public:
    std::uint64_t map_error_code(std::int64_t value) override {
        return static_cast<std::uint64_t>(value);
    }
};

}  // namespace qvo
