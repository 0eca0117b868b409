#include "driver/bdev/nand_stats.h"

#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_request.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

nand_stats* nand_stats_of(nand_dev* nd)
{
    nand_issue* is = nand_issue_of(nd);
    return is ? &is->stats : nullptr;
}

void nand_stats_submitted(nand_dev* nd, const nand_request* head)
{
    nand_stats* s = nand_stats_of(nd);
    if (!s)
        return;
    s->lock.acquire();
    ++s->ops[static_cast<unsigned>(head->op) % nand_stats_ops].submitted;
    s->lock.release();
}

void nand_stats_completed(nand_stats* s, const nand_request* head, std::uint64_t bytes, std::uint32_t requests)
{
    if (!s)
        return;
    s->lock.acquire();
    nand_op_counters& c = s->ops[static_cast<unsigned>(head->op) % nand_stats_ops];
    ++c.completed;
    c.requests += requests;
    c.bytes += bytes;
    if (head->flags & NAND_REQ_GROOMER)
        c.groomer_bytes += bytes;
    else
        c.host_bytes += bytes;
    s->lock.release();
}

}  // namespace qvo::driver
