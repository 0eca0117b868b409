#include "driver/ctrl/nand_timing_print.h"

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
        {"tcmd   ", 0x2244, 0x2248},
        {"taddr  ", 0x2264, 0x2268},
        {"tread  ", 0x2250, 0x2254},
        {"twrite ", 0x225C, 0x2260},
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
    line(sink, "qvoinf %s: tce    (%d,%d)\n", nd->name, reg(nd, 0x2238), reg(nd, 0x223C));
    line(sink, "qvoinf %s: tsel (0x%08x)\n", nd->name, ctrl_reg_read(nd->regs, 0x2258));
    line(sink, "qvoinf %s: bus_hold (%d)\n", nd->name, reg(nd, 0x25BC));
    line(sink, "qvoinf %s: tcmd00 (%d)  tread00(%d)\n", nd->name, reg(nd, 0x2240), reg(nd, 0x224C));
    line(sink, "qvoinf %s: tccs   (%d)\n", nd->name, reg(nd, 0x25C0));
    line(sink, "qvoinf %s: tadl (%d) tdbsy(%d) tcad(%d)\n", nd->name, reg(nd, 0x2620), reg(nd, 0x25C8),
         reg(nd, 0x226C) & 7);
    line(sink, "qvoinf %s: tmisc  (0x%08x)\n", nd->name, ctrl_reg_read(nd->regs, 0x25C4));
    if (t->eq_registers) {
        std::uint32_t write = ctrl_reg_read(nd->regs, 0x261C);
        line(sink, "qvoinf %s: tdelay1  (%d) tfeat (%d) tadl (%d) twrite0 (%d) twrite1 (%d)\n", nd->name,
             reg(nd, 0x2610), reg(nd, 0x2614), reg(nd, 0x2618), static_cast<int>(write & 0xFF),
             static_cast<int>((write >> 8) & 0xFF));
    }
    if (!t->bank_engine) {
        static const struct {
            const char* label;
            std::uint32_t offset;
        } times[] = {
            {"tREAD ", 0x2580},
            {"tPROG ", 0x2584},
            {"tERASE", 0x2588},
            {"tSTAT ", 0x2590},
        };
        for (const auto& time : times) {
            std::uint32_t ticks = ctrl_reg_read(nd->regs, time.offset);
            line(sink, "qvoinf %s: %s ticks (%d) ns (%d)\n", nd->name, time.label, static_cast<int>(ticks),
                 ticks_ns(ticks, t->clock_hz));
        }
    }
}

}  // namespace qvo::driver
