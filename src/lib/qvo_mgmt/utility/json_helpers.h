// JSON helpers over jsoncpp values.
#pragma once

#include <json/value.h>

#include <string>

namespace qvo {

// The member's value when `object` has it and it is not null; otherwise the
// member is set to `fallback` in `object` and `fallback` is returned.
Json::Value json_member_or_default(Json::Value& object, const std::string& name,
                                   const Json::Value& fallback);

}  // namespace qvo
