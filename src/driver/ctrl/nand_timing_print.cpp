#include "driver/ctrl/nand_timing_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

#include <cstdarg>
#include <cstdio>

namespace qvo::driver {

namespace {

[[gnu::format(printf, 2, 3)]] void line(const dump_sink& sink, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (sink.write)
        sink.write(sink.context, text);
}

int reg(nand_dev* nd, std::uint32_t offset) { return static_cast<int>(ctrl_reg_read(nd->regs, offset)); }

// Clock ticks in nanoseconds, rounded up; 0 without a known clock.
int ticks_ns(std::uint32_t ticks, std::uint32_t clock_hz)
{
    if (clock_hz == 0)
        return 0;
    std::uint64_t scaled = static_cast<std::uint64_t>(ticks) * 1000000000ull;
    return static_cast<int>((scaled + clock_hz - 1) / clock_hz);
}

}  // namespace

void nand_timing_print(nand_dev* nd, const nand_timing* t, unsigned bytes_per_cycle, const dump_sink& sink)
{
    static const struct {
        const char* label;
        std::uint32_t a, b;
    } cycles[] = {
        {"tcmd   ", reg_t_cmd_a, reg_t_cmd_b},
        {"taddr  ", reg_t_addr_a, reg_t_addr_b},
        {"tread  ", reg_t_read_a, reg_t_read_b},
        {"twrite ", reg_t_write_a, reg_t_write_b},
    };
    for (const auto& c : cycles) {
        std::uint32_t a = ctrl_reg_read(nd->regs, c.a);
        std::uint32_t b = ctrl_reg_read(nd->regs, c.b);
        // Register values are a few bits wide; the sum cannot wrap to 0 in
        // 64 bits, so the cycle is never 0.
        std::uint64_t cycle = (static_cast<std::uint64_t>(a) + 1 + b) * 5;
        line(sink, "qvoinf %s: %s(%d,%d) %dns %dMhz %dMBps\n", nd->name, c.label, static_cast<int>(a),
             static_cast<int>(b), static_cast<int>(cycle), static_cast<int>(1000 / cycle),
             static_cast<int>(1000ull * bytes_per_cycle / cycle));
    }
    line(sink, "qvoinf %s: tce    (%d,%d)\n", nd->name, reg(nd, reg_t_ce_a), reg(nd, reg_t_ce_b));
    line(sink, "qvoinf %s: tsel (0x%08x)\n", nd->name, ctrl_reg_read(nd->regs, reg_t_select));
    line(sink, "qvoinf %s: bus_hold (%d)\n", nd->name, reg(nd, reg_t_bus_hold));
    line(sink, "qvoinf %s: tcmd00 (%d)  tread00(%d)\n", nd->name, reg(nd, reg_t_cmd_00), reg(nd, reg_t_read_00));
    line(sink, "qvoinf %s: tccs   (%d)\n", nd->name, reg(nd, reg_t_ccs));
    line(sink, "qvoinf %s: tadl (%d) tdbsy(%d) tcad(%d)\n", nd->name, reg(nd, reg_t_adl), reg(nd, reg_t_data_busy),
         reg(nd, reg_t_cad) & 7);
    line(sink, "qvoinf %s: tmisc  (0x%08x)\n", nd->name, ctrl_reg_read(nd->regs, reg_t_misc));
    if (t->eq_registers) {
        std::uint32_t write = ctrl_reg_read(nd->regs, reg_t_preamble);
        line(sink, "qvoinf %s: tdelay1  (%d) tfeat (%d) tadl (%d) twrite0 (%d) twrite1 (%d)\n", nd->name,
             reg(nd, reg_t_delay), reg(nd, reg_t_feature), reg(nd, reg_t_adl2), static_cast<int>(write & 0xFF),
             static_cast<int>((write >> 8) & 0xFF));
    }
    if (!t->bank_engine) {
        static const struct {
            const char* label;
            std::uint32_t offset;
        } times[] = {
            {"tREAD ", reg_time_read},
            {"tPROG ", reg_time_program},
            {"tERASE", reg_time_erase},
            {"tSTAT ", reg_time_status},
        };
        for (const auto& time : times) {
            std::uint32_t ticks = ctrl_reg_read(nd->regs, time.offset);
            line(sink, "qvoinf %s: %s ticks (%d) ns (%d)\n", nd->name, time.label, static_cast<int>(ticks),
                 ticks_ns(ticks, t->clock_hz));
        }
    }
}

}  // namespace qvo::driver
