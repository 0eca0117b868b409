#include "driver/ctrl/ecc_layout.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/ctrl_window.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t ecc1_magic = 0xBEEFCAFE;

void flag_image(nand_dev* nd)
{
    if (nd->pipeline)
        nd->pipeline->minimal_mode_flags |= 0x2;
}

int corrupt(nand_dev* nd)
{
    ctrl_print(ctrl_error, "%s: ECC1 image is corrupt.\n", nd->name);
    flag_image(nd);
    return -ENOENT;
}

void set_field(const ctrl_regs& regs, std::uint32_t reg, std::uint32_t mask, std::uint32_t value)
{
    ctrl_reg_write(regs, reg, (ctrl_reg_read(regs, reg) & ~mask) | (value & mask));
}

// Value l of group g: bit 9 from bit l + 1 of b0, bit 8 from bit 0 of b0,
// the low byte from b4, b3, b2 or b1.
std::uint32_t table_value(const std::uint8_t* groups, std::uint32_t position)
{
    const std::uint8_t* g = groups + 5 * (position / 4);
    unsigned l = position % 4;
    return ((g[0] >> (l + 1)) & 1u) << 9 | (g[0] & 1u) << 8 | g[4 - l];
}

}  // namespace

int ecc_layout_select(nand_dev* nd, ecc_geometry* g)
{
    std::uint32_t report = ctrl_reg_read(nd->regs, reg_decoder_codeword_report);
    std::uint32_t maximum = ((report & 0xFFFF) + 1) * 32;
    std::uint32_t ecc = ((report >> 16) + 1) * 32;
    std::uint32_t limit = std::min<std::uint32_t>(maximum, 100000);
    std::uint32_t best = maximum;
    std::uint64_t best_yield = 0;
    std::uint32_t step = std::max<std::uint32_t>(g->blocks_per_sector, 1) * std::max<std::uint32_t>(g->planes, 1);
    for (std::uint32_t c = ecc + 32; c <= limit; c += 32) {
        std::uint32_t n = g->raw_page_bytes / c;
        std::uint64_t yield = static_cast<std::uint64_t>(n) * (c - ecc);
        if (yield > best_yield && n % step == 0) {
            best = c;
            best_yield = yield;
        }
    }
    g->codeword_bytes = best;
    g->strength = 80;
    g->codeword_ecc_bytes = ecc;
    g->codeword_data_bytes = best - ecc;
    return ecc_engine_config(nd, g);
}

int ecc_engine_config(nand_dev* nd, const ecc_geometry* g)
{
    const ctrl_regs& regs = nd->regs;
    set_field(regs, reg_decoder_control, decoder_control_pads, (g->total_pads - 1) << 8);
    std::uint32_t units = g->codeword_data_bytes / 32 - 1;
    set_field(regs, reg_encoder_units, 0xFFFF, units);
    set_field(regs, reg_decoder_units, 0xFFFF, units);
    if (int rc = ecc1_image_load(nd); rc != 0)
        return rc;
    ctrl_reg_clear_bits(regs, reg_encoder_control, ecc_control_reset);
    ctrl_reg_clear_bits(regs, reg_decoder_control, ecc_control_reset);
    ctrl_reg_set_bits(regs, reg_encoder_control, ecc_control_run);
    ctrl_reg_set_bits(regs, reg_decoder_control, ecc_control_run);
    ctrl_reg_set_bits(regs, reg_channel_options, channel_option_ecc);
    return 0;
}

int ecc1_entry_find(nand_dev* nd, const std::uint8_t* area, std::uint32_t length, std::uint32_t identifier,
                    const std::uint8_t** payload, std::uint32_t* payload_size)
{
    std::uint32_t at = 0;
    while (at < length) {
        if (length - at < 20)
            return corrupt(nd);  // a header cut off by the record's end
        const std::uint8_t* e = area + at;
        std::uint32_t size = ctrl_le32(e + 12);
        if (ctrl_le32(e + 4) != ecc1_magic || size > length - at - 20)
            return corrupt(nd);
        if (ctrl_le32(e + 16) != ctrl_crc16(e + 20, size % 65536)) {
            ctrl_print(ctrl_error, "%s: ECC1 image is invalid.\n", nd->name);
            flag_image(nd);
            return -EINVAL;
        }
        if (ctrl_le32(e) < 3) {
            ctrl_print(ctrl_error, "%s: ECC1 image does not meet minimum version requirement.\n", nd->name);
            flag_image(nd);
            return -EOPNOTSUPP;
        }
        if (ctrl_le32(e + 8) == identifier) {
            *payload = e + 20;
            *payload_size = size;
            return 0;
        }
        at += 20 + size;
    }
    return 0;
}

int ecc1_image_load(nand_dev* nd)
{
    std::uint32_t address = 0, size = 0;
    if (ctrl_mgmt_record_find(nd, 1, &address, &size) != 0) {
        ctrl_print(ctrl_error, "%s: ECC1 image is missing.\n", nd->name);
        flag_image(nd);
        return -EINVAL;
    }
    if (size < 48 || size > 0x80000)
        return corrupt(nd);
    std::vector<std::uint8_t> record;
    try {
        record.resize(size);
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    if (int rc = ctrl_read_bytes(nd, address, size, record.data()); rc != 0)
        return rc;
    const std::uint8_t* area = record.data() + 48;
    std::uint32_t length = size - 48;
    const std::uint8_t* matrix = nullptr;
    const std::uint8_t* table = nullptr;
    std::uint32_t matrix_size = 0, table_size = 0;
    ecc1_entry_find(nd, area, length, 0, &matrix, &matrix_size);
    if (int rc = ecc1_entry_find(nd, area, length, 1, &table, &table_size); rc != 0)
        return rc;
    if (!matrix || !table || matrix_size < 24 || table_size < 24)
        return corrupt(nd);
    std::uint32_t rows = ctrl_le32(matrix + 16);
    std::uint32_t bits = ctrl_le32(matrix + 20);
    std::uint32_t words = (bits / 32) * rows;
    std::uint32_t groups = ctrl_le32(table + 12);
    std::uint32_t m = ctrl_le32(table + 16);
    if (rows > 32 || m < 1 || m > 5 || static_cast<std::uint64_t>(words) * rows * 4 > matrix_size - 24 ||
        static_cast<std::uint64_t>(groups) * 5 > table_size - 24)
        return corrupt(nd);

    const std::uint8_t* packed = table + 24;
    for (std::uint32_t k = 0; k < (m - 1) * groups; ++k)
        ctrl_reg_write(nd->regs, reg_decoder_table, 0x80000000u | (k & 0xFFF) << 10 | (table_value(packed, k) & 0x3FF));
    ctrl_reg_write(nd->regs, reg_decoder_table, 15);

    for (std::uint32_t i = 0; i < rows; ++i) {
        ctrl_reg_write(nd->regs, reg_encoder_matrix_select, 1u << i);
        for (std::uint32_t w = 0; w < words; ++w)
            ctrl_reg_write(nd->regs, reg_encoder_matrix_data, ctrl_le32(matrix + 24 + 4 * (i * words + w)));
    }
    for (std::uint32_t p = 0; p < 4 * groups; ++p)
        ctrl_reg_write(nd->regs, reg_encoder_table, table_value(packed, p) << 16 | (p & 0x1FF));
    return 0;
}

}  // namespace qvo::driver
