#include "driver/control/format_requests.h"

#include <cerrno>

#include "driver/control/lebmap_requests.h"
#include "driver/ftl/format.h"

namespace qvo::driver {

int format_req_format(card_control* card, std::uint64_t user) {
    // A format rewrites the whole media.
    if (int rc = control_media_write_admitted(card); rc != 0) return rc;
    qvo::control_api::format_request_record r;
    if (control_copy_from_user(&r, user, sizeof r) != 0) return -EFAULT;
    if (int rc = format_request(&card->pd->nand, &r); rc < 0) return rc;
    return control_copy_to_user(user, &r, sizeof r);
}

}  // namespace qvo::driver
