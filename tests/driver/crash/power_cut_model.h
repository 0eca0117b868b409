// What a disk may hold after a power cut, unit by unit (512 bytes): the
// state the last acknowledged flush made durable, and every state written
// or trimmed since (any of which may or may not have reached the media).
// Each write carries a generation; a unit's bytes name the unit and the
// generation, so a torn or misplaced unit is told apart from an old one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qvo::driver::test {

inline constexpr std::uint32_t cut_unit_bytes = 512;

// The bytes of unit `unit` written with generation `gen` (gen 0: zeros).
void cut_unit_pattern(std::uint64_t unit, std::uint32_t gen, std::uint8_t* out);
// The generation the bytes hold for `unit`, 0 for zeros, -1 for anything
// else (torn, another unit's, garbage).
std::int64_t cut_unit_generation(std::uint64_t unit, const std::uint8_t* bytes);

class power_cut_model {
public:
    explicit power_cut_model(std::uint64_t units) : units_(units) {}

    // Before the request goes out: it may land from now on.
    void written(std::uint64_t first, std::uint64_t count, std::uint32_t gen);
    void trimmed(std::uint64_t first, std::uint64_t count);
    // A flush was acknowledged after everything noted so far was.
    void flushed();
    // Checks one unit read back after the cut; "" when allowed, else what
    // is wrong. Then makes what was found the durable state.
    std::string settle(std::uint64_t unit, const std::uint8_t* bytes);
    std::uint64_t units() const { return units_.size(); }

private:
    struct unit_state {
        std::set<std::uint32_t> durable{0};
        std::vector<std::uint32_t> since;
    };
    std::vector<unit_state> units_;
};

}  // namespace qvo::driver::test
