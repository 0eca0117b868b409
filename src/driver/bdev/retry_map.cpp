#include "driver/bdev/retry_map.h"

#include "driver/bdev/nand_bdev.h"

#include <cerrno>
#include <new>

#include "platform/kernel/pool.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t retry_tag = qvo::kernel::pool_tag("rrm4");

}  // namespace

int retry_map_alloc(nand_dev* nd)
{
    // The card's block count is a 16-bit quantity.
    nand_bdev* b = nand_bdev_of(nd);
    std::uint32_t blocks = b ? b->erase_blocks & 0xFFFF : 0;
    if (blocks == 0)
        return 0;
    auto* map = new (std::nothrow) read_retry_map;
    if (!map)
        return -ENOMEM;
    std::uint32_t count = blocks * retry_banks_per_block;
    map->entries = static_cast<retry_entry*>(qvo::kernel::pool_alloc(sizeof(retry_entry) * count, retry_tag));
    if (!map->entries) {
        delete map;
        return -ENOMEM;
    }
    map->count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        retry_entry& e = map->entries[i];
        e.state = retry_idle;
        e.bank = static_cast<std::uint8_t>(i % retry_banks_per_block);
        e.erase_block = static_cast<std::uint16_t>(i / retry_banks_per_block);
        e.retries = 0;
        e.owner = nullptr;
        e.key = ~0ull;
        e.parity_step = 0;
        e.eq_step = 0;
        e.levels = nullptr;
        e.failing_pad = -1;
    }
    b->retry_map = map;
    return 0;
}

void retry_map_free(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    read_retry_map* map = b ? b->retry_map : nullptr;
    if (!map)
        return;
    qvo::kernel::pool_free(map->entries);
    delete map;
    b->retry_map = nullptr;
}

read_retry_map* retry_map_of(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    return b ? b->retry_map : nullptr;
}

retry_entry* retry_map_entry(nand_dev* nd, std::uint32_t block, unsigned bank)
{
    read_retry_map* map = retry_map_of(nd);
    if (!map || bank >= retry_banks_per_block)
        return nullptr;
    std::uint64_t index = static_cast<std::uint64_t>(block) * retry_banks_per_block + bank;
    return index < map->count ? &map->entries[index] : nullptr;
}

}  // namespace qvo::driver
