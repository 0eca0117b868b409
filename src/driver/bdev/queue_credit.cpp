#include "driver/bdev/queue_credit.h"

#include <atomic>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/nand_issue.h"

namespace qvo::driver {

namespace {

constexpr unsigned ring_entries = 0x20000;
constexpr std::uint32_t entry_bytes = 8;

void announce(nand_dev* nd, nand_issue* issue, unsigned position, std::uint32_t bytes, int* writes)
{
    ctrl_reg_write(nd->regs, cmd_queue_producer, position % ring_entries);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    issue->last_doorbell_bytes[*writes] = bytes;
    ++*writes;
}

}  // namespace

int ctrl_update_queue_credit(nand_dev* nd, nand_issue* issue)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    unsigned producer = nd->command_producer % ring_entries;
    int writes = 0;
    issue->last_doorbell_bytes[0] = issue->last_doorbell_bytes[1] = 0;
    if (producer < issue->published) {
        announce(nd, issue, 0, (ring_entries - issue->published) * entry_bytes, &writes);
        issue->published = 0;
    }
    if (producer != issue->published) {
        announce(nd, issue, producer, (producer - issue->published) * entry_bytes, &writes);
        issue->published = producer;
    }
    issue->doorbell_writes += static_cast<unsigned>(writes);
    issue->doorbell_pending.fetch_sub(writes);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return writes;
}

void ctrl_queue_credit_reset(nand_issue* issue, unsigned position) { issue->published = position % ring_entries; }

}  // namespace qvo::driver
