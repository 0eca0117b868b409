// The manager of an object type that several products report at once (the
// host; later the host-storage pools). It owns no data of its own: it holds
// one manager per product, and after each update pass groups their handlers
// by uuid into one compound handle per object, whose record merges the
// products' records (compound_hnd.h).
//
// A compound handle keeps the product handlers it got when it was first made;
// a product handler first reported for a uuid later does not join it.
//
// Thread safety: as mobj_mgr_base. The product managers are added by the
// products' post-create callbacks before the first update pass and are not
// locked; update_cache and remove_hnd run on the update-pass thread.
#pragma once

#include <memory>
#include <set>

#include "lib/qvo_mgmt/mobj/compound_hnd.h"
#include "lib/qvo_mgmt/mobj/mobj_mgr_base.h"

namespace qvo {

class compound_mgr : public mobj_mgr_base {
public:
    explicit compound_mgr(std::shared_ptr<ini_parser> intervals);

    // Adds a product's manager of this type; its product type joins the
    // mask even when the manager was added before.
    void add_product_manager(std::shared_ptr<object_manager> manager);
    std::set<std::shared_ptr<object_manager>> product_managers() const { return managers_; }
    // The product manager whose product type equals `type` exactly, or empty.
    std::shared_ptr<object_manager> find_product_manager(sdk_product_type type) const;

    // The products' types, or-ed together.
    sdk_product_type get_product_type() const override { return product_mask_; }
    void connect_signals() override;
    // The product managers' passes, then the merge.
    void update_cache(bool refresh_handle_data) override;
    // Every product manager removes the object (true only when all did),
    // then the merge runs.
    bool remove_hnd(const std::string& uuid) override;
    std::shared_ptr<mobj_bucket> get_object_bucket(const std::string& uuid) override;
    std::shared_ptr<mobj_bucket> get_object_typed_bucket(const std::string& uuid) override {
        return get_object_bucket(uuid);
    }

    // Groups the product handlers by uuid: drops compound handles whose uuid
    // no product reports any more, adds new ones, rebuilds every merged
    // record, then announces the new handles.
    void merge();

protected:
    virtual std::shared_ptr<compound_hnd> create_compound_hnd(
        std::shared_ptr<const std::string> uuid) = 0;

private:
    std::set<std::shared_ptr<object_manager>> managers_;
    std::uint64_t product_mask_ = 0;
};

}  // namespace qvo
