#include "driver/card/kqvo_driver.h"

#include <algorithm>

#include "driver/block/bdev_disk.h"
#include "driver/card/card_device.h"
#include "driver/card/ctrl_global.h"
#include "driver/card/ctrl_params_load.h"
#include "driver/card/pipeline_load.h"
#include "driver/disk/disk_register.h"
#include "driver/ftl/format.h"
#include "driver/ftl/mblk_pool.h"
#include "driver/port/kqvo_chunk.h"
#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_thread.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"

using namespace qvo::kernel;

std::uint32_t kqvo_pool_type = KQVO_POOL_NON_PAGED;
std::uint32_t kqvo_mapping_priority_flag = 0;
os_version_info kqvo_os_version;
std::uint16_t kqvo_numa_node_count = 0;
std::uint64_t* kqvo_numa_node_table = nullptr;
std::uint32_t kqvo_multiq_flag = 0;
std::uint32_t kqvo_global_stages = 0;
std::uint32_t kqvo_banner_flag = 1;
kqvo_spinlock kqvo_pci_config_port_lock;
kqvo_spinlock kqvo_disk_xfer_lock;

namespace {

std::uint64_t numa_static_table[KQVO_NUMA_STATIC_NODES];
std::uint32_t numa_nodes_for_test = 0;

// Format requests registered with the driver (the format agent adds them).
struct format_registry {
    kqvo_spinlock lock;
    std::uint32_t registered = 0;  // protected by lock
};
format_registry formats;

// Driver-wide lists of the block layer: block devices, and the waiters for the
// last reference of a disk object.
struct bdev_globals {
    kqvo_spinlock list_lock;
    kqvo_spinlock ref_lock;
    kqvo_spinlock ref_queue_lock;
    std::uint32_t devices = 0;
    kqvo_wait_queue ref_waiters;
};
bdev_globals bdev;

bool nx_pool(const os_version_info& v) { return v.major > 6 || (v.major == 6 && v.minor >= 2); }

void numa_table_build() {
    const std::uint32_t nodes = numa_nodes_for_test ? numa_nodes_for_test : numa_node_count();
    kqvo_numa_node_count = static_cast<std::uint16_t>(nodes);
    if (nodes <= KQVO_NUMA_STATIC_NODES) {
        std::fill(std::begin(numa_static_table), std::end(numa_static_table), 0);
        kqvo_numa_node_table = numa_static_table;
        return;
    }
    kqvo_numa_node_table = static_cast<std::uint64_t*>(kqvo_zalloc_tagged(nodes * sizeof(std::uint64_t), KQVO_TAG_NUMA));
    if (!kqvo_numa_node_table)
        kqvo_print("Failed to allocate memory for the numa node table.  NUMA node affinity will not be available.\n", 3);
}

void numa_table_free() {
    if (kqvo_numa_node_table && kqvo_numa_node_table != numa_static_table) kqvo_free(kqvo_numa_node_table);
    kqvo_numa_node_table = nullptr;
}

}  // namespace

int kqvo_format_registry_init() {
    formats.lock.acquire();
    formats.registered = 0;
    formats.lock.release();
    return 0;
}

// The NAND pipeline's driver-wide start (request caches, bring-up hooks).
constexpr std::uint32_t KQVO_STAGE_PIPELINE = 1u << 4;

int kqvo_global_init() {
    int rc = driver_config_hash_init();
    if (rc != 0) {
        kqvo_global_fini();
        return rc;
    }
    // The metadata-block record cache belongs to the same stage.
    if ((rc = qvo::driver::mblk_cache_init()) != 0) {
        driver_config_hash_fini();
        kqvo_global_fini();
        return rc;
    }
    kqvo_global_stages |= KQVO_STAGE_CACHES;
    if ((rc = kqvo_format_registry_init()) != 0) {
        kqvo_global_fini();
        return rc;
    }
    kqvo_global_stages |= KQVO_STAGE_FORMAT;
    // The NAND pipeline's caches and its members of the bring-up hook table.
    if ((rc = qvo::driver::pipeline_global_init()) != 0) {
        kqvo_global_fini();
        return rc;
    }
    kqvo_global_stages |= KQVO_STAGE_PIPELINE;
    // The block layer's interface slots and its cache of block requests.
    if ((rc = qvo::driver::bdev_layer_init()) != 0) {
        kqvo_global_fini();
        return rc;
    }
    kqvo_global_stages |= KQVO_STAGE_BDEV_OPS | KQVO_STAGE_BDEV_LISTS;
    // The operating system's disks of the units.
    qvo::driver::bdev_interface_register(1, &qvo::driver::kqvo_disk_interface);
    bdev.list_lock.acquire();
    bdev.devices = 0;
    bdev.list_lock.release();
    return 0;
}

void kqvo_global_fini() {
    if (kqvo_global_stages & KQVO_STAGE_BDEV_OPS) qvo::driver::bdev_layer_fini();
    if (kqvo_global_stages & KQVO_STAGE_PIPELINE) qvo::driver::pipeline_global_fini();
    if (kqvo_global_stages & KQVO_STAGE_FORMAT) {
        formats.lock.acquire();
        formats.registered = 0;
        formats.lock.release();
    }
    if (kqvo_global_stages & KQVO_STAGE_CACHES) {
        qvo::driver::mblk_cache_fini();
        driver_config_hash_fini();
    }
    kqvo_global_stages = 0;
}

void kqvo_numa_nodes_set_for_test(std::uint32_t nodes) { numa_nodes_for_test = nodes; }

NTSTATUS kqvo_driver_entry(void* driver_object, const std::string& registry_path) {
    kqvo_thread_count.store(0);
    kqvo_param_table_init();  // a failure leaves an empty table; the driver still loads
    kqvo_param_load_registry(registry_path);
    qvo::driver::ctrl_params_load_from_module_params();

    const os_version_info version = os_version();
    if (nx_pool(version)) {
        kqvo_pool_type = KQVO_POOL_NON_PAGED_NX;
        kqvo_mapping_priority_flag = KQVO_MAPPING_NO_EXECUTE;
    } else {
        kqvo_pool_type = KQVO_POOL_NON_PAGED;
        kqvo_mapping_priority_flag = 0;
    }

    driver_config config;
    config.device_add = kqvo_evt_device_add;
    config.unload = kqvo_evt_driver_unload;
    NTSTATUS status = driver_create(driver_object, registry_path, config, &kqvo_wdf_driver);
    if (!nt_success(status)) {
        kqvo_wdf_driver = nullptr;
        kqvo_param_table_free();
        return status;
    }

    kqvo_os_version = os_version();
    kqvo_event_provider_register();  // a failed registration only loses events
    numa_table_build();
    kqvo_multiq_flag = static_cast<std::uint32_t>(enable_multq_at_load);

    if (kqvo_global_init() >= 0) {
        if (ctrl_global_init() >= 0) {
            if (!kqvo_chunk_init()) qvo_chunk_enable = 0;  // run without the chunk pool
            return STATUS_SUCCESS;
        }
        // No unload follows a failed entry: undo what started, so nothing is
        // left registered or allocated.
        kqvo_global_fini();
    }
    kqvo_event_provider_unregister();
    numa_table_free();
    kqvo_wdf_driver = nullptr;
    kqvo_param_table_free();
    return STATUS_UNSUCCESSFUL;
}

void kqvo_evt_driver_unload(driver*) {
    kqvo_print("Tarvex driver unloading...\n", 0);
    qvo::driver::format_cancel_all();  // formats end before their cards go
    ctrl_global_fini();
    kqvo_global_fini();
    kqvo_print("Tarvex driver unloaded...\n", 0);
    kqvo_event_provider_unregister();
    for (int i = 0; i < 15 && kqvo_event_provider_registered(); ++i) clock_delay_us(100000);
    for (int i = 0; i < 15 && kqvo_thread_count.load() != 0; ++i) clock_delay_us(100000);
    kqvo_chunk_fini();
    numa_table_free();
    kqvo_wdf_driver = nullptr;
}
