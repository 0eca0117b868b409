// Installs the pipeline operations every driver test starts with, as the
// driver host's load would install the driver's (each test case runs in a
// process of its own).
#include <gtest/gtest.h>

#include "driver/card/pipeline_load.h"
#include "driver/support/pipeline_ops_swap.h"

namespace qvo::driver::test {

const pipeline_ops& pipeline_ops_before_load() {
    static const pipeline_ops ops = [] {
        pipeline_ops o = pipeline_ops_driver();
        const pipeline_hooks& none = pipeline_ops_none().bring_up;
        o.bring_up.nand_queues_init = none.nand_queues_init;
        o.bring_up.nand_requests_init = none.nand_requests_init;
        o.bring_up.nand_dev_eb_init = none.nand_dev_eb_init;
        o.bring_up.media_map_alloc = none.media_map_alloc;
        o.bring_up.media_data_load = none.media_data_load;
        return o;
    }();
    return ops;
}

namespace {

struct pipeline_ops_env : testing::Environment {
    void SetUp() override { pipeline_ops_install(&pipeline_ops_before_load()); }
    void TearDown() override { pipeline_ops_install(nullptr); }
};

const testing::Environment* const env = testing::AddGlobalTestEnvironment(new pipeline_ops_env);

}  // namespace

}  // namespace qvo::driver::test
