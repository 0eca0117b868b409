#include "lib/qvo_mgmt/mobj/mgmt_type_callbacks.h"

#include "lib/qvo_mgmt/mobj/update_intervals.h"

namespace qvo {

void mgmt_operation_types(std::shared_ptr<std::set<managed_object_type>> types) {
    if (types) types->insert(mobj_type_bug_report);
}

unsigned mgmt_recache_interval(managed_object_type type, std::shared_ptr<ini_parser> settings) {
    if (type != mobj_type_agent_push_info) return 0;
    const int seconds = update_interval(settings, "mgmt:agent_push_info");
    return seconds > 0 ? static_cast<unsigned>(seconds) : 0;
}

std::shared_ptr<std::set<managed_object_type>> all_managed_object_types() {
    auto types = std::make_shared<std::set<managed_object_type>>();
    for (std::int32_t t = 0; t <= 80; ++t) {
        if (managed_object_type::to_string(t) != "?unknown") types->insert(t);
    }
    return types;
}

}  // namespace qvo
