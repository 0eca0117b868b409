// A device's metadata-block table for tests: the global record cache, one
// table with a fail hook that records the reason, and a check that every
// record went back when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/ftl/mblk_pool.h"
#include "driver/ftl/mblk_table.h"
#include "driver/port/kqvo_param.h"
#include "platform/kernel/event_trace.h"
#include "platform/kernel/pool.h"

namespace qvo::driver::test {

class mblk_device : public ::testing::Test {
protected:
    void SetUp() override {
        qvo::kernel::trace_capture_clear_for_test();
        ASSERT_EQ(mblk_cache_init(), 0);
        owner.name = "zdv0";
        owner.stat = &stat;
        owner.fail = [](void* context, int reason) { *static_cast<int*>(context) = reason; };
        owner.context = &fail_reason;
        ASSERT_EQ(mblk_table_init(&table, owner, 512, false), 0);
    }
    void TearDown() override {
        qvo::kernel::pool_fail_clear_for_test();
        max_md_blocks_per_device = 0;
        mblk_table_destroy(&table);
        mblk_cache_fini();
    }
    static bool logged(const std::string& text) {
        for (const auto& r : qvo::kernel::trace_capture_for_test())
            if (r.text.find(text) != std::string::npos) return true;
        return false;
    }

    mem_stat stat;
    mblk_owner owner{};
    int fail_reason = 0;
    mblk_table* table = nullptr;
};

}  // namespace qvo::driver::test
