// A simulated card brought up with a request pipeline that answers 0, and a
// fake of what the channel threads ask of the pipeline (channel_work.h):
// the fake counts the calls, holds an oldest request and flush for the
// watchdog, outstanding requests to fail, and a mapped block whose pages
// the write-path priming programs.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctrl_fixture.h"
#include "driver/ctrl/channel.h"
#include "driver/ctrl/channel_threads.h"
#include "driver/ctrl/channel_work.h"
#include "driver/port/kqvo_thread.h"
#include "driver/support/pipeline_ops_swap.h"
#include "platform/kernel/sync.h"

namespace qvo::driver::test {

struct fake_pipeline {
    std::mutex lock;
    std::atomic<int> complete_passes{0};
    std::atomic<std::int32_t> pending{0};  // requests queued for issue
    std::atomic<int> issue_loops{0};
    std::atomic<int> write_closes{0};
    std::atomic<int> selections{0};
    std::vector<int> states;         // guarded by lock
    std::vector<std::string> dumps;  // prefixes, guarded by lock
    bool has_request = false;
    watchdog_request request;
    bool has_flush = false;
    watchdog_flush flush;
    std::vector<nand_request*> outstanding;  // taken by gather
    std::vector<nand_request*> failed;       // fail_to_retire calls
    std::int64_t mapped_block = -1;
    std::uint8_t erase_state = 0;        // what block_erase_state answers
    std::uint8_t erase_state_after = 0;  // ... once a page was programmed
    int prime_done_state = -1;
    std::uint32_t bank_pages = 1;
    int fail_program_at = -1;
    std::vector<std::uint32_t> programmed;          // pages, in order
    std::function<void()> on_program;               // runs inside each program
    qvo::kernel::kevent* hold_selection = nullptr;  // the selection work waits on it
};

inline fake_pipeline* fake = nullptr;

inline channel_work fake_work() {
    channel_work w = channel_work_none();
    w.complete_pass = [](nand_dev*) { return ++fake->complete_passes > 0; };
    w.pending_count = [](nand_dev*) { return fake->pending.load(); };
    w.issue_loop = [](nand_dev*) {
        fake->pending = 0;
        return ++fake->issue_loops;
    };
    w.write_close = [](nand_dev*) { ++fake->write_closes; };
    w.state_changed = [](nand_dev*, int state) {
        std::lock_guard lock(fake->lock);
        fake->states.push_back(state);
    };
    w.selection_work = [](nand_dev*) {
        ++fake->selections;
        if (fake->hold_selection) fake->hold_selection->wait();
    };
    w.oldest_request = [](nand_dev*, watchdog_request* out) {
        *out = fake->request;
        return fake->has_request;
    };
    w.request_dump = [](nand_dev*, nand_request*, const char* prefix) {
        std::lock_guard lock(fake->lock);
        fake->dumps.emplace_back(prefix);
    };
    w.oldest_flush = [](nand_dev*, bool, watchdog_flush* out) {
        *out = fake->flush;
        return fake->has_flush;
    };
    w.gather_outstanding = [](nand_dev*, std::vector<nand_request*>* out) {
        out->insert(out->end(), fake->outstanding.begin(), fake->outstanding.end());
        fake->outstanding.clear();
    };
    w.fail_to_retire = [](nand_dev*, nand_request* r) {
        fake->failed.push_back(r);
        return true;
    };
    w.mapped_block_last = [](nand_dev*) { return fake->mapped_block; };
    w.block_erase_state = [](nand_dev*, std::uint32_t) {
        return fake->programmed.empty() ? fake->erase_state : fake->erase_state_after;
    };
    w.block_prime_done = [](nand_dev*, std::uint32_t, std::uint8_t state) {
        fake->prime_done_state = state;
    };
    w.bank_page_count = [](nand_dev*, std::uint32_t, std::uint32_t) { return fake->bank_pages; };
    w.program_page = [](nand_dev*, std::uint32_t, std::uint32_t page, const void*) {
        if (fake->fail_program_at == static_cast<int>(page)) return -11;
        if (fake->on_program) fake->on_program();
        fake->programmed.push_back(page);
        return 0;
    };
    return w;
}

struct channel_under_test : card_under_test {
    channel_under_test() {
        bring_up_answer(&ops.ops.bring_up, [](nand_dev*) { return 0; });
        fake = &pipeline;
        ops.ops.work = fake_work();
        ops.install();
    }
    ~channel_under_test() override {
        if (ctrl && nd()->threads.started) channel_stop(nd());
        if (hold.is_set() == false) hold.set();
        ops.restore();
        channel_stop_slice_for_test(100000);
        channel_worker_nap_for_test(1000000);
        fake = nullptr;
    }

    // Brings a healthy card up (not in minimal mode).
    void bring_up() {
        ASSERT_EQ(configure(), 0);
        ASSERT_EQ(pd()->minimal_mode_flags & 1, 0u);
    }

    // Waits up to two seconds of real time for `done`.
    template <typename F>
    static bool eventually(F done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::uint32_t flags() { return nd()->channel_flags.load(); }

    fake_pipeline pipeline;
    pipeline_ops_swap ops;
    qvo::kernel::kevent hold{true, false};
};

}  // namespace qvo::driver::test
