// The orders in a server's reply as an agent reads and applies them: the
// envelope, the orders, their key check and their changes to the access key.
#include <string>

#include "lib/qvo_mgmt/mgmt_attr/key_orders.h"
#include "lib/qvo_mgmt/mgmt_attr/orders_key.h"
#include "lib/qvo_mgmt/mgmt_attr/payload_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    qvo::AgentOrders orders;
    if (qvo::open_orders(reply, orders) != 0) return 0;
    (void)qvo::orders_key_matches("0f8fad5b-d9cb-469f-a165-70867728950e", reply);
    qvo::AgentAccessKey key;
    (void)qvo::apply_orders_to_key(orders, key);
    return 0;
}
