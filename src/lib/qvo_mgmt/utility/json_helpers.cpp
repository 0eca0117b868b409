#include "lib/qvo_mgmt/utility/json_helpers.h"

namespace qvo {

Json::Value json_member_or_default(Json::Value& object, const std::string& name,
                                   const Json::Value& fallback) {
    Json::Value& member = object[name];
    if (!member.isNull()) return member;
    member = fallback;
    return fallback;
}

}  // namespace qvo
