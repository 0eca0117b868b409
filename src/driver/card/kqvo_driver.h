// Driver entry, the driver-wide state and unload.
//
// Entry fixes the pool type and mapping flags, loads the module parameters,
// creates the framework driver, registers the event provider, builds the NUMA
// node table and starts the driver-wide services in order (kqvo_global_init,
// then controller management, then the chunk pool). Unload undoes it all in
// reverse, waiting a bounded time for the event provider and for bound
// threads still finishing.
//
// Concurrency: entry and unload run on the host's thread with no card present.
#pragma once

#include <cstdint>
#include <string>

#include "driver/port/kqvo_thread.h"
#include "driver/port/kqvo_wait.h"
#include "platform/kernel/framework.h"
#include "platform/kernel/os_version.h"

using qvo::kernel::NTSTATUS;

inline constexpr std::uint32_t KQVO_POOL_NON_PAGED = 0;
inline constexpr std::uint32_t KQVO_POOL_NON_PAGED_NX = 512;
inline constexpr std::uint32_t KQVO_MAPPING_NO_EXECUTE = 0x40000000;
inline constexpr std::uint32_t KQVO_NUMA_STATIC_NODES = 256;

// Global start-up stages of kqvo_global_init.
inline constexpr std::uint32_t KQVO_STAGE_CACHES = 1u << 0;
inline constexpr std::uint32_t KQVO_STAGE_FORMAT = 1u << 1;
inline constexpr std::uint32_t KQVO_STAGE_BDEV_OPS = 1u << 2;
inline constexpr std::uint32_t KQVO_STAGE_BDEV_LISTS = 1u << 3;

extern std::uint32_t kqvo_pool_type;
extern std::uint32_t kqvo_mapping_priority_flag;
extern qvo::kernel::os_version_info kqvo_os_version;
extern std::uint16_t kqvo_numa_node_count;
extern std::uint64_t* kqvo_numa_node_table;  // null when the allocation failed
extern std::uint32_t kqvo_multiq_flag;
extern std::uint32_t kqvo_global_stages;
extern std::uint32_t kqvo_banner_flag;
extern kqvo_spinlock kqvo_pci_config_port_lock;
extern kqvo_spinlock kqvo_disk_xfer_lock;

// The framework's card-add callback (card set-up); until card set-up exists
// it answers STATUS_NOT_IMPLEMENTED and the card stays without a driver.
NTSTATUS kqvo_evt_device_add(qvo::kernel::driver* drv, qvo::kernel::device_init* init);

NTSTATUS kqvo_driver_entry(void* driver_object, const std::string& registry_path);
void kqvo_evt_driver_unload(qvo::kernel::driver* drv);

// 0 or the failing stage's negative errno (after undoing what it started).
int kqvo_global_init();
// Undoes the stages marked done; safe after a partial start.
void kqvo_global_fini();
int kqvo_format_registry_init();

// Test hook: the node count driver entry sees (0: the machine's).
void kqvo_numa_nodes_set_for_test(std::uint32_t nodes);
