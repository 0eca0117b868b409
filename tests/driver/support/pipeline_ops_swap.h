// Pipeline operations of a test's own: a copy of the table in use, which the
// test changes member by member and installs; restore() (or the end of the
// helper's life) puts the table back that was in use before.
#pragma once

#include "driver/ctrl/pipeline_ops.h"

namespace qvo::driver::test {

// The table every driver test starts with, installed before the first test
// runs: the driver's table without the members that only driver load sets
// up (request queues, erase-block tables, requests, the LEB map and the
// media data), which answer as on a card without a pipeline.
const pipeline_ops& pipeline_ops_before_load();

// Every member of the bring-up that returns a result answers `answer`.
inline void bring_up_answer(pipeline_hooks* h, int (*answer)(nand_dev*)) {
    h->nand_queues_init = h->nand_requests_init = h->nand_dev_eb_init = answer;
    h->requests_pending = h->submit_close = h->flush_wait = answer;
    h->engine_reset = h->media_map_alloc = h->media_data_load = answer;
}

struct pipeline_ops_swap {
    pipeline_ops ops = pipeline_ops_current();

    void install() {
        const pipeline_ops* was = pipeline_ops_install(&ops);
        if (!before) before = was;
    }
    void restore() {
        if (before) pipeline_ops_install(before);
        before = nullptr;
    }
    ~pipeline_ops_swap() { restore(); }

private:
    const pipeline_ops* before = nullptr;
};

}  // namespace qvo::driver::test
