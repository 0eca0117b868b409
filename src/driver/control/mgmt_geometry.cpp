// The media-geometry request: the controller's kind and its ECC engine
// options, and the card's geometry record as the erase-block set-up built
// it. A card whose channel never gave a geometry has no record to show; it
// answers -6 rather than a record of zeros that would read as a card of no
// size.
#include "driver/bdev/nand_bdev.h"

#include <cerrno>
#include "control_api/control_records.h"
#include "driver/control/mgmt_ioctl.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ctrl_regs.h"

namespace qvo::driver {

namespace api = qvo::control_api;

int mgmt_get_geometry(card_control* card, std::uint64_t user_buffer) {
    api::geometry_record record;
    if (int rc = control_copy_from_user(&record, user_buffer, sizeof record); rc != 0) return rc;
    if (record.version > 0) return -EINVAL;
    nand_dev& nd = card->pd->nand;
    const nand_bdev* b = nand_bdev_of(&nd);
    if (!b || !b->geometry_built) return -ENXIO;

    if (nd.controller_type <= 3) record.controller_kind = nd.controller_type;
    record.nand_if_word1 = nd.mid.nand_if_word1;
    record.nand_if_word2 = nd.mid.nand_if_word2;
    const std::uint32_t config = ctrl_reg_read(nd.regs, reg_configuration);
    record.codeword_geometry = (config >> config_codeword_geometry_bit) & 1;
    record.nand_controller_type = (config >> config_nand_controller_type_bit) & 1;
    record.ecc_correction_method = (config >> config_ecc_correction_method_bit) & 1;
    record.geometry = b->geo.wire;
    record.geometry_word = record.geometry.word_168;
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

}  // namespace qvo::driver
