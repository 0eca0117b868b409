#include "driver/ctrl/smp_pbw.h"

#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/ctrl_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t takes_bytes_written = 1u << 19;

__extension__ typedef unsigned __int128 wide;

}  // namespace

std::uint8_t pbw_life_left(std::uint64_t written, std::uint64_t endurance_tb) {
    // 128-bit products: ratings and totals in the petabytes overflow 64 bits
    // once multiplied by 100.
    wide rated = static_cast<wide>(endurance_tb) * 1000000000000ull;
    if (rated == 0 || written >= rated) return 0;
    wide used = (static_cast<wide>(written) * 100 + rated / 2) / rated;
    return static_cast<std::uint8_t>(100 - static_cast<unsigned>(used));
}

void pbw_poll(nand_dev* nd, std::uint64_t* last_sent) {
    if (!nd->pipeline || !(ctrl_le32(nd->device_info[1] + 3) & takes_bytes_written)) return;
    std::uint64_t total = nd->physical_bytes_written.load();
    if (total == *last_sent) return;
    *last_sent = total;
    const pmp_addr& own = nd->link.own;
    if (own.length == 0) {
        ctrl_print(ctrl_error, "%s: PBW poll failed to get address\n", nd->name);
        return;
    }
    std::uint8_t record[10];
    for (unsigned i = 0; i < 8; ++i) record[i] = static_cast<std::uint8_t>(total >> (8 * i));
    record[8] = pbw_life_left(total, nd->mid.rated_endurance);
    record[9] = static_cast<std::uint8_t>(nd->pipeline->card_number);
    pmp_addr node{1, {own.bytes[0]}};
    pmp_kv_write(&nd->link, nd->pmp_mutex, node, pmp_key_bytes_written, 0, record, sizeof record);
}

}  // namespace qvo::driver
