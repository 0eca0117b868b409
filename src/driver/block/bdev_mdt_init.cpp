// The format capacity check and the sizing of the metadata tables at
// attach: the forward map gets a budget of metadata blocks from the
// expected I/O size and the memory limit before it is created.
#include <algorithm>

#include "driver/bdev/nand_bdev.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_io.h"
#include "driver/block/mdt_sizing.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/mblk_table.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// What the forward map needs of the data log: its chain and sequences.
std::uint32_t log_usable(void* context, std::uint32_t eb) {
    return log_block_packets(static_cast<qvo_log*>(context), static_cast<std::uint16_t>(eb));
}
std::uint32_t log_successor(void* context, std::uint32_t eb) {
    auto* log = static_cast<qvo_log*>(context);
    return eb < log->blocks ? log->ebs[eb].next : 0xFFFF;
}
std::uint64_t log_sequence(void* context, std::uint32_t eb) {
    auto* log = static_cast<qvo_log*>(context);
    return eb < log->blocks ? log->ebs[eb].sequence : 0;
}

}  // namespace

mdt_budget mdt_budget_compute(std::uint64_t sectors, std::uint64_t exposed,
                              std::uint32_t sector_size, std::uint32_t expected_io_size,
                              std::uint32_t preallocate_mb) {
    mdt_budget b{};
    const std::uint64_t d = expected_io_size ? expected_io_size / sector_size : 1;
    const std::uint64_t n = sectors + 10000;
    const bool wide = n > (1ull << 32) || exposed >= (1ull << 32);
    const std::uint64_t leaf_capacity = wide ? 369 : 451, index_capacity = wide ? 290 : 338;
    const std::uint64_t fill_leaf = (2 * leaf_capacity + 2) / 3,
                        fill_index = (2 * index_capacity + 2) / 3;
    const std::uint64_t per = d ? n / d : 0;
    b.leaves = (per + fill_leaf - 1) / fill_leaf;
    for (std::uint64_t t = b.leaves; t > 1;) {
        t = (t + fill_index - 1) / fill_index;
        b.index += t;
    }
    const std::uint64_t total = b.leaves + b.index + 3;
    if (preallocate_mb != 0) {
        const std::uint64_t limit = (static_cast<std::uint64_t>(preallocate_mb) << 20) / 4104;
        if (limit < total) {
            b.leaves = limit * b.leaves / total;
            b.index = limit * b.index / total;
        }
    }
    return b;
}

int bdev_check_format_capacity(bdev_instance* inst, std::uint32_t sector_size,
                               std::uint64_t sectors) {
    nand_dev* nd = inst->nd;
    const char* name = bdev_get_name(inst);
    if (nd->mid.default_capacity_mb == 0) {
        kqvo_print("%s: Unknown device capacity.\n", 3, name);
        kqvo_print("%s: Invalid geometry limits.\n", 3, name);
        return -22;
    }
    const std::uint64_t limit = std::max<std::uint64_t>(nd->mid.default_capacity_mb * 1000000ull,
                                                        nd->mid.max_capacity_mb * 1000000ull);
    // Compared by division so a huge sector count cannot wrap the product.
    if (sectors > limit / sector_size || sectors * sector_size > limit) {
        kqvo_print("%s: Format is too big for OS limit of %llu bytes\n", 3, name,
                   static_cast<unsigned long long>(limit));
        return -27;
    }
    return 0;
}

int mdt_init(bdev_instance* inst) {
    const char* name = bdev_get_name(inst);
    const std::uint32_t sector_size = bdev_sector_size(inst);
    const std::uint64_t sectors = inst->log.format.sectors;
    const std::uint64_t exposed = bdev_exposed_capacity(inst);
    const mdt_budget b = mdt_budget_compute(sectors, exposed, sector_size, inst->expected_io_size,
                                            inst->preallocate_mb);
    mblk_table* blocks = inst->blocks;
    if (blocks->reserved_pool) {
        int rc = 0;
        for (std::uint64_t n : {std::uint64_t{4}, b.index + 1, b.leaves + 1})
            if ((rc = mblk_table_reserve(blocks, n)) != 0) break;
        if (rc != 0) {
            kqvo_print(
                "%s: Inadequate memory available - metadata blocks (%lluMiB) needed.\n", 3, name,
                static_cast<unsigned long long>(((b.leaves + b.index + 3) * 4096 + 8) >> 20));
            return rc;
        }
    }
    lrbtree_owner owner;
    owner.name = name;
    owner.blocks = blocks;
    owner.log.packets_per_eb = inst->log.packets_per_eb;
    owner.log.eb_count = inst->log.blocks;
    owner.log.context = &inst->log;
    owner.log.usable = log_usable;
    owner.log.successor = log_successor;
    owner.log.sequence = log_sequence;
    if (int rc = lrbtree_create(&inst->map, owner, exposed, std::max(exposed, sectors)); rc != 0) {
        kqvo_print("%s: Internal software error - mdt init.\n", 3, name);
        return rc;
    }
    lrbtree_set_invalidate(inst->map, mdt_invalidate, inst);
    return 0;
}

}  // namespace qvo::driver
