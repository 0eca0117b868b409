// Handlers: one per managed object inside the management programs. A handler
// knows its object's uuid and type, keeps the object's current record
// (mobj_bucket), refreshes it from the object's product when its manager asks,
// applies modifications, and announces which attributes changed.
//
// The refresh contract every concrete handler follows in
// update_data_cache(refresh_handle_data): under update_lock, build a new record
// (a copy of the current one, or on the first refresh an empty one filled with
// static data), refresh it from the product, diff old against new (none on
// the first refresh), install it under data_lock held exclusively, then - with
// data_lock released and update_lock still held - raise data_changed_signal
// when either set is not empty. A slot must therefore not start another
// refresh of the same handler.
//
// Thread safety: refreshes run on the update-pass thread; readers on other
// threads copy the record pointer under a shared data_lock and then read the
// record without a lock (an installed record never changes).
#pragma once

#include <boost/signals2.hpp>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "lib/qvo_mgmt/mobj/attribute_bitset.h"
#include "lib/qvo_mgmt/mobj/mobj_bucket.h"
#include "lib/qvo_mgmt/mobj/object_types.h"
#include "lib/qvo_mgmt/mobj/qvo_error.h"

namespace qvo {

using data_changed_signal_t = boost::signals2::signal<void(
    managed_object_type, const std::string, const attribute_bitset, const attribute_bitset)>;
using presence_signal_t = boost::signals2::signal<void(bool, const std::string)>;

// The identity of a handler: its object's uuid and type. Not copyable.
class hnd_identity {
public:
    hnd_identity(std::shared_ptr<const std::string> uuid, managed_object_type type)
        : uuid_(std::move(uuid)), mobj_type_(type) {}
    virtual ~hnd_identity() = default;
    hnd_identity(const hnd_identity&) = delete;
    hnd_identity& operator=(const hnd_identity&) = delete;

    virtual bool primary_check() { return true; }
    virtual bool secondary_check() { return true; }

    const std::shared_ptr<const std::string>& get_uuid() const { return uuid_; }
    const std::string& uuid() const { return *uuid_; }
    // The object's managed-object type. (Operation handlers also carry an
    // attribute called "type", the command type, with its own get_type.)
    managed_object_type mobj_type() const { return mobj_type_; }

private:
    std::shared_ptr<const std::string> uuid_;
    managed_object_type mobj_type_;
};

class hnd_base : public hnd_identity {
public:
    hnd_base(std::shared_ptr<const std::string> uuid, managed_object_type type);
    ~hnd_base() override;

    // The initial refresh when the handler enters its manager.
    virtual void update_data_cache() = 0;
    virtual void update_data_cache(bool refresh_handle_data) = 0;
    virtual std::shared_ptr<mobj_bucket> get_bucket() = 0;
    // Applies the present attributes of `changes` to the object; answers the
    // code (0 on success) and fills err. The base answers 18.
    virtual std::uint64_t modify_object(std::shared_ptr<mobj_bucket> changes, qvo_error& err);
    // True when the handler has seen that its manager must list the product's
    // objects again.
    virtual bool rescan_required() = 0;
    virtual void* sdk_handle() = 0;
    virtual bool handler_check() { return true; }

    boost::signals2::connection connect_data_changed(const data_changed_signal_t::slot_type& slot);

protected:
    // Raises data_changed_signal with this handler's type and uuid.
    void announce_change(const attribute_bitset& changed, const attribute_bitset& removed);

    // One refresh by the contract above, for a handler whose record `cached`
    // (guarded by data_lock) has a diff: `fill(fresh, first)` refreshes a copy
    // of the current record, or on the first refresh an empty one.
    template <class Record, class Fill>
    void refresh_record(std::shared_ptr<Record>& cached, Fill&& fill) {
        std::lock_guard<std::mutex> lock(update_lock);
        std::shared_ptr<Record> current;
        {
            std::shared_lock<std::shared_mutex> read(data_lock);
            current = cached;
        }
        auto fresh = std::make_shared<Record>();
        if (current) *fresh = *current;
        fill(*fresh, current == nullptr);
        attribute_bitset changed, removed;
        if (current) current->diff(*fresh, changed, removed);
        {
            std::unique_lock<std::shared_mutex> write(data_lock);
            cached = fresh;
        }
        if (current && (changed.any() || removed.any())) announce_change(changed, removed);
    }

    presence_signal_t presence_signal;
    bool presence_announced = false;
    data_changed_signal_t data_changed_signal;
    std::shared_mutex data_lock;  // guards the concrete handler's record pointer
    std::mutex update_lock;       // held for one whole refresh
};

}  // namespace qvo
