#include "driver/control/nv_requests.h"

#include <cerrno>
#include <cstring>

#include "control_api/control_records.h"
#include "driver/ftl/nv_data.h"

namespace qvo::driver {

namespace api = qvo::control_api;

namespace {

nand_dev* dev_of(card_control* card) {
    return &card->pd->nand;
}

}  // namespace

int nv_req_format_info(card_control* card, std::uint64_t user) {
    api::format_info_record r{};
    nv_status st{};
    const int rc = nv_data_status_get(dev_of(card), &st);
    if (rc == 0) {
        r.version = st.version;
        r.index_type = st.format_type;
        r.status_s6 = st.persistent_trim;
        r.mode = st.format_invalid ? 2 : 1;
        std::memcpy(r.uuid, st.identity, sizeof r.uuid);
        r.sector_size = st.geometry_word & 0xFFFF;
        r.sectors = st.sectors;
        r.status_s7 = st.atomic_writes;
    }
    if (control_copy_to_user(user, &r, sizeof r) != 0) return -EFAULT;
    return rc;
}

int nv_req_flags(card_control* card, std::uint64_t user) {
    api::nv_flags_record r{};
    nv_status st{};
    const int rc = nv_data_status_get(dev_of(card), &st);
    r.endurance_reset = st.meter_reset;
    r.scan_skipped = st.scan_skipped;
    if (control_copy_to_user(user, &r, sizeof r) != 0) return -EFAULT;
    return rc;
}

int nv_req_record(card_control* card, std::uint64_t user) {
    std::uint8_t r[64] = {};
    const int rc = nv_data_usage_get(dev_of(card), r);
    if (control_copy_to_user(user, r, sizeof r) != 0) return -EFAULT;
    return rc;
}

}  // namespace qvo::driver
