// Driver entry and unload through the host, as the driver host program runs
// them: clean load and unload, and each failure path of entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "driver/card/ctrl_global.h"
#include "driver/card/kqvo_driver.h"
#include "driver/port/kinfo.h"
#include "driver/port/kqvo_chunk.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_thread.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"
#include "platform/win32/registry_store.h"

namespace {

using namespace qvo::kernel;

bool logged(const std::string& text) {
    for (const auto& r : trace_capture_for_test())
        if (r.debugger && r.text == text) return true;
    return false;
}

class driver_entry : public ::testing::Test {
protected:
    void SetUp() override {
        trace_capture_clear_for_test();
        baseline_ = pool_live_blocks();
        // Small chunks keep the tests light; the registry is how a user sets it.
        registry_value_dword("QVO_CHUNK_SIZE_MB", 4);
    }
    void TearDown() override {
        host_.unload();
        pool_fail_clear_for_test();
        clock_drive_for_test(false);
        os_version_set_for_test({});
        kqvo_numa_nodes_set_for_test(0);
        kqvo_param_reset_for_test();
        EXPECT_EQ(pool_live_blocks(), baseline_) << "driver memory left behind";
        EXPECT_EQ(trace_provider_count_for_test(), 0);
    }
    static void registry_value_dword(const char* name, std::uint32_t value) {
        qvo::win32::registry_value v;
        v.name = name;
        v.type = qvo::win32::REG_DWORD;
        v.dword = value;
        qvo::win32::registry_store().set_value("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters", v);
    }
    NTSTATUS load() { return host_.load(kqvo_driver_entry, driver_service_path); }

    driver_host host_;
    std::uint64_t baseline_ = 0;
};

TEST_F(driver_entry, loads_and_unloads_cleanly) {
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(kqvo_param_row_count, 53);
    EXPECT_EQ(qvo_chunk_size_mb, 4);  // read from the registry at entry
    EXPECT_EQ(kqvo_chunk_state(), KQVO_CHUNK_READY);
    EXPECT_TRUE(kqvo_event_provider_registered());
    EXPECT_EQ(kqvo_pool_type, KQVO_POOL_NON_PAGED_NX);
    EXPECT_EQ(kqvo_mapping_priority_flag, KQVO_MAPPING_NO_EXECUTE);
    EXPECT_NE(ctrl_csr_dump_buffer, nullptr);
    EXPECT_TRUE(logged(std::string("KBL configuration hash: ") + kqvo_config_hash + "\n"));
    EXPECT_EQ(std::strlen(kqvo_config_hash), 40u);
    host_.unload();
    EXPECT_TRUE(logged("Tarvex driver unloading...\n"));
    EXPECT_TRUE(logged("Tarvex driver unloaded...\n"));
    EXPECT_EQ(kqvo_chunk_state(), KQVO_CHUNK_UNINITIALIZED);
    EXPECT_EQ(kqvo_param_row_count, 0);
    EXPECT_FALSE(kqvo_event_provider_registered());
    EXPECT_EQ(kqvo_global_stages, 0u);
}

TEST_F(driver_entry, older_platform_uses_plain_non_paged_pool) {
    os_version_set_for_test({6, 1, 7601});
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(kqvo_pool_type, KQVO_POOL_NON_PAGED);
    EXPECT_EQ(kqvo_mapping_priority_flag, 0u);
    host_.unload();
    os_version_set_for_test({6, 2, 9200});
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(kqvo_pool_type, KQVO_POOL_NON_PAGED_NX);
}

TEST_F(driver_entry, numa_table_is_static_up_to_256_nodes) {
    kqvo_numa_nodes_set_for_test(256);
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(pool_usage(KQVO_TAG_NUMA).blocks, 0u);
    host_.unload();
    kqvo_numa_nodes_set_for_test(257);
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(pool_usage(KQVO_TAG_NUMA).bytes, 257u * 8);
    host_.unload();
    EXPECT_EQ(pool_usage(KQVO_TAG_NUMA).blocks, 0u);
    // Without memory for it the driver still loads, without the table.
    pool_fail_after_for_test(KQVO_TAG_NUMA, 0, 1);
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(kqvo_numa_node_table, nullptr);
    EXPECT_TRUE(logged("Failed to allocate memory for the numa node table.  NUMA node affinity will not be available.\n"));
}

TEST_F(driver_entry, no_memory_for_the_first_chunk_runs_without_the_pool) {
    pool_fail_after_for_test(KQVO_TAG_ZERO_PAGE, 1, -1);
    ASSERT_EQ(load(), STATUS_SUCCESS);
    EXPECT_EQ(qvo_chunk_enable, 0);
    EXPECT_EQ(kqvo_chunk_state(), KQVO_CHUNK_UNINITIALIZED);
}

TEST_F(driver_entry, failed_driver_wide_start_fails_entry_and_leaves_nothing) {
    // The register dump buffer of controller management cannot be had.
    pool_fail_after_for_test(KQVO_TAG_LARGE, 1, 1);  // the parameter table is had first
    EXPECT_EQ(load(), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(host_.loaded());
    EXPECT_EQ(kqvo_param_row_count, 0);
    EXPECT_FALSE(kqvo_event_provider_registered());
    EXPECT_EQ(kqvo_global_stages, 0u);
}

TEST_F(driver_entry, unload_waits_a_bounded_time_for_bound_threads) {
    ASSERT_EQ(load(), STATUS_SUCCESS);
    clock_drive_for_test(true);
    // One more bound thread that never finishes, beside the driver's own
    // (which end during the unload and take their counts with them).
    kqvo_thread_count.fetch_add(1);
    const auto before = clock_us();
    host_.unload();
    kqvo_thread_count.fetch_sub(1);
    // 15 steps of 100 ms on the kernel clock, no more.
    EXPECT_EQ(clock_us() - before, 1500000u);
}

}  // namespace

namespace {

TEST(driver_entry_tree, the_driver_root_lives_from_entry_to_unload) {
    qvo::kernel::driver_host host;
    ASSERT_EQ(host.load(kqvo_driver_entry, qvo::kernel::driver_service_path), qvo::kernel::STATUS_SUCCESS);
    ASSERT_NE(qvo::driver::kinfo_driver_root(), nullptr);
    EXPECT_NE(qvo::driver::kinfo_find(qvo::driver::kinfo_driver_root(), "version"), nullptr);
    host.unload();
    EXPECT_EQ(qvo::driver::kinfo_driver_root(), nullptr);
    kqvo_param_reset_for_test();
}

}  // namespace
