// The attach entry and its sequence of steps.
#include "driver/block/bdev_attach.h"

#include <cstring>
#include <memory>
#include <new>

#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_kinfo.h"
#include "driver/block/bdev_io.h"
#include "driver/block/bdev_sync.h"
#include "driver/block/bdev_units_ops.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/groom_control.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/lrbtree.h"
#include "driver/ftl/mblk_table.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

// The hidden block-file range every attach clears.
constexpr std::uint64_t block_file_lba = 0x00FFFFFFFFF70000ull;
constexpr std::uint64_t block_file_sectors = 0x20000;

void header_build(qvo_log* log, std::uint16_t block, std::uint64_t sequence, std::uint16_t erasing,
                  std::uint8_t* buffer, std::uint32_t bytes) {
    auto* inst = static_cast<bdev_instance*>(log->owner);
    eb_opener_page_build(log->nd, block, sequence, erasing, inst->format, log->geometry, buffer,
                         bytes);
}

// A failed log fails the device: writes then end with -5.
void log_failed(qvo_log* log, int reason) {
    auto* inst = static_cast<bdev_instance*>(log->owner);
    if (!inst) return;
    kqvo_print("%s: data log failed (reason %d); the device is failed.\n", 3, bdev_get_name(inst),
               reason);
    kqvo_state_set(&inst->state, QVO_DEV_UNRECOVERABLE_ERROR);
}

// A block joined the erased pool: writers waiting for room try again.
void space_freed(qvo_log* log) {
    auto* inst = static_cast<bdev_instance*>(log->owner);
    if (!inst) return;
    inst->reserve_lock.acquire();
    kqvo_cv_broadcast(&inst->reserve_wait);
    inst->reserve_lock.release();
}

std::uint32_t read_only_mode(qvo_log* log) {
    return bdev_read_only_mode(static_cast<bdev_instance*>(log->owner));
}

int set_read_only(qvo_log* log, std::uint32_t mode, std::uint32_t reason) {
    return bdev_set_read_only(static_cast<bdev_instance*>(log->owner), mode, reason);
}

const log_events events = {log_failed, nullptr, nullptr, space_freed, read_only_mode,
                           set_read_only};

void metadata_fail(void* context, int reason) {
    auto* inst = static_cast<bdev_instance*>(context);
    log_fail(&inst->log, reason);
}

bool sector_size_supported(std::uint32_t s) {
    return s - 512 <= 3584 && (s & (s - 1)) == 0;
}

log_format_record format_record_of(const std::uint8_t* f) {
    log_format_record r;
    r.feature_level = f[0] >= 1 ? 1 : 0;
    r.sector_size = le_get<std::uint32_t>(f, 28) & 0xFFFF;
    r.sectors = le_get<std::uint64_t>(f, 32);
    r.logical_sectors = f[5] ? le_get<std::uint64_t>(f, 40) : 0;
    r.persistent_trim = f[48];
    r.atomic_writes = f[49];
    r.fast_rescan = f[0];
    r.format_id = le_get<std::uint32_t>(f, 8);
    return r;
}

// The log's view of each block, from what the headers said.
void log_blocks_from_headers(bdev_instance* inst) {
    qvo_log& log = inst->log;
    for (std::uint32_t i = 0; i < log.blocks; ++i) {
        const eb_block_info& info = inst->ebd[i];
        log_eb& eb = log.ebs[i];
        eb.sequence = info.sequence;
        eb.format_id = info.format_id;
        eb.opener_version = info.opener_version;
        const leb_func_state f = info.kind == eb_block_erased    ? QVO_LEB_FUNC_ERASED
                                 : info.kind == eb_block_corrupt ? QVO_LEB_FUNC_CORRUPT
                                 : info.kind == eb_block_retired ? QVO_LEB_FUNC_RETIRED
                                                                 : QVO_LEB_FUNC_CLOSED;
        kqvo_state_set(&eb.func, f);
    }
}

int step_failed(bdev_instance* inst, const char* what, int rc) {
    kqvo_print("%s: Unable to attach - %s (%d).\n", 3, bdev_get_name(inst), what, rc);
    return rc;
}

// Unwinds everything the sequence built from the validity bitmap on.
void unwind(bdev_instance* inst) {
    kqvo_state_set(&inst->state, QVO_DEV_UNRECOVERABLE_ERROR);
    bdev_attach_state_set(inst->nd, ATTACH_ENDING);
    log_fail(&inst->log, log_fail_invalid_block);
    bdev_global_disk_destroy(inst);
    kqvo_state_set(&inst->log.state, QVO_LOG_AGENTS_QUIESCING);
    groomer_stop(&inst->log);
    kqvo_state_set(&inst->log.state, QVO_LOG_AGENTS_STOPPED);
    if (inst->units) bdev_units().table_destroy(inst);
}

int unwind_failed(bdev_instance* inst, const char* what, int rc) {
    step_failed(inst, what, rc);
    unwind(inst);
    return rc;
}

int attach_sequence(bdev_instance* inst, nand_dev* nd, std::uint32_t device_number,
                    std::uint32_t flags) {
    inst->device_number = device_number;
    if (!kqvo_state_transition(&inst->state, QVO_DEV_ATTACHING, 1, QVO_DEV_STARTING)) return -22;
    nand_bdev* b = nand_bdev_of(nd);
    const char* name = bdev_get_name(inst);
    b->last_attach_error = 0;
    inst->preallocate_mb = static_cast<std::uint32_t>(preallocate_mb);
    inst->expected_io_size = static_cast<std::uint32_t>(expected_io_size);

    inst->ebd = new (std::nothrow) eb_block_info[b->leb_count]();
    if (!inst->ebd) return step_failed(inst, "ebd init", -12);
    eb_attach_scan scan{};
    if (int rc = eb_headers_read(nd, inst->ebd, &scan); rc < 0) return step_failed(inst, "ebo", rc);
    if (scan.format_invalid) b->format_invalid = true;
    if (b->format_invalid) {
        kqvo_print(
            "%s: Device format invalid (unsupported features or interrupted format). Please "
            "reformat.\n",
            3, name);
        return -22;
    }
    std::memcpy(inst->format, scan.formats[0], sizeof inst->format);
    if (le_get<std::uint16_t>(inst->format, 6) != 1) {
        if (b->state_word == 4)
            kqvo_print("%s: Unable to attach. Device is in a hardware failure state.\n", 3, name);
        else
            kqvo_print("%s: Unable to attach. Please run qvo-format.\n", 3, name);
        return -22;
    }
    const log_format_record format = format_record_of(inst->format);
    kqvo_print("%s: sector_size=%u\n", 0, name, format.sector_size);
    if (!sector_size_supported(format.sector_size)) {
        kqvo_print(
            "%s: Unable to attach. Device formatted with unsupported %d byte sectors. Please "
            "reformat.\n",
            3, name, static_cast<int>(format.sector_size));
        return -5;
    }
    if (int rc = bdev_check_format_capacity(inst, format.sector_size, format.sectors); rc < 0) {
        kqvo_print("%s: Unable to attach. Please reformat to smaller capacity.\n", 3, name);
        return rc;
    }
    if (int rc = log_init(&inst->log, nd, format, &events, header_build); rc < 0)
        return step_failed(inst, "log", rc);
    inst->log.owner = inst;
    log_blocks_from_headers(inst);

    // From here on a failure unwinds what was built.
    int rc = 0;
    const std::uint32_t sector_size = format.sector_size;
    mblk_owner owner{name, &b->mem, metadata_fail, inst};
    inst->vbm_counts = new (std::nothrow) vbmap_counts[inst->log.blocks];
    if (!inst->vbm_counts) rc = -12;
    // A card named in `preallocate_memory` takes its metadata memory up
    // front (mdt_init reserves the forward map's budget).
    const bool preallocate = nd->pipeline && nd->pipeline->preallocate;
    if (rc == 0) rc = mblk_table_init(&inst->blocks, owner, sector_size, preallocate);
    if (rc == 0)
        rc = vbmap_geometry(&inst->vbm, inst->blocks, inst->vbm_counts, inst->log.blocks,
                            inst->log.packets_per_eb, sector_size, name);
    if (rc == 0) rc = vbmap_init(&inst->vbm);
    if (rc != 0) return unwind_failed(inst, "vbm", rc);
    if ((rc = mdt_init(inst)) != 0) return unwind_failed(inst, "md_init", rc);
    if ((rc = gc_create(&inst->log, inst->map, &inst->vbm, inst->blocks)) != 0 ||
        (rc = gc_init(&inst->log, flags)) != 0)
        return unwind_failed(inst, "gc_init1", rc);
    if ((rc = log_relink(&inst->log)) != 0) return unwind_failed(inst, "data log", rc);
    inst->progress_total = b->leb_count;
    inst->progress_done = 0;
    if ((rc = bdev_global_disk_create(inst)) != 0) return unwind_failed(inst, "global bdev", rc);
    b->state_lock.acquire();
    std::memcpy(b->client_name, inst->disk->name, sizeof b->client_name);
    b->state_lock.release();
    if ((rc = bdev_units().metadata_load(inst, flags)) != 0)
        return unwind_failed(inst, "load metadata", rc);
    if ((rc = log_link_erased(&inst->log)) != 0) return unwind_failed(inst, "log", rc);
    if ((rc = nand_open_append_point(inst->log.ap)) != 0)
        return unwind_failed(inst, "apt open", rc);
    inst->ap_open = true;

    log_state_change(&inst->log,
                     log_state_bit(QVO_LOG_LINKING_EBS) | log_state_bit(QVO_LOG_SCANNING),
                     QVO_LOG_RUNNING);
    bdev_attach_state_set(nd, ATTACH_DONE);
    if ((rc = bdev_units().table_init(inst)) != 0) return unwind_failed(inst, "vsuminit", rc);

    const std::uint64_t exposed = bdev_exposed_capacity(inst);
    kqvo_print(
        "%s: Created device of size %llu bytes with %llu sectors of %d bytes (%llu mapped).\n", 0,
        name, static_cast<unsigned long long>(exposed * sector_size),
        static_cast<unsigned long long>(exposed), static_cast<int>(sector_size),
        static_cast<unsigned long long>(lrbtree_header_get(inst->map, LRBH_MAPPED_SECTORS)));
    if (flags & BDEV_ATTACH_READ_ONLY) {
        if (inst->read_only_mode != 2)
            kqvo_print("%s: WARNING: Entering read-only mode.\n", 3, name);
        inst->read_only_mode = 2;
        inst->read_only_reason = 1;
    } else {
        if (inst->read_only_mode == 2) kqvo_print("%s: exiting read-only mode.\n", 0, name);
        inst->read_only_mode = inst->read_only_reason = 0;
    }
    if (inst->read_only_mode != 2 &&
        (rc = bdev_trim_sync(inst->disk, block_file_lba, block_file_sectors, KQVO_BIO_TRIM_ALL,
                             true)) != 0)
        return unwind(inst), rc;  // the trim printed its own error
    if ((rc = groomer_start(&inst->log)) < 0) return unwind_failed(inst, "gc_start", rc);
    // Nodes that could not be made are left out; the device works without them.
    bdev_kinfo_init(inst);
    bdev_disk_state(inst->disk, 1);
    if (inst->expose_units)
        if (int e = bdev_units().expose_all(inst); e != 0)
            kqvo_print("%s: Unable to bring all %ss online (%d).\n", 3, name, "Virtual Partition",
                       e);
    kqvo_print("%s: Attach succeeded.\n", 0, name);
    return 0;
}

}  // namespace

bool bdev_channel_lock(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return false;
    b->state_lock.acquire();
    // A tool working on the raw media (a held card, a low-level write) keeps
    // the block layer off it as any other client does.
    const bool free = b->client_kind == 0 && b->ll_users == 0 && b->attach_state == ATTACH_NONE;
    if (free) {
        b->client_kind = 1;
        std::strncpy(b->client_name, "bdev", sizeof b->client_name - 1);
    }
    b->state_lock.release();
    return free;
}

void bdev_channel_unlock(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    if (!b) return;
    b->state_lock.acquire();
    if (b->client_kind == 1) {
        b->client_kind = 0;
        std::memset(b->client_name, 0, sizeof b->client_name);
    }
    b->state_lock.release();
}

int bdev_attach(nand_dev* nd, std::uint32_t device_number, std::uint32_t flags) {
    nand_bdev* b = nand_bdev_of(nd);
    const char* name = nd->name[0] ? nd->name : "zdv??";
    if (b && b->attach_disabled) {
        kqvo_print("%s: Unable to attach - explicitly disabled.\n", 3, name);
        return -22;
    }
    lebmap* map = lebmap_of(nd);
    if (!b || !map || map->absent) {
        kqvo_print("%s: Unable to attach - no lebmap.\n", 3, name);
        return -22;
    }
    auto* inst = new (std::nothrow) bdev_instance;
    if (!inst) {
        kqvo_print("%s: Unable to attach - inadequate memory unavailable.\n", 3, name);
        return -12;
    }
    if (!bdev_channel_lock(nd)) {
        kqvo_print("%s: Unable to attach - channel already locked.\n", 3, name);
        delete inst;
        return -16;
    }
    inst->nd = nd;
    inst->expose_units = (flags & BDEV_ATTACH_EXPOSE) != 0;
    kqvo_state_init(&inst->state, QVO_DEV_STARTING);
    b->state_lock.acquire();
    b->instance = inst;
    b->state_lock.release();
    bdev_attach_state_set(nd, ATTACH_RUNNING);
    inst->busy.store(1);
    const int rc = attach_sequence(inst, nd, device_number, flags);
    inst->busy.fetch_sub(1);
    if (rc == 0) return 0;
    kqvo_print("%s: Unable to attach device (%d).\n", 3, name, rc);
    bdev_attach_teardown(inst);
    if (rc != -11) b->last_attach_error = rc;
    const kqvo_errno_name& e = kqvo_errno_names[kqvo_errno_translation_index(rc)];
    kqvo_print("%s: Unable to attach - failed to create device: %s (%d).\n", 3, name, e.message,
               rc);
    return rc;
}

int bdev_detach(nand_dev* nd, std::uint32_t flags) {
    bdev_instance* inst = bdev_instance_of(nd);
    if (!inst) return -19;
    return bdev_units().detach(inst, flags);
}

}  // namespace qvo::driver
