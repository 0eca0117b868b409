#include "driver/control/mgmt_fw_family.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "control_api/control_records.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ctrl_regs.h"
#include "driver/ctrl/ctrl_window.h"

namespace qvo::driver {

namespace {

namespace api = qvo::control_api;

constexpr std::uint32_t locator_unset = 0xCAFECAFE;
constexpr std::uint32_t locator_default = 0x01E00000;
constexpr std::uint32_t family_magic = 0xEF10B001;
constexpr std::uint32_t board_info_address = 0x1F10000;
constexpr std::uint32_t board_info_magic = 0xCAFED00D;
constexpr std::uint32_t firmware_header_address = 0x1F80000;
constexpr std::uint32_t firmware_header_magic = 0x02281989;
constexpr std::uint32_t firmware_image_magic = 0x11A2BFDC;

// The layouts in controller memory that the walk reads.
#pragma pack(push, 1)
struct family_locator {
    std::uint16_t signature;  // 0xAA55 or 0x55AA
    std::uint16_t block;      // the record's 512-byte block, below 2048
    std::uint16_t magic;      // 0x0EF1
    std::uint8_t reserved_6[22];
};
struct family_block {
    std::uint32_t magic;  // family_magic
    std::uint32_t words[4];
    std::int32_t state;  // non-negative when the record is good
};
struct firmware_header {
    std::uint32_t magic;  // firmware_header_magic
    std::uint8_t reserved_4[44];
};
struct firmware_image {
    std::uint32_t magic;  // firmware_image_magic
    std::uint8_t reserved_4[12];
    std::uint32_t version;  // major, minor, micro in bits 16-23, 8-15, 0-7
    std::uint8_t reserved_20[8];
};
struct board_info_block {
    std::uint32_t magic;  // board_info_magic
    std::uint32_t reserved_4;
    std::uint32_t words[8];  // the board's version and revision words
    char texts[2][64];
};
#pragma pack(pop)
static_assert(sizeof(family_locator) == 28 && sizeof(family_block) == 24);
static_assert(sizeof(firmware_header) == 48 && sizeof(firmware_image) == 28 && sizeof(board_info_block) == 168);

std::uint64_t cursor(std::uint32_t stage, std::uint32_t index) {
    return std::uint64_t{stage} << 32 | index;
}

// The board node: the controller firmware's header in controller memory.
void board_node(nand_dev* nd, api::fw_family_record* record) {
    firmware_header header;
    firmware_image image;
    bool read =
        ctrl_read_bytes(nd, firmware_header_address, sizeof header, reinterpret_cast<std::uint8_t*>(&header)) == 0 &&
        ctrl_read_bytes(nd, firmware_header_address + sizeof header, sizeof image, reinterpret_cast<std::uint8_t*>(&image)) == 0;
    bool error = !read || header.magic != firmware_header_magic || image.magic != firmware_image_magic;
    record->kind = fw_node_board;
    record->error = error ? 1 : 0;
    record->valid = 1;
    if (read) {
        record->words[0] = (image.version >> 16) & 0xFF;
        record->words[1] = (image.version >> 8) & 0xFF;
        record->words[2] = image.version & 0xFF;
    }
}

// The family node from the management processor's record.
void family_node(nand_dev* nd, api::fw_family_record* record) {
    fw_family_record family;
    int rc = pmp_fw_family_read(nd, &family);
    record->kind = fw_node_family;
    record->valid = rc == 0 ? 1 : 0;
    std::memcpy(record->identity, &family.address, sizeof family.address);
    for (int i = 0; i < 4; ++i)
        record->words[i] = family.words[i];
}

}  // namespace

int pmp_fw_family_read(nand_dev* nd, fw_family_record* out) {
    *out = fw_family_record{};
    std::uint32_t state = ctrl_reg_read(nd->regs, reg_hardware_code) & hardware_code_state_mask;
    if (state != 3 && state != 7) return 1;
    std::uint32_t address = ctrl_reg_read(nd->regs, reg_family_locator);
    if (address == 0) return 1;
    if (address == locator_unset) address = locator_default;
    out->found = 1;
    out->address = address;
    family_locator locator;
    if (ctrl_read_bytes(nd, address, sizeof locator, reinterpret_cast<std::uint8_t*>(&locator)) != 0) return 1;
    if ((locator.signature != 0xAA55 && locator.signature != 0x55AA) || locator.magic != 0x0EF1 ||
        locator.block >= 2048)
        return 1;
    family_block family;
    if (ctrl_read_bytes(nd, address + std::uint32_t{locator.block} * 512, sizeof family, reinterpret_cast<std::uint8_t*>(&family)) != 0)
        return 1;
    if (family.magic != family_magic || family.state < 0)
        return 1;
    for (int i = 0; i < 4; ++i)
        out->words[i] = family.words[i];
    return 0;
}

int mgmt_get_fw_family(card_control* card, std::uint64_t user_buffer) {
    api::fw_family_record record;
    if (control_copy_from_user(&record, user_buffer, sizeof record) != 0) return -EFAULT;
    nand_dev* nd = &card->pd->nand;
    std::uint64_t at = record.cursor;
    std::uint32_t stage = static_cast<std::uint32_t>(at >> 32);
    std::uint32_t index = static_cast<std::uint32_t>(at);
    // Everything after the cursor is the answer's.
    std::memset(&record.kind, 0, sizeof record - offsetof(api::fw_family_record, kind));
    std::uint64_t next = 0;
    if (at == 0) {
        board_node(nd, &record);
        next = cursor(1, 1);
    } else if (stage == 1 || stage == 2) {
        // The management processors' own nodes come from the card's
        // processor address record, which this card does not keep: the
        // walk goes on with the family record.
        ctrl_print(ctrl_info, "%s: Failed to get PMP address for firmware family info.", nd->name);
        family_node(nd, &record);
        next = cursor(3, 1);
    } else if (stage == 3 && index == 0) {
        family_node(nd, &record);
        next = cursor(3, 1);
    }
    record.cursor = next;
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

int mgmt_get_board_revision(card_control* card, std::uint64_t user_buffer) {
    nand_dev* nd = &card->pd->nand;
    api::board_revision_record record{};
    board_info_block block;
    if (ctrl_reg_read(nd->regs, reg_board_info_present) == 1 &&
        ctrl_read_bytes(nd, board_info_address, sizeof block, reinterpret_cast<std::uint8_t*>(&block)) == 0 && block.magic == board_info_magic) {
        const std::uint32_t w2 = block.words[0], w3 = block.words[1], w4 = block.words[2];
        record.version = (w2 << 20 & 0x3FFFFFFF) | (w3 << 10 & 0xFFFFF) | (w4 & 0x3FF);
        record.revision = block.words[7];
    }
    return control_copy_to_user(user_buffer, &record, sizeof record);
}

}  // namespace qvo::driver
