// Holding completions back: while a caller holds the channel's
// completions (work whose completions must not be seen before it is all
// submitted), finished requests are parked instead of retired; the last
// release retires them in the order they arrived and asks for issue.
//
// Thread safety: the hold count and the parked list are under the issue
// record's retire lock; requests are retired after it is released.
#include <vector>

#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/request_issue.h"
#include "driver/ctrl/channel_threads.h"

namespace qvo::driver {

void request_hold(nand_dev* nd)
{
    if (nand_issue* is = nand_issue_of(nd)) {
        std::lock_guard lock(is->retire_lock);
        ++is->hold_count;
    }
}

int nand_hw_request_complete_or_hold(nand_dev* nd, nand_request* req)
{
    nand_issue* is = nand_issue_of(nd);
    if (is) {
        std::lock_guard lock(is->retire_lock);
        if (is->hold_count > 0) {
            is->held.push_back(req);
            return req->status;
        }
    }
    return nand_hw_request_complete(req);
}

void request_hold_release(nand_dev* nd)
{
    nand_issue* is = nand_issue_of(nd);
    if (!is)
        return;
    std::vector<nand_request*> released;
    {
        std::lock_guard lock(is->retire_lock);
        if (is->hold_count > 0 && --is->hold_count == 0)
            released.swap(is->held);
    }
    for (nand_request* req : released)
        nand_request_retire(nd, req, true);
    channel_request_issue(nd);
}

}  // namespace qvo::driver
