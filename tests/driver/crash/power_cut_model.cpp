#include "power_cut_model.h"

#include <cstdio>
#include <cstring>

namespace qvo::driver::test {

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

void cut_unit_pattern(std::uint64_t unit, std::uint32_t gen, std::uint8_t* out) {
    if (gen == 0) {
        std::memset(out, 0, cut_unit_bytes);
        return;
    }
    std::uint64_t words[cut_unit_bytes / 8];
    words[0] = unit ^ 0xC0DE'0000'0000'0000ull;
    words[1] = gen;
    for (std::size_t i = 2; i < cut_unit_bytes / 8; ++i)
        words[i] = mix(unit * 0x100000001ull + gen + i);
    std::memcpy(out, words, cut_unit_bytes);
}

std::int64_t cut_unit_generation(std::uint64_t unit, const std::uint8_t* bytes) {
    std::uint64_t head[2];
    std::memcpy(head, bytes, sizeof head);
    if (head[0] == 0 && head[1] == 0) {
        for (std::size_t i = 0; i < cut_unit_bytes; ++i)
            if (bytes[i] != 0) return -1;
        return 0;
    }
    if (head[0] != (unit ^ 0xC0DE'0000'0000'0000ull) || head[1] == 0 || head[1] > 0xFFFFFFFFull)
        return -1;
    std::uint8_t want[cut_unit_bytes];
    cut_unit_pattern(unit, static_cast<std::uint32_t>(head[1]), want);
    return std::memcmp(want, bytes, cut_unit_bytes) == 0 ? static_cast<std::int64_t>(head[1]) : -1;
}

void power_cut_model::written(std::uint64_t first, std::uint64_t count, std::uint32_t gen) {
    for (std::uint64_t u = first; u < first + count && u < units_.size(); ++u)
        units_[u].since.push_back(gen);
}

void power_cut_model::trimmed(std::uint64_t first, std::uint64_t count) {
    written(first, count, 0);
}

void power_cut_model::flushed() {
    for (unit_state& u : units_) {
        if (u.since.empty()) continue;
        const std::uint32_t last = u.since.back();
        if (last != 0) {
            u.durable = {last};
        } else {
            // A trim need not outlive a cut: the newest data before it may
            // come back, or zeros.
            std::set<std::uint32_t> keep{0};
            std::uint32_t data = 0;
            for (std::uint32_t g : u.since)
                if (g != 0) data = g;
            if (data != 0)
                keep.insert(data);
            else
                keep.insert(u.durable.begin(), u.durable.end());
            u.durable = keep;
        }
        u.since.clear();
    }
}

std::string power_cut_model::settle(std::uint64_t unit, const std::uint8_t* bytes) {
    unit_state& u = units_[unit];
    const std::int64_t gen = cut_unit_generation(unit, bytes);
    std::string wrong;
    if (gen < 0) {
        std::uint64_t head[2];
        std::memcpy(head, bytes, sizeof head);
        char text[96];
        std::snprintf(text, sizeof text, " (starts %016llx %016llx)",
                      static_cast<unsigned long long>(head[0]),
                      static_cast<unsigned long long>(head[1]));
        wrong = "unit " + std::to_string(unit) +
                " holds neither zeros nor a whole unit of its own" + text;
    } else {
        bool allowed = u.durable.count(static_cast<std::uint32_t>(gen)) != 0;
        for (std::uint32_t g : u.since) allowed |= g == gen;
        if (!allowed) {
            wrong = "unit " + std::to_string(unit) + " holds generation " + std::to_string(gen) +
                    "; allowed:";
            for (std::uint32_t g : u.durable) wrong += " " + std::to_string(g);
            wrong += " | since:";
            for (std::uint32_t g : u.since) wrong += " " + std::to_string(g);
        }
    }
    u.durable = {gen < 0 ? 0u : static_cast<std::uint32_t>(gen)};
    u.since.clear();
    return wrong;
}

}  // namespace qvo::driver::test
