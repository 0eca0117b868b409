#include "lib/qvo_mgmt/rest/error_mapping.h"

#include <json/writer.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

namespace {

std::optional<std::int64_t> retval_of(const Json::Value& v) {
    if (v.isNull()) return 0;
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isInt64()) return v.asInt64();
    if (v.isUInt64()) return std::nullopt;  // above the signed range
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (std::isfinite(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(std::trunc(d));
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t error_mapping_strategy::map_error(const std::shared_ptr<Json::Value>& reply,
                                                qvo_error* err) {
    static const std::string member = "retval";
    if (!reply || !reply->isObject() || !reply->isMember(member)) return 0;
    const Json::Value& value = (*reply)[member];
    const auto v = retval_of(value);
    if (!v) {
        // A text, array, object or out-of-range number: shown as sent.
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        const std::string shown = "Error code " + Json::writeString(builder, value) + ".";
        return set_error_formatted(11, err, shown.c_str());
    }
    const std::uint64_t code = map_error_code(*v);
    if (code != 11) return set_error(code, err);
    const std::string shown = "Error code " + std::to_string(*v) + ".";
    return set_error_formatted(11, err, shown.c_str());
}

}  // namespace qvo
