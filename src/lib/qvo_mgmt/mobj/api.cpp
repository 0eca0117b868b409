#include "lib/qvo_mgmt/mobj/api.h"

#include "lib/qvo_mgmt/mobj/error_messages.h"

namespace qvo {

std::uint64_t api::not_implemented(qvo_error* err) {
    return set_error(18, err);
}

}  // namespace qvo
