// An in-memory disk behind the SCSI port: the commands the disk stack sends
// (READ/WRITE(16), READ CAPACITY(16), SYNCHRONIZE CACHE, the adapter
// property, trim), completed on worker threads in a shuffled order, with a
// record of what reached it and a switch that fails writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/disk/scsi_port.h"
#include "platform/kernel/storage_requests.h"

namespace qvo::disk::test {

class ram_scsi_port final : public scsi_port {
public:
    ram_scsi_port(std::uint64_t sectors, std::uint32_t sector_size)
        : sector_size_(sector_size), data_(sectors * sector_size, 0) {
        for (int i = 0; i < 4; ++i) workers_.emplace_back([this] { work(); });
    }
    ~ram_scsi_port() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            cv_.notify_all();
        }
        for (auto& w : workers_) w.join();
    }

    void send_scsi(kernel::scsi_request_block* srb, port_done done, void* context) override {
        queue([this, srb] { return execute(srb); }, done, context);
    }
    void send_ioctl(std::uint32_t code, void* input, std::size_t input_length, void* output,
                    std::size_t output_length, port_done done, void* context) override {
        queue([=, this] { return control(code, input, input_length, output, output_length); }, done,
              context);
    }

    std::vector<std::uint8_t> snapshot() {
        std::lock_guard lock(mutex_);
        return data_;
    }
    void fill(std::uint8_t byte) {
        std::lock_guard lock(mutex_);
        std::memset(data_.data(), byte, data_.size());
    }
    struct seen {
        std::uint8_t op = 0;  // SCSI operation code, or 0xFF for a trim
        std::uint64_t first = 0;
        std::uint64_t bytes = 0;
    };
    std::vector<seen> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    unsigned most_in_flight() {
        std::lock_guard lock(mutex_);
        return most_in_flight_;
    }
    // Holds the next `count` requests until all arrived, then completes them
    // last first.
    void hold_batch(unsigned count) {
        std::lock_guard lock(mutex_);
        hold_ = count;
    }
    void fail_writes(bool fail) {
        std::lock_guard lock(mutex_);
        fail_writes_ = fail;
    }

private:
    struct job {
        std::function<kernel::NTSTATUS()> run;
        port_done done;
        void* context;
    };

    void queue(std::function<kernel::NTSTATUS()> run, port_done done, void* context) {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(run), done, context});
        ++in_flight_;
        most_in_flight_ = std::max(most_in_flight_, in_flight_);
        cv_.notify_all();
    }

    void work() {
        std::mt19937 pick(std::random_device{}());
        for (;;) {
            job j;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock,
                         [&] { return stopping_ || (!jobs_.empty() && jobs_.size() >= hold_); });
                if (jobs_.empty()) return;
                if (hold_) reverse_ = std::exchange(hold_, 0);
                // Any waiting job may go next: completions come back out of order.
                auto at = jobs_.begin() + static_cast<long>(pick() % jobs_.size());
                if (reverse_) {
                    --reverse_;
                    at = jobs_.end() - 1;
                }
                j = std::move(*at);
                jobs_.erase(at);
            }
            const kernel::NTSTATUS status = j.run();
            {
                std::lock_guard lock(mutex_);
                --in_flight_;
            }
            j.done(j.context, status, 0);
        }
    }

    static std::uint64_t be(const std::uint8_t* p, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | p[i];
        return v;
    }

    kernel::NTSTATUS execute(kernel::scsi_request_block* srb) {
        std::lock_guard lock(mutex_);
        const std::uint8_t op = srb->cdb[0];
        if (op == kernel::SCSIOP_SERVICE_ACTION_IN16) {
            auto* out = static_cast<std::uint8_t*>(srb->data_buffer);
            const std::uint64_t last = data_.size() / sector_size_ - 1;
            for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(last >> (56 - 8 * i));
            for (int i = 0; i < 4; ++i)
                out[8 + i] = static_cast<std::uint8_t>(sector_size_ >> (24 - 8 * i));
            return kernel::STATUS_SUCCESS;
        }
        if (op == kernel::SCSIOP_SYNCHRONIZE_CACHE) {
            log_.push_back({op, 0, 0});
            return kernel::STATUS_SUCCESS;
        }
        if (op != kernel::SCSIOP_READ16 && op != kernel::SCSIOP_WRITE16)
            return kernel::STATUS_INVALID_DEVICE_REQUEST;
        const std::uint64_t first = be(srb->cdb + 2, 8);
        const std::uint64_t bytes = srb->data_transfer_length;
        log_.push_back({op, first, bytes});
        if (be(srb->cdb + 10, 4) * sector_size_ != bytes) return kernel::STATUS_INVALID_PARAMETER;
        if (first * sector_size_ + bytes > data_.size()) return kernel::STATUS_INVALID_BLOCK_LENGTH;
        auto* buffer = static_cast<std::uint8_t*>(srb->data_buffer);
        if (op == kernel::SCSIOP_READ16) {
            std::memcpy(buffer, data_.data() + first * sector_size_, bytes);
        } else {
            if (fail_writes_) return kernel::STATUS_DEVICE_NOT_READY;
            std::memcpy(data_.data() + first * sector_size_, buffer, bytes);
        }
        return kernel::STATUS_SUCCESS;
    }

    kernel::NTSTATUS control(std::uint32_t code, void* input, std::size_t input_length,
                             void* output, std::size_t output_length) {
        std::lock_guard lock(mutex_);
        if (code == kernel::IOCTL_STORAGE_QUERY_PROPERTY && output_length >= 32) {
            kernel::storage_adapter_descriptor adapter;
            adapter.size = 32;
            adapter.maximum_transfer_length = 0x20000;
            std::memcpy(output, &adapter, sizeof adapter);
            return kernel::STATUS_SUCCESS;
        }
        if (code == kernel::IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES && input_length >= 44) {
            kernel::device_manage_data_set_attributes header;
            std::memcpy(&header, input, sizeof header);
            kernel::device_data_set_range range;
            std::memcpy(&range, static_cast<std::uint8_t*>(input) + header.data_set_ranges_offset,
                        sizeof range);
            log_.push_back(
                {0xFF, static_cast<std::uint64_t>(range.starting_offset), range.length_in_bytes});
            if (range.starting_offset % sector_size_ || range.length_in_bytes % sector_size_ ||
                range.starting_offset + range.length_in_bytes > data_.size())
                return kernel::STATUS_INVALID_PARAMETER;
            std::memset(data_.data() + range.starting_offset, 0, range.length_in_bytes);
            return kernel::STATUS_SUCCESS;
        }
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    }

    std::uint32_t sector_size_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> data_;  // protected by mutex_
    std::deque<job> jobs_;            // protected by mutex_
    std::vector<seen> log_;           // protected by mutex_
    unsigned in_flight_ = 0, most_in_flight_ = 0;
    bool fail_writes_ = false;
    unsigned hold_ = 0, reverse_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace qvo::disk::test
