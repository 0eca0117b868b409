#include "lib/qvo_mgmt/mobj/hnd_base.h"

#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

hnd_base::hnd_base(std::shared_ptr<const std::string> uuid, managed_object_type type)
    : hnd_identity(std::move(uuid), type) {}

hnd_base::~hnd_base() {
    if (presence_announced) {
        presence_announced = false;
        presence_signal(false, uuid());
    }
}

std::uint64_t hnd_base::modify_object(std::shared_ptr<mobj_bucket>, qvo_error& err) {
    return set_error(18, &err);
}

boost::signals2::connection hnd_base::connect_data_changed(
    const data_changed_signal_t::slot_type& slot) {
    return data_changed_signal.connect(slot);
}

void hnd_base::announce_change(const attribute_bitset& changed, const attribute_bitset& removed) {
    data_changed_signal(mobj_type(), uuid(), changed, removed);
}

}  // namespace qvo
