#include "driver/bdev/queue_credit.h"

#include <atomic>

#include "driver/bdev/nand_issue.h"
#include "driver/ctrl/bank_cmd.h"

namespace qvo::driver {

namespace {

constexpr unsigned ring_entries = 0x20000;
constexpr std::uint32_t entry_bytes = 8;

}  // namespace

int ctrl_update_queue_credit(nand_dev* nd, nand_issue* issue) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    unsigned producer = nd->command_producer % ring_entries;
    int parts = 0;
    issue->last_doorbell_bytes[0] = issue->last_doorbell_bytes[1] = 0;
    if (producer < issue->published) {
        issue->last_doorbell_bytes[parts++] = (ring_entries - issue->published) * entry_bytes;
        issue->published = 0;
    }
    if (producer != issue->published) {
        issue->last_doorbell_bytes[parts++] = (producer - issue->published) * entry_bytes;
        issue->published = producer;
    }
    // The controller takes the end position and runs up to it, through the
    // ring's end when it wrapped, so one write announces both parts; a
    // separate write of the ring's end could send it round the whole ring
    // when the queue was given to it anew meanwhile.
    if (parts) {
        ctrl_reg_write(nd->regs, cmd_queue_producer, producer);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    issue->doorbell_writes += static_cast<unsigned>(parts);
    issue->doorbell_pending.fetch_sub(parts);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return parts;
}

void ctrl_queue_credit_reset(nand_issue* issue, unsigned position) {
    issue->published = position % ring_entries;
}

}  // namespace qvo::driver
