#include "driver/card/pipeline_load.h"

#include "driver/bdev/nand_dev_eb.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request.h"
#include "driver/bdev/request_issue.h"
#include "driver/bdev/request_work.h"
#include "driver/bdev/retry_map.h"
#include "driver/ctrl/dma_engine.h"
#include "driver/ftl/media_load.h"

namespace qvo::driver {

namespace {

const pipeline_ops* before_load = nullptr;
bool loaded = false;

}  // namespace

const pipeline_ops& pipeline_ops_driver() {
    static const pipeline_ops ops{
        .bring_up =
            {
                .nand_queues_init = nand_queues_init,
                .nand_requests_init = nand_requests_init,
                .nand_dev_eb_init = nand_dev_eb_init,
                .requests_pending = requests_pending,
                .submit_close = request_submit_close,
                .flush_wait = request_flush_wait,
                .engine_reset = ctrl_engine_reset,
                .media_map_alloc = media_map_alloc,
                .media_data_load = media_data_load,
                .retry_map_alloc = retry_map_alloc,
                .retry_map_free = retry_map_free,
            },
        .work = pipeline_channel_work(),
    };
    return ops;
}

int pipeline_global_init() {
    if (loaded) return 0;
    if (int rc = nand_request_caches_init(); rc != 0) return rc;
    before_load = pipeline_ops_install(&pipeline_ops_driver());
    loaded = true;
    return 0;
}

void pipeline_global_fini() {
    if (!loaded) return;
    pipeline_ops_install(before_load);
    nand_request_caches_fini();
    loaded = false;
}

}  // namespace qvo::driver
