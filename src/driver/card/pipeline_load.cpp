#include "driver/card/pipeline_load.h"

#include "driver/bdev/nand_dev_eb.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request.h"
#include "driver/ctrl/pipeline_hooks.h"
#include "driver/ftl/media_load.h"

namespace qvo::driver {

namespace {

pipeline_hooks before_load{};
bool loaded = false;

}  // namespace

int pipeline_global_init()
{
    if (loaded)
        return 0;
    if (int rc = nand_request_caches_init(); rc != 0)
        return rc;
    before_load = pipeline_hooks_current();
    pipeline_hooks hooks = before_load;
    hooks.nand_queues_init = nand_queues_init;
    hooks.nand_dev_eb_init = nand_dev_eb_init;
    hooks.nand_requests_init = nand_requests_init;
    hooks.media_map_alloc = media_map_alloc;
    hooks.media_data_load = media_data_load;
    pipeline_hooks_set(hooks);
    loaded = true;
    return 0;
}

void pipeline_global_fini()
{
    if (!loaded)
        return;
    pipeline_hooks hooks = pipeline_hooks_current();
    hooks.nand_queues_init = before_load.nand_queues_init;
    hooks.nand_dev_eb_init = before_load.nand_dev_eb_init;
    hooks.nand_requests_init = before_load.nand_requests_init;
    hooks.media_map_alloc = before_load.media_map_alloc;
    hooks.media_data_load = before_load.media_data_load;
    pipeline_hooks_set(hooks);
    nand_request_caches_fini();
    loaded = false;
}

}  // namespace qvo::driver
