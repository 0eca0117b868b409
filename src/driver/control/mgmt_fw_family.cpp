#include "driver/control/mgmt_fw_family.h"

#include "driver/control/mgmt_record.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_regs.h"
#include "driver/ctrl/ctrl_window.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t locator_register = 0x1248;
constexpr std::uint32_t locator_unset = 0xCAFECAFE;
constexpr std::uint32_t locator_default = 0x01E00000;
constexpr std::uint32_t family_magic = 0xEF10B001;
constexpr std::uint32_t board_info_address = 0x1F10000;
constexpr std::uint32_t board_info_magic = 0xCAFED00D;
constexpr std::uint32_t firmware_header_address = 0x1F80000;
constexpr std::uint32_t firmware_header_magic = 0x02281989;
constexpr std::uint32_t firmware_image_magic = 0x11A2BFDC;

std::uint64_t cursor(std::uint32_t stage, std::uint32_t index) {
    return std::uint64_t{stage} << 32 | index;
}

// The board node: the controller firmware's header in controller memory.
void board_node(nand_dev* nd, std::uint8_t* record) {
    std::uint8_t header[48];
    std::uint8_t image[28];
    bool read =
        ctrl_read_bytes(nd, firmware_header_address, sizeof header, header) == 0 &&
        ctrl_read_bytes(nd, firmware_header_address + sizeof header, sizeof image, image) == 0;
    bool error = !read || mgmt_get<std::uint32_t>(header, 0) != firmware_header_magic ||
                 mgmt_get<std::uint32_t>(image, 0) != firmware_image_magic;
    record[16] = fw_node_board;
    record[18] = error ? 1 : 0;
    record[19] = 1;
    if (read) {
        std::uint32_t version = mgmt_get<std::uint32_t>(image, 16);
        mgmt_put<std::uint32_t>(record, 32, (version >> 16) & 0xFF);
        mgmt_put<std::uint32_t>(record, 36, (version >> 8) & 0xFF);
        mgmt_put<std::uint32_t>(record, 40, version & 0xFF);
    }
}

// The family node from the management processor's record.
void family_node(nand_dev* nd, std::uint8_t* record) {
    fw_family_record family;
    int rc = pmp_fw_family_read(nd, &family);
    record[16] = fw_node_family;
    record[19] = rc == 0 ? 1 : 0;
    mgmt_put(record, 24, family.address);
    for (int i = 0; i < 4; ++i)
        mgmt_put(record, 32 + 4 * static_cast<std::size_t>(i), family.words[i]);
}

}  // namespace

int pmp_fw_family_read(nand_dev* nd, fw_family_record* out) {
    *out = fw_family_record{};
    std::uint32_t state = ctrl_reg_read(nd->regs, 0x1200) & 0x7F;
    if (state != 3 && state != 7) return 1;
    std::uint32_t address = ctrl_reg_read(nd->regs, locator_register);
    if (address == 0) return 1;
    if (address == locator_unset) address = locator_default;
    out->found = 1;
    out->address = address;
    std::uint8_t locator[28];
    if (ctrl_read_bytes(nd, address, sizeof locator, locator) != 0) return 1;
    std::uint16_t signature = mgmt_get<std::uint16_t>(locator, 0);
    std::uint16_t block = mgmt_get<std::uint16_t>(locator, 2);
    if ((signature != 0xAA55 && signature != 0x55AA) ||
        mgmt_get<std::uint16_t>(locator, 4) != 0x0EF1 || block >= 2048)
        return 1;
    std::uint8_t family[24];
    if (ctrl_read_bytes(nd, address + std::uint32_t{block} * 512, sizeof family, family) != 0)
        return 1;
    if (mgmt_get<std::uint32_t>(family, 0) != family_magic ||
        mgmt_get<std::int32_t>(family, 20) < 0)
        return 1;
    for (int i = 0; i < 4; ++i)
        out->words[i] = mgmt_get<std::uint32_t>(family, 4 + 4 * static_cast<std::size_t>(i));
    return 0;
}

int mgmt_get_fw_family(card_control* card, std::uint64_t user_buffer) {
    std::uint8_t record[56];
    if (control_copy_from_user(record, user_buffer, sizeof record) != 0) return -14;
    nand_dev* nd = &card->pd->nand;
    std::uint64_t at = mgmt_get<std::uint64_t>(record, 8);
    std::uint32_t stage = static_cast<std::uint32_t>(at >> 32);
    std::uint32_t index = static_cast<std::uint32_t>(at);
    for (std::size_t i = 16; i < sizeof record; ++i) record[i] = 0;
    std::uint64_t next = 0;
    if (at == 0) {
        board_node(nd, record);
        next = cursor(1, 1);
    } else if (stage == 1 || stage == 2) {
        // The management processors' own nodes come from the card's
        // processor address record, which this card does not keep: the
        // walk goes on with the family record.
        ctrl_print(ctrl_info, "%s: Failed to get PMP address for firmware family info.", nd->name);
        family_node(nd, record);
        next = cursor(3, 1);
    } else if (stage == 3 && index == 0) {
        family_node(nd, record);
        next = cursor(3, 1);
    }
    mgmt_put(record, 8, next);
    return control_copy_to_user(user_buffer, record, sizeof record);
}

int mgmt_get_board_revision(card_control* card, std::uint64_t user_buffer) {
    nand_dev* nd = &card->pd->nand;
    std::uint8_t record[16] = {};
    std::uint8_t block[168];
    if (ctrl_reg_read(nd->regs, 0x125C) == 1 &&
        ctrl_read_bytes(nd, board_info_address, sizeof block, block) == 0 &&
        mgmt_get<std::uint32_t>(block, 0) == board_info_magic) {
        std::uint32_t w2 = mgmt_get<std::uint32_t>(block, 8);
        std::uint32_t w3 = mgmt_get<std::uint32_t>(block, 12);
        std::uint32_t w4 = mgmt_get<std::uint32_t>(block, 16);
        mgmt_put(record, 0, (w2 << 20 & 0x3FFFFFFF) | (w3 << 10 & 0xFFFFF) | (w4 & 0x3FF));
        mgmt_put(record, 12, mgmt_get<std::uint32_t>(block, 36));
    }
    return control_copy_to_user(user_buffer, record, sizeof record);
}

}  // namespace qvo::driver
