#include "platform/disk/scsi_disk.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "platform/kernel/mdl.h"
#include "platform/kernel/storage_requests.h"

namespace qvo::disk {

namespace k = qvo::kernel;

namespace {

void put_be(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

std::uint64_t get_be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

int errno_of_status(k::NTSTATUS status) {
    if (k::nt_success(status)) return 0;
    if (status == k::STATUS_MEDIA_WRITE_PROTECTED || status == k::STATUS_ACCESS_DENIED)
        return EPERM;
    if (status == k::STATUS_INSUFFICIENT_RESOURCES) return ENOMEM;
    if (status == k::STATUS_INVALID_BLOCK_LENGTH || status == k::STATUS_INVALID_PARAMETER ||
        status == k::STATUS_INVALID_PARAMETER_12)
        return EINVAL;
    return EIO;
}

// One request of the disk stack, split into pieces; the last piece to finish
// completes it with the first failure seen.
struct scsi_disk::request_set {
    disk_io* io = nullptr;
    scsi_disk* disk = nullptr;
    std::atomic<int> remaining{1};  // the submitter holds one until all are sent
    std::atomic<int> error{0};
    std::vector<piece> pieces;

    void finish_one(int failure) {
        if (failure) {
            int none = 0;
            error.compare_exchange_strong(none, failure);
        }
        if (remaining.fetch_sub(1) == 1) {
            disk_io* done_io = io;
            const int result = error.load();
            delete this;
            done_io->done(done_io, result);
        }
    }
};

struct scsi_disk::piece {
    request_set* set = nullptr;
    k::scsi_request_block srb;
    k::mdl pages;
};

void scsi_disk::piece_done(void* context, k::NTSTATUS status, std::uint64_t information) {
    auto* p = static_cast<piece*>(context);
    (void)information;
    request_set* set = p->set;
    set->disk->slots_.release();
    set->finish_one(errno_of_status(status));
}

std::unique_ptr<scsi_disk> scsi_disk::open(scsi_port& port, std::string* error) {
    std::unique_ptr<scsi_disk> disk(new scsi_disk(port));
    std::uint8_t capacity[12] = {};
    k::scsi_request_block srb;
    srb.cdb_length = 16;
    srb.cdb[0] = k::SCSIOP_SERVICE_ACTION_IN16;
    srb.cdb[1] = k::SERVICE_ACTION_READ_CAPACITY16;
    put_be(srb.cdb + 10, sizeof capacity, 4);
    srb.data_buffer = capacity;
    srb.data_transfer_length = sizeof capacity;
    const k::NTSTATUS status = scsi_port_run(port, &srb);
    if (!k::nt_success(status)) {
        if (error) *error = "the disk does not report its capacity";
        return nullptr;
    }
    disk->geometry_.block_size = static_cast<std::uint32_t>(get_be(capacity + 8, 4));
    const std::uint32_t block = disk->geometry_.block_size;
    if (block < 512 || block > 65536 || (block & (block - 1)) != 0) {
        if (error) *error = "the disk reports a block size of " + std::to_string(block);
        return nullptr;
    }
    disk->geometry_.size_bytes = (get_be(capacity, 8) + 1) * block;

    k::storage_property_query query;
    query.property_id = k::StorageAdapterProperty;
    k::storage_adapter_descriptor adapter;
    if (k::nt_success(scsi_port_run_ioctl(port, k::IOCTL_STORAGE_QUERY_PROPERTY, &query,
                                          sizeof query, &adapter, sizeof adapter)) &&
        adapter.maximum_transfer_length >= block)
        disk->geometry_.max_transfer = adapter.maximum_transfer_length / block * block;
    else
        disk->geometry_.max_transfer = std::max<std::uint32_t>(block, 0x20000);
    auto* zeroes =
        static_cast<std::uint8_t*>(std::aligned_alloc(4096, disk->geometry_.max_transfer));
    if (!zeroes) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    std::memset(zeroes, 0, disk->geometry_.max_transfer);
    disk->zeroes_ = {zeroes, std::free};
    return disk;
}

void scsi_disk::submit(disk_io* io) {
    switch (io->op) {
        case disk_op::read: return submit_transfer(io, false, nullptr);
        case disk_op::write: return submit_transfer(io, true, nullptr);
        case disk_op::write_zeroes: return submit_transfer(io, true, zeroes_.get());
        case disk_op::trim: return submit_trim(io);
        case disk_op::flush: return submit_flush(io);
    }
}

// `source` non-null: every piece writes from it (the zero buffer).
void scsi_disk::submit_transfer(disk_io* io, bool write, const std::uint8_t* source) {
    auto* set = new request_set;
    set->io = io;
    set->disk = this;
    const std::uint64_t count = (io->length + geometry_.max_transfer - 1) / geometry_.max_transfer;
    set->pieces.resize(count);
    set->remaining.store(static_cast<int>(count) + 1);
    for (std::uint64_t i = 0; i < count; ++i) {
        piece& p = set->pieces[i];
        const std::uint64_t at = i * geometry_.max_transfer;
        const auto bytes = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(geometry_.max_transfer, io->length - at));
        std::uint8_t* buffer = source ? const_cast<std::uint8_t*>(source) : io->data + at;
        p.set = set;
        p.srb.cdb_length = 16;
        p.srb.cdb[0] = write ? k::SCSIOP_WRITE16 : k::SCSIOP_READ16;
        put_be(p.srb.cdb + 2, (io->offset + at) / geometry_.block_size, 8);
        put_be(p.srb.cdb + 10, bytes / geometry_.block_size, 4);
        p.srb.data_buffer = buffer;
        p.srb.data_transfer_length = bytes;
        p.pages = k::mdl_describe(buffer, bytes);
        p.srb.data_mdl = &p.pages;
        slots_.acquire();
        port_.send_scsi(&p.srb, piece_done, &p);
    }
    set->finish_one(0);
}

void scsi_disk::submit_trim(disk_io* io) {
    const std::uint64_t block = geometry_.block_size;
    const std::uint64_t first = (io->offset + block - 1) / block * block;
    const std::uint64_t end = (io->offset + io->length) / block * block;
    if (end <= first) {  // no whole sector inside: nothing to drop
        io->done(io, 0);
        return;
    }
    auto* set = new request_set;
    set->io = io;
    set->disk = this;
    set->remaining.store(2);
    set->pieces.resize(1);
    set->pieces[0].set = set;
    // The header and its one range travel as one buffer, freed at completion.
    k::device_manage_data_set_attributes header;
    header.action = k::DeviceDsmAction_Trim;
    header.data_set_ranges_offset = sizeof header;
    header.data_set_ranges_length = sizeof(k::device_data_set_range);
    const k::device_data_set_range range{static_cast<std::int64_t>(first), end - first};
    constexpr std::size_t bytes = sizeof header + sizeof range;
    auto* buffer = new std::uint8_t[bytes];
    std::memcpy(buffer, &header, sizeof header);
    std::memcpy(buffer + sizeof header, &range, sizeof range);
    set->pieces[0].srb.data_buffer = buffer;
    slots_.acquire();
    port_.send_ioctl(
        k::IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, buffer, bytes, nullptr, 0,
        [](void* context, k::NTSTATUS status, std::uint64_t information) {
            auto* p = static_cast<piece*>(context);
            delete[] static_cast<std::uint8_t*>(p->srb.data_buffer);
            piece_done(context, status, information);
        },
        &set->pieces[0]);
    set->finish_one(0);
}

void scsi_disk::submit_flush(disk_io* io) {
    auto* set = new request_set;
    set->io = io;
    set->disk = this;
    set->remaining.store(2);
    set->pieces.resize(1);
    piece& p = set->pieces[0];
    p.set = set;
    p.srb.cdb_length = 10;
    p.srb.cdb[0] = k::SCSIOP_SYNCHRONIZE_CACHE;
    slots_.acquire();
    port_.send_scsi(&p.srb, piece_done, &p);
    set->finish_one(0);
}

int disk_io_run(disk_backend& backend, disk_io io) {
    std::promise<int> result;
    io.context = &result;
    io.done = [](disk_io* done_io, int error) {
        static_cast<std::promise<int>*>(done_io->context)->set_value(error);
    };
    auto future = result.get_future();
    backend.submit(&io);
    return future.get();
}

namespace {

struct sync_wait {
    std::promise<std::pair<k::NTSTATUS, std::uint64_t>> result;
    static void done(void* context, k::NTSTATUS status, std::uint64_t information) {
        static_cast<sync_wait*>(context)->result.set_value({status, information});
    }
    k::NTSTATUS wait(std::uint64_t* information) {
        const auto [status, bytes] = result.get_future().get();
        if (information) *information = bytes;
        return status;
    }
};

}  // namespace

k::NTSTATUS scsi_port_run(scsi_port& port, k::scsi_request_block* srb, std::uint64_t* information) {
    sync_wait waiter;
    port.send_scsi(srb, sync_wait::done, &waiter);
    return waiter.wait(information);
}

k::NTSTATUS scsi_port_run_ioctl(scsi_port& port, std::uint32_t code, void* input,
                                std::size_t input_length, void* output, std::size_t output_length,
                                std::uint64_t* information) {
    sync_wait waiter;
    port.send_ioctl(code, input, input_length, output, output_length, sync_wait::done, &waiter);
    return waiter.wait(information);
}

}  // namespace qvo::disk
