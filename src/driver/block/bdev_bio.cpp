// Submission and completion of block requests, with the disks' request
// statistics.
#include <atomic>

#include "driver/bdev/nand_request.h"
#include "driver/block/bdev_disk.h"
#include "driver/port/kqvo_print.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver {

namespace {

struct chain_counts {
    std::uint64_t total = 0;  // sectors of every request
    std::uint64_t writes = 0, write_sectors = 0;
    std::uint64_t trims = 0, trim_sectors = 0;
};

chain_counts count_chain(const kqvo_bio* head) {
    chain_counts c;
    for (const kqvo_bio* b = head; b; b = b->next) {
        c.total += b->length;
        if (b->command == KQVO_BIO_CMD_WRITE) {
            ++c.writes;
            c.write_sectors += b->length;
        } else if (b->command == KQVO_BIO_CMD_TRIM) {
            ++c.trims;
            c.trim_sectors += b->length;
        }
    }
    return c;
}

std::uint32_t processor() {
    const unsigned n = qvo::kernel::active_processor_count();
    const unsigned p = qvo::kernel::current_processor();
    return n ? p % n : 0;
}

void flags_clear(kqvo_bio* bio, std::uint32_t bits) {
    std::atomic_ref(bio->flags).fetch_and(~bits);
}
void flags_set(kqvo_bio* bio, std::uint32_t bits) {
    std::atomic_ref(bio->flags).fetch_or(bits);
}

void account(bdev_disk* disk, kqvo_bio* head, int status, std::uint64_t latency) {
    const chain_counts c = count_chain(head);
    const std::uint64_t sector = disk->sector_size;
    bdev_disk_stats& s = disk->stats;
    const bdev_disk_interface* iface = disk->iface;
    const std::uint32_t cpu = processor();
    switch (head->command) {
        case KQVO_BIO_CMD_READ: {
            s.lock.acquire();
            --s.reads_in_flight;
            ++s.reads_completed[cpu];
            if (status == 0) {
                s.bytes_read += c.total * sector;
                s.unmapped_bytes_read += head->unmapped_bytes;
            }
            const std::uint64_t in_flight = s.reads_in_flight;
            s.lock.release();
            if (iface && iface->in_flight) iface->in_flight(disk, 0, in_flight);
            if (iface && iface->completed) iface->completed(disk, 0, c.total * sector, latency);
            break;
        }
        case KQVO_BIO_CMD_WRITE:
        case KQVO_BIO_CMD_TRIM: {
            s.lock.acquire();
            s.writes_in_flight -= c.writes;
            s.write_sectors_in_flight -= c.write_sectors;
            s.trims_in_flight -= c.trims;
            s.writes_completed[cpu] += c.writes;
            s.trims_completed += c.trims;
            s.trimmed_sectors += c.trim_sectors;
            if (status == 0) s.bytes_written += c.write_sectors * sector;
            const std::uint64_t in_flight = s.writes_in_flight + s.trims_in_flight;
            s.lock.release();
            if (iface && iface->in_flight) iface->in_flight(disk, 1, in_flight);
            if (c.writes && iface && iface->completed)
                iface->completed(disk, 1, c.write_sectors * sector, latency);
            break;
        }
        case KQVO_BIO_CMD_FLUSH: {
            s.lock.acquire();
            --s.writes_in_flight;
            ++s.writes_completed[cpu];
            const std::uint64_t in_flight = s.writes_in_flight + s.trims_in_flight;
            s.lock.release();
            if (iface && iface->in_flight) iface->in_flight(disk, 1, in_flight);
            break;
        }
        default:
            if (status != -22) {
                kqvo_print("%s: Unknown bio type %d\n", 3, disk->name, head->command);
                bdev_bio_dump(head);
            }
    }
}

}  // namespace

std::uint64_t kqvo_bio_chain_length(const kqvo_bio* head) {
    return count_chain(head).total;
}

int kqvo_bio_map_buffer(kqvo_bio* bio, const void* buffer, std::uint32_t bytes) {
    return kqvo_sgl_map_bytes_gen(bio->data, buffer, bytes);
}

int bdev_submit_bio(kqvo_bio* head) {
    bdev_disk* d = head->executing_disk;
    bdev_disk_stats& s = d->stats;
    const bdev_disk_interface* iface = d->iface;
    flags_set(head, KQVO_BIO_INFLIGHT);
    const chain_counts c = count_chain(head);
    switch (head->command) {
        case KQVO_BIO_CMD_READ: {
            s.lock.acquire();
            const std::uint64_t in_flight = ++s.reads_in_flight;
            s.lock.release();
            if (iface && iface->in_flight) iface->in_flight(d, 0, in_flight);
            if (c.total != 0) return d->ops->read(d, head);
            bdev_bio_complete(head, 0);
            return 0;
        }
        case KQVO_BIO_CMD_WRITE:
        case KQVO_BIO_CMD_TRIM: {
            s.lock.acquire();
            s.writes_in_flight += c.writes;
            s.write_sectors_in_flight += c.write_sectors;
            s.trims_in_flight += c.trims;
            const std::uint64_t in_flight = s.writes_in_flight + s.trims_in_flight;
            s.lock.release();
            if (iface && iface->in_flight) iface->in_flight(d, 1, in_flight);
            if (c.total != 0) return d->ops->write(d, head);
            bdev_bio_complete(head, 0);
            return 0;
        }
        case KQVO_BIO_CMD_FLUSH: {
            s.lock.acquire();
            const std::uint64_t in_flight = ++s.writes_in_flight + s.trims_in_flight;
            s.lock.release();
            if (iface && iface->in_flight) iface->in_flight(d, 1, in_flight);
            return d->ops->flush(d, head);
        }
        default:
            kqvo_print("%s: Unknown bio\n", 3, d->name);
            bdev_bio_dump(head);
            bdev_bio_complete(head, -22);
            return -22;
    }
}

void bdev_bio_complete(kqvo_bio* head, int status) {
    flags_clear(head, KQVO_BIO_INFLIGHT);
    head->status = status;
    const std::uint64_t latency = qvo::kernel::clock_us() - head->start_time;
    account(head->executing_disk, head, status, latency);
    if (head->issuing_disk != head->executing_disk)
        account(head->issuing_disk, head, status, latency);
    const std::uint32_t flags = std::atomic_ref(head->flags).load();
    if (head->callback) {
        head->callback(head, kqvo_bio_chain_length(head) * head->executing_disk->sector_size,
                       status);
        if (flags & KQVO_BIO_KEEP) return;
    }
    if (flags & KQVO_BIO_SYNC) {
        bdev_disk* disk = head->issuing_disk;
        disk->wait_lock.acquire();
        flags_set(head, KQVO_BIO_DONE);
        kqvo_cv_broadcast(&disk->wait);
        disk->wait_lock.release();
        return;
    }
    bdev_bio_release(head);
}

int bdev_bio_wait(kqvo_bio* head) {
    bdev_disk* disk = head->issuing_disk;
    disk->wait_lock.acquire();
    while (!(std::atomic_ref(head->flags).load() & KQVO_BIO_DONE))
        kqvo_cv_timedwait(&disk->wait, &disk->wait_lock, KQVO_WAIT_FOREVER, false);
    disk->wait_lock.release();
    return head->status;
}

void bdev_bio_release(kqvo_bio* head) {
    // Requests of the chain that were never linked behind the head's (a
    // chain refused before it was built) are freed one by one.
    nand_request* first = head->holder ? head->holder->req : nullptr;
    for (kqvo_bio* b = head->next; b; b = b->next)
        if (b->holder && b->holder->req->chain_head != first)
            nand_request_chain_free(b->holder->req);
    if (first) nand_request_chain_free(first);
    for (kqvo_bio* b = head; b;) {
        kqvo_bio* next = b->next;
        bdev_ioctx_free(b->pool, b);
        b = next;
    }
}

void bdev_bio_dump(const kqvo_bio* head) {
    int i = 0;
    for (const kqvo_bio* b = head; b; b = b->next, ++i)
        kqvo_print("%s: bio %d - cmd: %d, flags: 0x%x, cpu: %d, base: %llu, length: %llu\n", 3,
                   b->executing_disk ? b->executing_disk->name : "zdv??", i, b->command, b->flags,
                   b->cpu, static_cast<unsigned long long>(b->address),
                   static_cast<unsigned long long>(b->length));
}

}  // namespace qvo::driver
