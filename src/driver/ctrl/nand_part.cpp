#include "driver/ctrl/nand_part.h"

#include <cstring>
#include <iterator>

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"
#include "driver/ctrl/nand_feature.h"
#include "driver/port/kqvo_errno.h"

namespace qvo::driver {

namespace {

constexpr nand_part_row part_table[] = {
    {"MU_MT29F256G08CECABH6_2CE", {0x2C, 0x84, 0x64, 0x3C, 0xA5}, 5, 1},
    {"MU_MT29F1024G08CUCAB_4CE", {0x2C, 0xA4, 0xE5, 0x3C, 0xA5}, 5, 1},
    {"MU_MT29F512G08CMCBBH7_4CE", {0x2C, 0x84, 0x64, 0x3C, 0xA9, 0x04}, 6, 1},
    {"MU_MT29F1024G08CKCBB_4CE", {0x2C, 0xA4, 0xE5, 0x3C, 0xA9, 0x04}, 6, 1},
};

constexpr std::uint8_t part_eq_class1[7] = {0x04, 0xCE, 0x32, 0x01, 0xD8, 0x08, 0x06};

constexpr std::uint32_t id_word(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4)
{
    return static_cast<std::uint32_t>(b1) | static_cast<std::uint32_t>(b2) << 8 | static_cast<std::uint32_t>(b3) << 16 |
           static_cast<std::uint32_t>(b4) << 24;
}

constexpr cmd_timing_row cmd_table[] = {
    {0, 0, 0, 24000, 190000, 1300000, 3000, 1000, 550000, 4840000, 22000000},
    {0, 0, 1, 38000, 610000, 1800000, 3000, 1000, 550000, 4840000, 22000000},
    {id_word(0x98, 0x3A, 0xA5, 0x82), 0x7A, 1, 42000, 410000, 3750000, 3000, 1000, 550000, 4840000, 22000000},
    {id_word(0xEC, 0x3A, 0xE5, 0x7E), 0x7C, 1, 38000, 610000, 1800000, 3000, 1000, 550000, 4840000, 22000000},
    {id_word(0xEC, 0x1A, 0xE5, 0x7A), 0x6C, 1, 38000, 610000, 1800000, 3000, 1000, 550000, 4840000, 22000000},
    {id_word(0xEC, 0x3A, 0xE5, 0x7A), 0x6C, 1, 42000, 370000, 4700000, 3000, 1000, 550000, 4840000, 22000000},
    {id_word(0xEC, 0xAE, 0xA4, 0x7A), 0x68, 1, 42000, 370000, 4700000, 3000, 1000, 550000, 4840000, 22000000},
    {id_word(0x45, 0x58, 0x95, 0x32), 0x7A, 1, 38000, 610000, 1800000, 3000, 1000, 550000, 4840000, 22000000},
    {id_word(0xAD, 0xDE, 0x95, 0x9A), 0x78, 1, 38000, 610000, 1800000, 3000, 1000, 550000, 4840000, 22000000},
};

constexpr timing_record default_records[3] = {
    {0, 1, 0, 0, 1, 0, 2, 0, 0, 4, 2, 0, 0, 6, 0, {4, 0, 1}, 1000, 0, {1, 0, 5}, 500, 500, 70, 156, 120, 0x2000},
    {1, 3, 0, 1, 2, 2, 4, 0, 4, 4, 4, 0, 0, 13, 11, {3, 0, 1}, 1000, 0, {5, 3, 2}, 300, 300, 70, 156, 120, 0x2000},
    {2, 3, 0, 1, 2, 2, 4, 0, 4, 4, 4, 0, 0, 7, 6, {3, 0, 1}, 1000, 0, {5, 3, 2}, 500, 500, 70, 156, 120, 0x2000},
};

std::uint32_t ticks(std::uint32_t clock_hz, std::uint32_t ns)
{
    std::uint64_t product = static_cast<std::uint64_t>(clock_hz) * ns;
    return static_cast<std::uint32_t>((product + 999999999) / 1000000000);
}

std::uint32_t q(std::uint32_t n) { return n <= 4 ? 0 : n <= 6 ? 1 : n - 6; }

bool drp_wait_ready(nand_dev* nd)
{
    for (int i = 0; i < 100; ++i) {
        if (ctrl_reg_read(nd->regs, reg_clock_port_status) & clock_port_ready)
            return true;
        ctrl_delay_us(1);
    }
    return false;
}

bool is_b_part(const nand_part_row* row) { return row->id_length == 6; }

}  // namespace

const nand_part_row* nand_part_find(const std::uint8_t* id, unsigned length)
{
    for (const auto& row : part_table)
        if (length >= row.id_length && std::memcmp(id, row.id, row.id_length) == 0)
            return &row;
    return nullptr;
}

const nand_part_row* nand_part_at(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(part_table))
        return nullptr;
    return &part_table[index];
}

void timing_defaults_load(nand_timing* t)
{
    std::memcpy(t->records, default_records, sizeof default_records);
    t->clock_period_ps = t->clock_delay_ps = t->third_word = 0;
}

const cmd_timing_row* cmd_timing_select(const std::uint8_t* id, unsigned default_row)
{
    bool all_zero = true;
    for (int i = 0; i < 5; ++i)
        all_zero &= id[i] == 0;
    if (!all_zero) {
        std::uint32_t word = id_word(id[0], id[1], id[2], id[3]);
        for (const auto& row : cmd_table)
            if (row.row_class != 3 && row.id_word == word && row.id5 == id[4] && row.id_word != 0)
                return &row;
    }
    return &cmd_table[default_row];
}

int nand_identify(nand_dev* nd, nand_timing* t, const std::uint8_t* id, unsigned length)
{
    timing_defaults_load(t);
    nd->nand_part_index = -1;
    const nand_part_row* row = nand_part_find(id, length);
    t->selector = 0;
    t->bytes_per_cycle[0] = t->bytes_per_cycle[1] = t->bank_engine ? 2 : 1;
    std::uint32_t c1 = ctrl_reg_read(nd->regs, reg_controller_word2), c2 = ctrl_reg_read(nd->regs, reg_controller_word1);
    t->clock_hz = c1 ? c1 : 125000000;
    t->clock2_hz = c2 ? c2 : 200000000;
    if (length == 0 || id[0] != 0x2C) {
        ctrl_print(ctrl_info, "%s: Unsupported NAND manufacturer. ID 0x%x.\n", nd->name, length ? id[0] : 0u);
        return -KQVO_EUNSUPPORTED_NAND;
    }
    ctrl_reg_write(nd->regs, reg_timing_apply, 1);
    int rc = row ? nand_part_configure(nd, t, row) : -KQVO_EUNSUPPORTED_NAND;
    if (nd->mid.nand_if_word1 != 0) {
        t->clock_period_ps = nd->mid.nand_if_word1;
        t->clock_delay_ps = nd->mid.nand_if_word2;
    }
    if (nd->mid.nand_if_word3 != 0)
        t->third_word = nd->mid.nand_if_word3;
    if (t->clock_period_ps == 0) {
        t->clock_programming = false;
        t->timing_switching = false;
    }
    if (rc == 0 && t->selector == 2 && !onfi_timing_select(nd, t))
        rc = -KQVO_EUNSUPPORTED_NAND;
    if (t->pages_per_block == 0)
        t->pages_per_block = 1u << t->page_bits;
    nd->nand_part_index = rc == 0 && row ? static_cast<int>(row - part_table) : -1;
    return rc;
}

int nand_part_configure(nand_dev* nd, nand_timing* t, const nand_part_row* row)
{
    t->selector = 2;
    unsigned dies = std::strstr(row->name, "1024G") ? 2 : 1;
    t->row_bits = 11;
    t->page_bits = 9;
    t->blocks_per_unit = 0;
    if (is_b_part(row)) {
        t->row_bits = 12;
        t->blocks_per_unit = 2048;
        t->remap = true;
    }
    t->clock_period_ps = 12000;
    t->clock_delay_ps = 3250;
    t->third_word = 5;
    std::uint32_t p = nd->mid.nand_if_word1 ? nd->mid.nand_if_word1 : t->clock_period_ps;
    t->records[2].tccs = p ? static_cast<std::uint8_t>((299999 - 8 * p) / p) : 0;
    t->part_class = 1;
    t->command_row = cmd_timing_select(nd->mid.nand_id, 1);
    std::uint32_t depth = ctrl_reg_read(nd->regs, reg_buffer_depth);
    std::uint32_t pads = nd->total_pads ? nd->total_pads : 1;
    t->two_plane = static_cast<std::uint64_t>(pads) * 35200 <= depth && nd->mid.two_plane_request != 0;
    t->planes = t->two_plane ? 2 : 1;
    t->blocks_per_unit = (t->blocks_per_unit ? t->blocks_per_unit : 1u << t->row_bits) / t->planes;
    t->dies_per_target = nd->mid.dies_per_target ? nd->mid.dies_per_target : 1u << (dies - 1);
    if (ctrl_reg_read(nd->regs, reg_board_revision) == 19)
        nand_set_feature(nd, 0x10, 1);
    nand_set_feature(nd, 0x92, 0);
    if (nd->mid.nand_flag15 == 1)
        return -KQVO_EUNSUPPORTED_NAND;
    t->records[2].delay1_ns = 700;
    t->records[2].feature_ns = 700;
    t->records[2].tadl2_ns = 70;
    t->records[2].misc[0] = 1;
    t->records[2].misc[2] = 0;
    if (row->part_class == 1)
        part_eq_apply(nd, t);
    return 0;
}

bool onfi_timing_select(nand_dev* nd, nand_timing* t)
{
    if (t->timing_switching) {
        std::uint32_t p = t->clock_period_ps;
        unsigned mode = p <= 11999 ? 5 : p <= 14999 ? 4 : p <= 19999 ? 3 : p <= 29999 ? 2 : p <= 49999 ? 1 : 0;
        if (mode == 0)
            ctrl_print(ctrl_info, "%s: Unsupported ONFi timing\n", nd->name);
        t->onfi_mode = mode;
        if (!t->bank_engine) {
            nand_set_feature(nd, 1, static_cast<std::uint8_t>(mode | 0x10));
            t->bytes_per_cycle[0] = t->bytes_per_cycle[1] = 2;
        }
    } else {
        t->selector = 0;
        if (!t->bank_engine)
            nand_set_feature(nd, 1, 4);
    }
    if (t->clock_programming)
        return mmcm_program(nd, t, t->clock_period_ps, t->clock_delay_ps, t->third_word, false);
    return true;
}

bool drp_modify(nand_dev* nd, std::uint32_t address, std::uint32_t value, std::uint32_t mask)
{
    ctrl_reg_write(nd->regs, reg_clock_port_command, (address | 0x180) << 16);
    ctrl_reg_write(nd->regs, reg_clock_port_command, (address | 0x80) << 16);
    if (!drp_wait_ready(nd))
        return false;
    std::uint32_t n = ((ctrl_reg_read(nd->regs, reg_clock_port_status) & 0xFFFF & ~mask) | value) & 0xFFFF;
    ctrl_reg_write(nd->regs, reg_clock_port_command, (address | 0x380) << 16 | n);
    ctrl_reg_write(nd->regs, reg_clock_port_command, (address | 0x80) << 16 | n);
    return drp_wait_ready(nd);
}

bool mmcm_program(nand_dev* nd, nand_timing* t, std::uint32_t a, std::uint32_t m, std::uint32_t w, bool c)
{
    if (a == 0) {
        ctrl_print(ctrl_info, "%s: Invalid NAND clock period - %u\n", nd->name, a);
        return false;
    }
    if (a % 1000) {
        ctrl_print(ctrl_info, "%s: MMCM Period invalid - %u\n", nd->name, a);
        return false;
    }
    if (m % 125) {
        ctrl_print(ctrl_info, "%s: MMCM Delay invalid - %u\n", nd->name, m);
        return false;
    }
    std::uint32_t g, h, f, e;
    if (c && (a / 4 >= m || m >= 3 * a / 4)) {
        g = ((3 * a / 4) % 1000) / 125;
        h = 3 * a / 4000;
        f = 4;
        e = 16 * w + 4;
    } else {
        g = ((a / 4) % 1000) / 125;
        h = a / 4000;
        f = 0;
        e = 16 * w;
    }
    std::uint32_t selector_bits = t->selector == 2 ? 1 : t->selector == 1 ? 2 : 0;
    ctrl_reg_write(nd->regs, reg_nand_select, selector_bits | ((w & 0xFF) == 0xFF ? f : e));
    ctrl_reg_write(nd->regs, reg_clock_port_command, 0x800000);
    std::uint32_t l = a / 2000, k = l + (a % 2000 ? 1 : 0), o = a % 2000 ? 128 : 0;
    std::uint32_t tw = k | (g << 7 | l) << 6;
    const struct {
        std::uint32_t address, value, mask;
    } writes[] = {
        {40, 0xFFFF, 0xFFFF}, {10, k | l << 6, 0xEFFF}, {11, o, 0x3FF},  {12, tw, 0xEFFF},
        {13, h | o, 0x3FF},   {14, k | (((m % 1000) / 125) << 7 | l) << 6, 0xEFFF},
        {15, m / 1000 | o, 0x3FF}, {16, k | l << 6, 0xEFFF}, {17, o, 0x3FF}, {6, tw, 0xEFFF}, {7, h | o, 0x3FF},
    };
    bool all = true;
    for (const auto& write : writes)
        if (!drp_modify(nd, write.address, write.value, write.mask)) {
            all = false;
            break;
        }
    ctrl_reg_write(nd->regs, reg_clock_port_command, 0);
    for (int i = 0; i < 1000; ++i) {
        if (ctrl_reg_read(nd->regs, reg_clock_port_status) & clock_port_locked) {
            if (all) {
                t->clock_hz = t->clock2_hz = static_cast<std::uint32_t>(1000000000000ull / a);
                return true;
            }
            ctrl_print(ctrl_info, "%s: Failed to set DRP clock\n", nd->name);
            return false;
        }
        ctrl_delay_us(1);
    }
    return false;
}

void timing_registers_program(nand_dev* nd, const nand_timing* t, bool command_timeouts)
{
    const timing_record& r = t->records[t->selector];
    const ctrl_regs& regs = nd->regs;
    std::uint32_t clock = t->clock_hz;
    ctrl_reg_write(regs, reg_t_select, r.select[0] | r.select[1] << 4 | r.select[2] << 8);
    ctrl_reg_write(regs, reg_t_read_a, r.read_a);
    ctrl_reg_write(regs, reg_t_read_b, r.read_b);
    ctrl_reg_write(regs, reg_t_write_a, r.write_a);
    ctrl_reg_write(regs, reg_t_write_b, r.write_b);
    ctrl_reg_write(regs, reg_t_misc, r.misc[2] | r.misc[0] << 8 | r.misc[1] << 16);
    ctrl_reg_write(regs, reg_t_cmd_a, r.cmd_a);
    ctrl_reg_write(regs, reg_t_cmd_00, r.cmd_00);
    ctrl_reg_write(regs, reg_t_cmd_b, r.cmd_b);
    ctrl_reg_write(regs, reg_t_read_00, r.read_00);
    ctrl_reg_write(regs, reg_t_addr_a, r.addr_a);
    ctrl_reg_write(regs, reg_t_addr_b, r.addr_b);
    ctrl_reg_write(regs, reg_t_ce_a, r.ce_a);
    ctrl_reg_write(regs, reg_t_ce_b, r.ce_b);
    ctrl_reg_write(regs, reg_t_ccs, r.tccs);
    ctrl_reg_write(regs, reg_t_adl, r.tadl);
    ctrl_reg_write(regs, reg_t_data_busy, r.data_busy);
    ctrl_reg_write(regs, reg_t_cad, r.tcad);
    ctrl_reg_write(regs, reg_t_bus_hold, r.bus_hold);
    ctrl_reg_write(regs, reg_t_delay, q(ticks(clock, r.delay1_ns)));
    ctrl_reg_write(regs, reg_t_feature, q(ticks(clock, r.feature_ns)));
    ctrl_reg_write(regs, reg_t_adl2, q(ticks(clock, r.tadl2_ns)));
    ctrl_reg_write(regs, reg_t_preamble, q(ticks(clock, r.preamble0_ns)) | q(ticks(clock, r.preamble1_ns)) << 8);
    if (const cmd_timing_row* c = t->command_row) {
        ctrl_reg_write(regs, reg_time_read, ticks(clock, c->read_ns));
        ctrl_reg_write(regs, reg_time_program, ticks(clock, c->program_ns));
        ctrl_reg_write(regs, reg_time_erase, ticks(clock, c->erase_ns));
        ctrl_reg_write(regs, reg_time_fourth, ticks(clock, c->fourth_ns));
        ctrl_reg_write(regs, reg_time_status, ticks(clock, c->status_ns));
        if (command_timeouts) {
            ctrl_reg_write(regs, reg_timeout_read, ticks(clock, c->read_timeout_ns));
            ctrl_reg_write(regs, reg_timeout_program, ticks(clock, c->program_timeout_ns));
            ctrl_reg_write(regs, reg_timeout_erase, ticks(clock, c->erase_timeout_ns));
        }
    }
}

void part_eq_apply(const nand_dev* nd, nand_timing* t)
{
    std::memcpy(t->part_eq, part_eq_class1, sizeof part_eq_class1);
    static constexpr std::uint8_t row_signature[4] = {0, 0, 0, 0};
    std::memcpy(t->signature, nd->mid.nand_signature, sizeof t->signature);
    if (nd->mid.nand_signature_length != 4) {
        bool all_differ = true;
        for (int i = 0; i < 4; ++i)
            all_differ &= nd->mid.nand_signature[i] != row_signature[i];
        if (all_differ)
            std::memcpy(t->signature, row_signature, sizeof row_signature);
    }
}

std::uint32_t page_addr_remap(const nand_timing* t, std::uint32_t row)
{
    if (row < 2048)
        return row;
    return (1u << t->row_bits) | (row - 2048);
}

}  // namespace qvo::driver
