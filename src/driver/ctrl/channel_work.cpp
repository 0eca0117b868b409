#include "driver/ctrl/channel_work.h"

#include <cerrno>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/request_work.h"

namespace qvo::driver {

namespace {

bool no_completions(nand_dev*) { return false; }
std::int32_t counted_pending(nand_dev* nd) { return static_cast<std::int32_t>(nd->threads.pending_requests.load()); }
int nothing_issued(nand_dev*) { return 0; }
void nothing(nand_dev*) {}
bool no_request(nand_dev*, watchdog_request*) { return false; }
void no_dump(nand_dev*, nand_request*, const char*) {}
bool no_flush(nand_dev*, bool, watchdog_flush*) { return false; }
void none_outstanding(nand_dev*, std::vector<nand_request*>*) {}
bool not_failed(nand_dev*, nand_request*) { return false; }
void no_list(nand_dev*, std::vector<nand_request*>*) {}
void no_state_hook(nand_dev*, int) {}
std::int64_t no_mapped_block(nand_dev*) { return -1; }
std::uint8_t no_erase_state(nand_dev*, std::uint32_t) { return 0; }
void no_block(nand_dev*, std::uint32_t, std::uint8_t) {}
std::uint32_t no_pages(nand_dev*, std::uint32_t, std::uint32_t) { return 0; }
int no_program(nand_dev*, std::uint32_t, std::uint32_t, const void*) { return -EOPNOTSUPP; }

// The erase-block tables: the retirement byte is `reserved` (a map copy or
// a removed block when nonzero), the erase state `media_state`, the last
// programmed page `last_index`.
std::int64_t leb_mapped_last(nand_dev* nd)
{
    nand_bdev* b = nand_bdev_of(nd);
    if (!b)
        return -1;
    for (std::uint32_t i = b->leb_count; i-- > 0;)
        if (b->lebs[i].reserved == 0)
            return i;
    return -1;
}

std::uint8_t leb_erase_state(nand_dev* nd, std::uint32_t block)
{
    leb_state* l = leb_get(nd, block);
    return l ? static_cast<std::uint8_t>(l->media_state) : 0;
}

void leb_prime_done(nand_dev* nd, std::uint32_t block, std::uint8_t erase_state)
{
    if (leb_state* l = leb_get(nd, block)) {
        l->last_index = leb_none;
        l->media_state = static_cast<std::int8_t>(erase_state);
    }
}

// The issue queues count what waits in them.
std::int32_t queued_requests(nand_dev* nd)
{
    nand_queue_set* s = nand_queues_of(nd);
    return s ? s->queued.load() : counted_pending(nd);
}

std::uint32_t leb_bank_page_bytes(nand_dev* nd, std::uint32_t block, std::uint32_t bank)
{
    leb_state* l = leb_get(nd, block);
    return l && bank < leb_max_banks ? l->bank_layouts[bank].raw_bytes : 0;
}

channel_work& table()
{
    static channel_work work = channel_work_pipeline();
    return work;
}

}  // namespace

channel_work channel_work_none()
{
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
    };
}

channel_work channel_work_pipeline()
{
    channel_work work = channel_work_none();
    work.pending_count = queued_requests;
    work.mapped_block_last = leb_mapped_last;
    work.block_erase_state = leb_erase_state;
    work.block_prime_done = leb_prime_done;
    work.bank_page_count = leb_bank_page_bytes;
    request_work_fill(&work);  // issue, completion and the watchdog's view
    return work;
}

const channel_work& channel_work_current() { return table(); }
void channel_work_set(const channel_work& work) { table() = work; }

}  // namespace qvo::driver
