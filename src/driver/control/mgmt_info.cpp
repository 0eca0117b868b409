// The management readers of the card's identity, firmware and sensors.
#include <cstring>

#include "driver/control/mgmt_ioctl.h"
#include "driver/control/mgmt_record.h"
#include "driver/ctrl/ctrl_regs.h"
#include "driver/ctrl/smp_discover.h"

namespace qvo::driver {

namespace {

bool channel_failed(const nand_dev& nd) {
    return nd.channel_state.load() == channel_state_failed;
}
bool minimal_mode(const pipeline_dev& pd) {
    return (pd.minimal_mode_flags & 1) != 0;
}

}  // namespace

int mgmt_get_fw_version(card_control* card, std::uint64_t user_buffer) {
    const nand_dev& nd = card->pd->nand;
    if (channel_failed(nd)) return -6;
    std::uint8_t record[24] = {};
    std::uint32_t version = ctrl_reg_read(nd.regs, 0x1258);
    std::uint32_t build = ctrl_reg_read(nd.regs, 0x1268);
    // Firmware that does not fill the running-image pair is described by
    // the version and build registers.
    if (version == 0 || build == 0) {
        version = ctrl_reg_read(nd.regs, 0x1208);
        build = ctrl_reg_read(nd.regs, 0x120C);
    }
    mgmt_put(record, 0, version);
    mgmt_put(record, 4, build);
    mgmt_put(record, 8, firmware_min);
    mgmt_put(record, 12, firmware_limit);
    return control_copy_to_user(user_buffer, record, sizeof record);
}

int mgmt_get_card_info(card_control* card, std::uint64_t user_buffer) {
    const pipeline_dev& pd = *card->pd;
    const nand_dev& nd = pd.nand;
    std::uint8_t record[904] = {};
    mgmt_put_text(record, 4, 33, pd.control_name);
    mgmt_put_text(record, 37, 129, nd.mid.board_serial);
    mgmt_put_text(record, 166, 129, nd.mid.product_uuid);
    // The card reports a full bring-up unless it stopped in minimal mode.
    record[295] = minimal_mode(pd) ? 2 : 3;
    mgmt_put_text(record, 296, 256, pd.name);
    // The data log words (+552, +560), the two settings records (+568,
    // +728) and the device's flag bytes (+888, +889) stay 0 until a data log
    // is attached and the card keeps those records.
    record[896] = 1;
    mgmt_put<std::uint16_t>(record, 897, 256);
    return control_copy_to_user(user_buffer, record, sizeof record);
}

int mgmt_get_nand_info(card_control* card, std::uint64_t user_buffer) {
    const nand_dev& nd = card->pd->nand;
    std::uint8_t record[16] = {};
    mgmt_put<std::int32_t>(record, 0, nd.nand_part_index);
    // Identity byte 1 is the part's device code; 0 until the pads agreed
    // on an identity.
    record[4] = nd.nand_identity[1];
    std::memcpy(record + 5, nd.nand_identity, sizeof nd.nand_identity);
    return control_copy_to_user(user_buffer, record, sizeof record);
}

int mgmt_get_smp_version(card_control* card, std::uint64_t user_buffer) {
    const smp_block& smp = card->pd->nand.smp;
    std::uint8_t record[24] = {};
    record[0] = smp.controller_present;
    record[1] = smp.controller_present;
    // The version record at +8: the application version at its bytes 2 to
    // 5 (nano, micro, minor, major), the boot version at bytes 6 to 9.
    if (smp.controller_present) {
        mgmt_put(record, 10, smp.controller_app_version);
        mgmt_put(record, 14, smp.controller_boot_version);
    }
    return control_copy_to_user(user_buffer, record, sizeof record);
}

}  // namespace qvo::driver
