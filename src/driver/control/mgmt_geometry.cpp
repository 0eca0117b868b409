// The media-geometry request: the controller's kind and its ECC engine
// options, and the card's geometry record as the erase-block set-up built
// it. A card whose channel never gave a geometry has no record to show; it
// answers -6 rather than a record of zeros that would read as a card of no
// size.
#include "driver/bdev/nand_bdev.h"
#include "driver/control/mgmt_ioctl.h"
#include "driver/control/mgmt_record.h"
#include "driver/ctrl/ctrl_regs.h"

namespace qvo::driver {

int mgmt_get_geometry(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t record[mgmt_geometry_record_size];
    if (int rc = control_copy_from_user(record, user_buffer, sizeof record); rc != 0) return rc;
    if (mgmt_get<std::int32_t>(record, 0) > 0) return -22;
    nand_dev& nd = card->pd->nand;
    const nand_bdev* b = nand_bdev_of(&nd);
    if (!b || !b->geometry_built) return -6;

    if (nd.controller_type <= 3) mgmt_put<std::uint32_t>(record, 4, nd.controller_type);
    mgmt_put<std::uint16_t>(record, 16, nd.mid.nand_if_word1);
    mgmt_put<std::uint16_t>(record, 20, nd.mid.nand_if_word2);
    const std::uint32_t config = ctrl_reg_read(nd.regs, 0x1238);
    record[24] = (config >> 4) & 1;
    record[25] = (config >> 3) & 1;
    record[26] = (config >> 7) & 1;
    std::memcpy(record + 32, b->geo.wire, nand_geometry_wire_bytes);
    std::memcpy(record + 12, record + 200, 4);
    return control_copy_to_user(user_buffer, record, sizeof record);
}

}  // namespace qvo::driver
