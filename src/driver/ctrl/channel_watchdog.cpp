#include "driver/ctrl/channel_watchdog.h"

#include <mutex>
#include <vector>

#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/channel_work.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/pipeline_hooks.h"

namespace qvo::driver {

bool watchdog_check(nand_dev* nd, std::uint64_t now, std::uint64_t issue, bool flush, bool report)
{
    // Issued after `now` (a stamp taken on another processor a moment
    // later) is not old at all.
    if (issue > now)
        return false;
    std::uint64_t age = now - issue;
    std::uint64_t last = nd->threads.last_completion_us.load();
    std::uint64_t since_completion = now >= last ? now - last : 0;
    bool too_old = age >= watchdog_limit_us;
    bool quiet = age >= watchdog_quiet_us && since_completion >= watchdog_quiet_us;
    if (!too_old && !quiet)
        return false;
    if (report && !nd->threads.priming.load()) {
        const char* kind = flush ? "flush" : "request";
        if (too_old)
            ctrl_print(ctrl_error, "%s: Watchdog fired - %s stuck issued %llu (%llu, %llu) us ago\n", nd->name, kind,
                       static_cast<unsigned long long>(age), static_cast<unsigned long long>(now),
                       static_cast<unsigned long long>(issue));
        else
            ctrl_print(ctrl_error, "%s: Watchdog fired - %s stuck issued %llu us ago last completion %llu us ago\n",
                       nd->name, kind, static_cast<unsigned long long>(age),
                       static_cast<unsigned long long>(since_completion));
    }
    return true;
}

bool watchdog_pass(nand_dev* nd, std::uint64_t now, bool report)
{
    const channel_work& work = channel_work_current();
    bool priming = nd->threads.priming.load();
    watchdog_request request;
    if (work.oldest_request(nd, &request) && watchdog_check(nd, now, request.issue_us, false, report)) {
        if (report) {
            if (priming) {
                ctrl_print(ctrl_info, "%s: pipeline flush failed.\n", nd->name);
            } else {
                ctrl_print(ctrl_error, "stuck req\n");
                work.request_dump(nd, request.request, "    ");
            }
        }
        return true;
    }
    watchdog_flush flush;
    if (!work.oldest_flush(nd, false, &flush) || !watchdog_check(nd, now, flush.issue_us, true, false))
        return false;
    // The flush may have completed meanwhile: look again under its lock.
    if (!work.oldest_flush(nd, true, &flush) || !watchdog_check(nd, now, flush.issue_us, true, report))
        return false;
    if (report) {
        if (priming)
            ctrl_print(ctrl_info, "%s: pipeline flush failed.\n", nd->name);
        else
            ctrl_print(ctrl_error, "stuck flush %u:%u(%u) bank %u tag 0x%x seq %u bcomp 0x%x comp %u req %u.\n",
                       flush.position[0], flush.position[2], flush.position[1], flush.bank, flush.tag, flush.sequence,
                       0u, flush.consumer, flush.producer);
    }
    return true;
}

void channel_fail_requests(nand_dev* nd)
{
    const channel_work& work = channel_work_current();
    pipeline_hooks_current().engine_reset(nd);
    work.complete_pass(nd);
    std::vector<nand_request*> outstanding;
    {
        std::lock_guard lock(nd->threads.submit_lock);
        work.gather_outstanding(nd, &outstanding);
        nd->threads.pending_requests.store(0);
        nd->channel_flags.fetch_and(~chan_needs_issue);
    }
    // Every gathered request ends on the retire list, also one that had
    // failed before, so each of them needs the completion pass.
    for (nand_request* request : outstanding)
        work.fail_to_retire(nd, request);
    if (outstanding.empty())
        return;
    ctrl_print(ctrl_info, "%s: failed %d requests from bad state\n", nd->name, static_cast<int>(outstanding.size()));
    nd->channel_flags.fetch_or(chan_needs_completion);
    channel_wake_worker(nd);
}

}  // namespace qvo::driver
