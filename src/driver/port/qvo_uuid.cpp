#include "driver/port/qvo_uuid.h"

#include <cstring>

#include "driver/port/kqvo_text.h"
#include "platform/kernel/clock.h"

namespace {

struct generator {
    bool started = false;
    std::uint64_t x = 0;
    std::uint64_t s = 0;
    std::uint64_t c = 0;
};

generator gen;

std::uint64_t step() {
    gen.x = gen.x * 0x27BB2EE687B0B0FDull + 0x61C8864680B583BFull;
    gen.s ^= gen.s >> 17;
    gen.s ^= gen.s << 31;
    gen.s ^= gen.s >> 8;
    gen.c = (gen.c & 0xFFFFFFFFull) * 0xFFFFDA61ull + (gen.c >> 32);
    std::uint64_t d = gen.x ^ (gen.x << 21);
    d ^= d >> 35;
    return ((d ^ (d << 4)) + gen.s) ^ gen.c;
}

std::uint64_t next() {
    if (!gen.started) {
        gen.s = 0x38ECAC5FB3251641ull;
        gen.c = 1;
        gen.started = true;
        const std::uint64_t us =
            qvo::kernel::clock_ticks() * qvo::kernel::clock_increment_100ns * 100 / 1000;
        gen.x = us ^ gen.s;
        step();
        gen.s = gen.x;
        step();
        gen.c = gen.s;
        step();
    }
    return step();
}

void put_le64(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" void qvo_uuid_copy(std::uint8_t* destination, const std::uint8_t* source) {
    std::memcpy(destination, source, 16);
}

extern "C" int qvo_uuid_unparse(const std::uint8_t* u, char* text) {
    const unsigned a = static_cast<unsigned>(u[0] | u[1] << 8 | u[2] << 16) | static_cast<unsigned>(u[3]) << 24;
    const unsigned b = static_cast<unsigned>(u[4] | u[5] << 8);
    const unsigned c = static_cast<unsigned>(u[6] | u[7] << 8);
    return kqvo_snprintf(text, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", a, b, c, u[8], u[9], u[10],
                         u[11], u[12], u[13], u[14], u[15]);
}

extern "C" void qvo_uuid_generate(std::uint8_t* uuid) {
    put_le64(uuid, next());
    put_le64(uuid + 8, next());
}

void qvo_uuid_reset_for_test() { gen = generator{}; }
