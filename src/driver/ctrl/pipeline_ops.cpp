#include "driver/ctrl/pipeline_ops.h"

#include <atomic>
#include <cerrno>

#include "driver/ctrl/dma_engine.h"

namespace qvo::driver {

namespace {

// The answers of a card without a request pipeline.
bool no_completions(nand_dev*) {
    return false;
}
std::int32_t counted_pending(nand_dev* nd) {
    return static_cast<std::int32_t>(nd->threads.pending_requests.load());
}
int nothing_issued(nand_dev*) {
    return 0;
}
void nothing(nand_dev*) {}
bool no_request(nand_dev*, watchdog_request*) {
    return false;
}
void no_dump(nand_dev*, nand_request*, const char*) {}
bool no_flush(nand_dev*, bool, watchdog_flush*) {
    return false;
}
void none_outstanding(nand_dev*, std::vector<nand_request*>*) {}
bool not_failed(nand_dev*, nand_request*) {
    return false;
}
void no_list(nand_dev*, std::vector<nand_request*>*) {}
void no_state_hook(nand_dev*, int) {}
std::int64_t no_mapped_block(nand_dev*) {
    return -1;
}
std::uint8_t no_erase_state(nand_dev*, std::uint32_t) {
    return 0;
}
void no_block(nand_dev*, std::uint32_t, std::uint8_t) {}
std::uint32_t no_pages(nand_dev*, std::uint32_t, std::uint32_t) {
    return 0;
}
int no_program(nand_dev*, std::uint32_t, std::uint32_t, const void*) {
    return -EOPNOTSUPP;
}
std::uint32_t none(nand_dev*) {
    return 0;
}
int record_dropped(nand_dev*, std::uint32_t) {
    return 1;
}
int detailed_dropped(nand_dev*, const std::uint32_t*, unsigned) {
    return 1;
}
int programmed_dropped(nand_dev*, unsigned, std::uint32_t, const std::uint32_t*) {
    return 1;
}
int bank_done_dropped(nand_dev*) {
    return 1;
}
bool not_in_flight(nand_dev*, const std::uint32_t*) {
    return false;
}
bool pads_not_in_flight(nand_dev*, unsigned, const std::uint64_t*) {
    return false;
}

int not_built(nand_dev*) {
    return -EOPNOTSUPP;
}
int idle(nand_dev*) {
    return 0;
}
int engine_reset(nand_dev* nd) {
    return ctrl_engine_reset(nd);
}
int no_map(nand_dev*) {
    return 0;
}
void no_map_to_free(nand_dev*) {}

std::atomic<const pipeline_ops*> installed{nullptr};

}  // namespace

channel_work channel_work_none() {
    return channel_work{
        .complete_pass = no_completions,
        .pending_count = counted_pending,
        .issue_loop = nothing_issued,
        .write_close = nothing,
        .flush_progress = nothing,
        .oldest_request = no_request,
        .request_dump = no_dump,
        .oldest_flush = no_flush,
        .gather_outstanding = none_outstanding,
        .fail_to_retire = not_failed,
        .list_finish = no_list,
        .state_changed = no_state_hook,
        .selection_work = nothing,
        .mapped_block_last = no_mapped_block,
        .block_erase_state = no_erase_state,
        .block_prime_done = no_block,
        .bank_page_count = no_pages,
        .program_page = no_program,
        .page_bytes = none,
        .erases_completed = none,
        .poll_counted = nothing,
        .record_short = record_dropped,
        .record_detailed = detailed_dropped,
        .record_programmed = programmed_dropped,
        .record_program_failed = programmed_dropped,
        .record_bank_done = bank_done_dropped,
        .record_uncorrectable = not_in_flight,
        .record_mismatch = not_in_flight,
        .record_pads_failed = pads_not_in_flight,
    };
}

const pipeline_ops& pipeline_ops_none() {
    static const pipeline_ops none{
        .bring_up =
            {
                .nand_queues_init = not_built,
                .nand_requests_init = not_built,
                .nand_dev_eb_init = not_built,
                .requests_pending = idle,
                .submit_close = idle,
                .flush_wait = idle,
                // The DMA engine is the controller's own.
                .engine_reset = engine_reset,
                .media_map_alloc = not_built,
                .media_data_load = not_built,
                .retry_map_alloc = no_map,
                .retry_map_free = no_map_to_free,
            },
        .work = channel_work_none(),
    };
    return none;
}

const pipeline_ops& pipeline_ops_current() {
    const pipeline_ops* ops = installed.load(std::memory_order_acquire);
    return ops ? *ops : pipeline_ops_none();
}

const pipeline_ops* pipeline_ops_install(const pipeline_ops* ops) {
    const pipeline_ops* before = installed.exchange(ops, std::memory_order_acq_rel);
    return before ? before : &pipeline_ops_none();
}

const channel_work& channel_work_current() {
    return pipeline_ops_current().work;
}
const pipeline_hooks& pipeline_hooks_current() {
    return pipeline_ops_current().bring_up;
}

}  // namespace qvo::driver
