// The management readers of the card's identity, firmware and sensors.
#include <cerrno>
#include <cstring>

#include "control_api/control_records.h"
#include "driver/control/mgmt_ioctl.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ctrl_regs.h"
#include "driver/ctrl/smp_discover.h"

namespace qvo::driver {

namespace api = qvo::control_api;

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
    if (channel_failed(nd)) return -ENXIO;
    api::fw_version_record record{};
    std::uint32_t version = ctrl_reg_read(nd.regs, reg_running_fw_version);
    std::uint32_t build = ctrl_reg_read(nd.regs, reg_running_build_word);
    // Firmware that does not fill the running-image pair is described by
    // the version and build registers.
    if (version == 0 || build == 0) {
        version = ctrl_reg_read(nd.regs, reg_fw_version);
        build = ctrl_reg_read(nd.regs, reg_build_word);
    }
    record.version = version;
    record.build = build;
    record.supported_min = firmware_min;
    record.supported_limit = firmware_limit;
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

int mgmt_get_card_info(card_control* card, std::uint64_t user_buffer) {
    const pipeline_dev& pd = *card->pd;
    const nand_dev& nd = pd.nand;
    api::card_info_record record{};
    api::put_text(record.label, pd.control_name);
    api::put_text(record.serial, nd.mid.board_serial);
    api::put_text(record.identifier, nd.mid.product_uuid);
    // The card reports a full bring-up unless it stopped in minimal mode.
    record.bring_up = minimal_mode(pd) ? 2 : 3;
    api::put_text(record.name, pd.name);
    // The data log words (+552, +560), the two settings records (+568,
    // +728) and the device's flag bytes (+888, +889) stay 0 until a data log
    // is attached and the card keeps those records.
    record.one = 1;
    record.word_897 = 256;
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

int mgmt_get_nand_info(card_control* card, std::uint64_t user_buffer) {
    const nand_dev& nd = card->pd->nand;
    api::nand_info_record record{};
    record.part_index = nd.nand_part_index;
    // Identity byte 1 is the part's device code; 0 until the pads agreed
    // on an identity.
    record.device_code = nd.nand_identity[1];
    static_assert(sizeof record.identity == sizeof nd.nand_identity);
    std::memcpy(record.identity, nd.nand_identity, sizeof nd.nand_identity);
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

int mgmt_get_smp_version(card_control* card, std::uint64_t user_buffer) {
    const smp_block& smp = card->pd->nand.smp;
    api::smp_version_record record{};
    record.present[0] = record.present[1] = smp.controller_present;
    // The version record at +8: the application version at its bytes 2 to
    // 5 (nano, micro, minor, major), the boot version at bytes 6 to 9.
    if (smp.controller_present) {
        record.app_version = smp.controller_app_version;
        record.boot_version = smp.controller_boot_version;
    }
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

}  // namespace qvo::driver
