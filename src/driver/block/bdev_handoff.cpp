#include "driver/block/bdev_handoff.h"

#include "driver/bdev/nand_issue.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/kqvo_bio.h"
#include "driver/ctrl/cpu_queues.h"
#include "driver/port/kqvo_thread.h"

namespace qvo::driver {

namespace {

unsigned device_average(void* context) {
    nand_issue* is = nand_issue_find(static_cast<nand_dev*>(context));
    return is ? inflight_average_finished(&is->inflight) : 0;
}

void complete_on_worker(void* argument) {
    auto* head = static_cast<kqvo_bio*>(argument);
    bdev_bio_complete(head, head->status);
}

}  // namespace

bool bdev_busy_check(bdev_busy_sample* s, std::uint64_t now_us, unsigned (*average)(void* context),
                     void* context) {
    std::uint64_t last = s->read_us.load();
    if ((last == 0 || now_us - last >= bdev_busy_sample_us) &&
        s->read_us.compare_exchange_strong(last, now_us ? now_us : 1))
        s->busy.store(average(context) >= bdev_busy_average);
    return s->busy.load();
}

void bdev_write_chain_complete(bdev_instance* inst, kqvo_bio* head, int status) {
    head->status = status;
    if (!bdev_busy_check(&inst->busy_sample, kqvo_get_usecs(), device_average, inst->nd)) {
        bdev_bio_complete(head, status);
        return;
    }
    // Without a worker that takes work (all stopping) it completes here.
    cpu_queue_block_add(static_cast<unsigned>(head->cpu < 0 ? 0 : head->cpu),
                        {complete_on_worker, head});
}

}  // namespace qvo::driver
