// The handler of an object that several products see at once (the host, the
// host-storage pools seen also by the appliance). It holds one sub-handler per
// product, merges their records into one (for each attribute the product with
// the lowest product-type value that has it wins), forwards their change
// announcements at once and holds their removals back until
// announce_pending_removals(), so that an attribute another product still
// supplies is not reported as gone.
//
// Thread safety: on_sub_data_changed and announce_pending_removals run on the
// update-pass thread; pending_removals is only touched there.
#pragma once

#include <list>
#include <map>

#include "lib/qvo_mgmt/mobj/hnd_base.h"

namespace qvo {

class compound_hnd : public hnd_base {
public:
    compound_hnd(std::shared_ptr<const std::string> uuid, managed_object_type type);
    ~compound_hnd() override;

    void update_data_cache() override { update_data_cache(false); }
    void update_data_cache(bool refresh_handle_data) override;
    // Applies the changes through every sub-handler (see compound_hnd.cpp).
    std::uint64_t modify_object(std::shared_ptr<mobj_bucket> changes, qvo_error& err) override;
    bool rescan_required() override;
    void* sdk_handle() override { return nullptr; }

    // Builds the merged record from the sub-handlers' records in key order and
    // installs it under data_lock; get_bucket() answers it.
    virtual void rebuild_merged_data() = 0;
    // Keeps `sub` under `key`; false (and nothing stored) when the key is taken.
    virtual bool add_sub_hnd(sdk_product_type key, std::shared_ptr<hnd_base> sub);
    virtual void on_sub_data_changed(managed_object_type type, const std::string& uuid,
                                     const attribute_bitset& changed,
                                     const attribute_bitset& removed);
    virtual void announce_pending_removals();
    virtual std::shared_ptr<hnd_base> get_sub_hnd(sdk_product_type key);
    virtual std::shared_ptr<std::list<sdk_product_type>> get_sub_hnd_keys();

protected:
    std::map<std::uint64_t, std::shared_ptr<hnd_base>> sub_hnds;
    std::map<std::uint64_t, boost::signals2::connection> sub_hnd_connections;
    attribute_bitset pending_removals;
};

}  // namespace qvo
