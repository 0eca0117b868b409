#include "driver/ctrl/channel_geometry.h"

#include <algorithm>
#include <cerrno>

#include "driver/ctrl/ctrl_print.h"

namespace qvo::driver {

int pad_geometry_check(nand_dev* nd, std::uint32_t reported, std::uint32_t data, pad_geometry* out)
{
    std::uint32_t data_pads;
    if (reported == data) {
        data_pads = data - 1;
    } else if (reported == data + 1) {
        data_pads = data;
    } else {
        ctrl_print(ctrl_error, "%s: unsupported pad geometry (parity_width=%d)\n", nd->name,
                   static_cast<int>(reported - data));
        return -EINVAL;
    }
    std::uint32_t total = data_pads + 1;
    if (((total + 3) & ~3u) > 32) {
        ctrl_print(ctrl_error, "%s: Too many pads for driver %d > %d\n", nd->name, static_cast<int>(total), 32);
        return -EINVAL;
    }
    *out = pad_geometry{data_pads, 1, total};
    return 0;
}

int canonical_pad_find(const std::uint8_t (&identity)[8][32], std::uint32_t good, std::uint32_t not_blank,
                       std::uint32_t* mask)
{
    *mask = 0;
    int h = -1;
    for (int pad = 31; pad >= 0; --pad) {
        if (not_blank & (1u << pad)) {
            h = pad;
            break;
        }
    }
    if (h < 4)
        return -1;
    auto same = [&](int a, int b) {
        for (int row = 0; row < 5; ++row)
            if (identity[row][a] != identity[row][b])
                return false;
        return true;
    };
    auto usable = [&](int pad) { return (good & (1u << pad)) && (not_blank & (1u << pad)); };
    for (int k = 0; k < h - 3; ++k) {
        if (!usable(k))
            continue;
        int agreeing = 0;
        for (int other = k + 1; other <= h; ++other)
            if (usable(other) && same(k, other))
                ++agreeing;
        if (agreeing < 4)
            continue;
        for (int pad = 0; pad <= h; ++pad)
            if (same(k, pad))
                *mask |= 1u << pad;
        return k;
    }
    return -1;
}

int block_range_check(nand_dev* nd, std::uint32_t blocks, std::uint32_t* in_range)
{
    std::uint32_t base = nd->mid.block_range_base;
    std::uint32_t count = nd->mid.block_range_count;
    if (base >= blocks) {
        ctrl_print(ctrl_error, "%s: block range base greater than last available block (%d > %d)\n", nd->name,
                   static_cast<int>(base), static_cast<int>(blocks));
        return -1;
    }
    std::uint32_t n = std::min(count, blocks - base);
    if (n < 10) {
        ctrl_print(ctrl_error, "%s: Block range num %u less than minimum (%u)\n", nd->name, n, 10u);
        return -EINVAL;
    }
    *in_range = n;
    return 0;
}

}  // namespace qvo::driver
