#include "lib/qvo_mgmt/mgmt_attr/key_orders.h"

namespace qvo {

bool apply_orders_to_key(const AgentOrders& orders, AgentAccessKey& key) {
    bool changed = false;
    if (orders.has_zms_transmission_time() &&
        (!key.has_first_push_time() || key.first_push_time() != orders.zms_transmission_time())) {
        key.set_first_push_time(orders.zms_transmission_time());
        changed = true;
    }
    if (orders.has_agent_zms_enabled() &&
        (!key.has_agent_zms_enabled() || key.agent_zms_enabled() != orders.agent_zms_enabled())) {
        key.set_agent_zms_enabled(orders.agent_zms_enabled());
        changed = true;
    }
    if (orders.has_zms_data() &&
        (!key.has_zms_datasets() || key.zms_datasets() != orders.zms_data())) {
        key.set_zms_datasets(orders.zms_data());
        changed = true;
    }
    if (orders.has_global_zms_enabled()) {
        const PushMode before = key.push_mode();
        const bool both = key.has_agent_zms_enabled() && key.agent_zms_enabled() &&
                          orders.global_zms_enabled();
        key.set_push_mode(both ? PM_MSRV_AND_ZMS : PM_MSRV);
        changed = changed || key.push_mode() != before;
    }
    return changed;
}

}  // namespace qvo
