#include "lib/qvo_mgmt/mobj/compound_hnd.h"

#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

compound_hnd::compound_hnd(std::shared_ptr<const std::string> uuid, managed_object_type type)
    : hnd_base(std::move(uuid), type) {}

compound_hnd::~compound_hnd() {
    for (auto& [key, connection] : sub_hnd_connections) connection.disconnect();
}

void compound_hnd::update_data_cache(bool refresh_handle_data) {
    for (auto& [key, sub] : sub_hnds) sub->update_data_cache(refresh_handle_data);
}

// Every sub-handler is asked, in key order. A non-zero answer other than 18
// wins (a later failure replaces an earlier one); 18 from every sub-handler -
// or no sub-handler at all - answers 18. err keeps whatever the last
// sub-handler wrote, so 0 may come with an err holding 18.
std::uint64_t compound_hnd::modify_object(std::shared_ptr<mobj_bucket> changes, qvo_error& err) {
    auto keys = get_sub_hnd_keys();
    std::uint64_t result = 0;
    std::size_t not_implemented = 0;
    for (auto key : *keys) {
        auto sub = get_sub_hnd(key);
        if (!sub) continue;
        const auto code = sub->modify_object(changes, err);
        if (code == 18)
            ++not_implemented;
        else if (code != 0)
            result = code;
    }
    if (result != 0) return result;
    if (not_implemented != keys->size()) return 0;
    return 18;
}

bool compound_hnd::rescan_required() {
    bool any = false;
    for (auto& [key, sub] : sub_hnds) any = sub->rescan_required() || any;
    return any;
}

bool compound_hnd::add_sub_hnd(sdk_product_type key, std::shared_ptr<hnd_base> sub) {
    if (!sub || sub_hnds.count(key)) return false;
    auto connection = sub->connect_data_changed(
        [this](managed_object_type type, const std::string& uuid, const attribute_bitset& changed,
               const attribute_bitset& removed) {
            on_sub_data_changed(type, uuid, changed, removed);
        });
    sub_hnds[key] = std::move(sub);
    sub_hnd_connections[key] = connection;
    return true;
}

void compound_hnd::on_sub_data_changed(managed_object_type type, const std::string& uuid,
                                       const attribute_bitset& changed,
                                       const attribute_bitset& removed) {
    pending_removals |= removed;
    data_changed_signal(type, uuid, changed, attribute_bitset{});
    rebuild_merged_data();
}

void compound_hnd::announce_pending_removals() {
    auto merged = get_bucket();
    for (auto id : pending_removals.ids()) {
        const attribute_type* attr = find_attribute_by_id(id);
        if (!attr) break;  // this id and the higher ones stay pending
        if (merged && merged->has_attribute(attr->id)) pending_removals.reset(id);
    }
    if (pending_removals.any())
        data_changed_signal(mobj_type(), uuid(), attribute_bitset{}, pending_removals);
    pending_removals.reset();
}

std::shared_ptr<hnd_base> compound_hnd::get_sub_hnd(sdk_product_type key) {
    auto it = sub_hnds.find(key);
    return it == sub_hnds.end() ? nullptr : it->second;
}

std::shared_ptr<std::list<sdk_product_type>> compound_hnd::get_sub_hnd_keys() {
    auto keys = std::make_shared<std::list<sdk_product_type>>();
    for (const auto& [key, sub] : sub_hnds) keys->push_back(key);
    return keys;
}

}  // namespace qvo
