// The issue path's members of the channel threads' table (channel_work.h)
// and of the channel bring-up's pipeline table (pipeline_hooks.h):
//   complete_pass, issue_loop, write_close, flush_progress, list_finish,
//   fail_to_retire        request_issue.h;
//   oldest_request, oldest_flush, request_dump   what the watchdog sees;
//   gather_outstanding    every request in flight or queued (failed channel);
//   program_page          a page program of one bank page (priming);
//   requests_pending, submit_close, flush_wait   the quiesce of channel stop.
//
// The pipeline table carries these members from program start (a static
// initialiser of request_work.cpp); the channel threads' table takes them
// when it is first built.
//
// Thread safety: filled before any card starts.
#pragma once

#include "driver/ctrl/channel_work.h"
#include "driver/ctrl/pipeline_hooks.h"

namespace qvo::driver {

void request_work_fill(channel_work* work);
void request_hooks_fill(pipeline_hooks* hooks);

}  // namespace qvo::driver
