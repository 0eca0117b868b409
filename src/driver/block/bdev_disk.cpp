// The block layer's interface slots and request cache, and the life of a
// disk object: allocation, presentation through its interface, stop.
#include "driver/block/bdev_disk.h"

#include <atomic>
#include <cstring>

#include "driver/port/kqvo_print.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver {

namespace {

constexpr std::size_t bio_record_bytes = 272;
static_assert(sizeof(kqvo_bio) <= bio_record_bytes);

std::atomic<const bdev_disk_interface*> slots[BDEV_IFACE_SLOTS];
kqvo_cache bio_cache;
bool bio_cache_made = false;

std::uint64_t* per_cpu_counters() {
    return new (std::nothrow) std::uint64_t[qvo::kernel::active_processor_count()]();
}

}  // namespace

int bdev_layer_init() {
    for (auto& s : slots) s.store(nullptr);
    if (!bio_cache_made) {
        if (__kqvo_create_cache(&bio_cache, "kqvo_bio-nimbrel_kbl4", bio_record_bytes) != 0) {
            kqvo_print(
                "__kqvo_create_cache failed because of memory allocation failure (%u bytes)\n", 3,
                static_cast<unsigned>(bio_record_bytes));
            return -12;
        }
        bio_cache_made = true;
    }
    return 0;
}

void bdev_layer_fini() {
    for (auto& s : slots) s.store(nullptr);
    if (bio_cache_made) kqvo_destroy_cache(&bio_cache);
    bio_cache_made = false;
}

kqvo_cache* bdev_bio_cache() {
    return &bio_cache;
}

void bdev_interface_register(unsigned slot, const bdev_disk_interface* iface) {
    if (slot < BDEV_IFACE_SLOTS)
        slots[slot].store(iface && iface->type != BDEV_IFACE_EMPTY ? iface : nullptr);
}

const bdev_disk_interface* bdev_interface_choose() {
    if (const bdev_disk_interface* i = slots[1].load()) return i;
    for (auto& s : slots)
        if (const bdev_disk_interface* i = s.load()) return i;
    return nullptr;
}

int bdev_disk_alloc(bdev_disk** out) {
    *out = nullptr;
    auto* disk = new (std::nothrow) bdev_disk;
    if (!disk) return -12;
    bdev_disk_stats& s = disk->stats;
    s.reads_completed = per_cpu_counters();
    s.writes_completed = per_cpu_counters();
    s.spare[0] = per_cpu_counters();
    s.spare[1] = per_cpu_counters();
    if (!s.reads_completed || !s.writes_completed || !s.spare[0] || !s.spare[1]) {
        bdev_disk_free(disk);
        return -12;
    }
    *out = disk;
    return 0;
}

void bdev_disk_free(bdev_disk* disk) {
    if (!disk) return;
    disk->iface_state.fetch_and(~BDEV_DISK_REGISTERED);
    bdev_disk_stats& s = disk->stats;
    delete[] s.reads_completed;
    delete[] s.writes_completed;
    delete[] s.spare[0];
    delete[] s.spare[1];
    delete disk;
}

int bdev_disk_expose(bdev_disk* disk) {
    if (disk->iface_state.load() & BDEV_DISK_EXPOSED) return 0;
    const bdev_disk_interface* iface = disk->iface;
    if (!iface || !iface->expose) return -19;
    std::memcpy(disk->exposed_name, disk->name, sizeof disk->exposed_name);
    int rc = iface->prepare ? iface->prepare(disk) : 0;
    if (rc == 0) rc = iface->expose(disk);
    if (rc != 0) {
        kqvo_print("%s: bdev_expose_disk for interface %d failed (%d)\n", 3, disk->name,
                   static_cast<int>(iface->type), rc);
        if (iface->release) iface->release(disk);
        return rc;
    }
    disk->iface_state.fetch_or(BDEV_DISK_EXPOSED);
    return 0;
}

int bdev_disk_stop(bdev_disk* disk, std::uint32_t flags) {
    if (!(disk->iface_state.fetch_and(~BDEV_DISK_EXPOSED) & BDEV_DISK_EXPOSED)) return 0;
    if (disk->pool) bdev_ioctx_pool_close(disk->pool);
    const bdev_disk_interface* iface = disk->iface;
    if (int rc = iface && iface->stop ? iface->stop(disk, flags & 7) : 0; rc != 0) {
        if (flags & 4) kqvo_print("%s: Unable to stop block device, error %d\n", 3, disk->name, rc);
        return rc;  // the pool stays closed: later requests fail with -5
    }
    if (iface && iface->release) iface->release(disk);
    if (disk->pool) bdev_ioctx_pool_reopen(disk->pool);
    return 0;
}

}  // namespace qvo::driver
