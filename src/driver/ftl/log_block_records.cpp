// Reading an erase block's stream through a window of a few packets.
#include "driver/ftl/log_block_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_builders.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_errno.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t window_packets = 8;

bool is_filler(std::uint8_t opcode) {
    return opcode == LOG_OP_FILL || opcode == LOG_OP_PAD || opcode == 0;
}

}  // namespace

int log_stream_read(qvo_log* log, std::uint16_t block, std::uint64_t offset, std::uint8_t* out,
                    std::uint32_t bytes) {
    // DMA takes 8-byte aligned buffers and lengths.
    std::vector<std::uint8_t> aligned((bytes + 7) / 8 * 8);
    const int rc = nand_read_media(log->nd, block, offset, aligned.data(),
                                   static_cast<std::uint32_t>(aligned.size()), 0, nullptr, nullptr);
    if (rc == 0) std::memcpy(out, aligned.data(), bytes);
    return rc;
}

int log_payloads_read(qvo_log* log, std::uint16_t block, std::uint64_t offset, std::uint32_t count,
                      std::uint8_t* out) {
    const log_geometry& g = log->geometry;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * g.packet_size);
    const int rc = nand_read_media(log->nd, block, offset, raw.data(),
                                   static_cast<std::uint32_t>(raw.size()), 0, nullptr, nullptr);
    if (rc != 0) return rc;
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(out + static_cast<std::size_t>(i) * g.payload_size,
                    raw.data() + static_cast<std::size_t>(i) * g.packet_size + LOG_LABEL_BYTES,
                    g.payload_size);
    return 0;
}

int log_block_labels(qvo_log* log, std::uint16_t block, std::vector<log_slot_label>* out) {
    out->clear();
    const log_geometry& g = log->geometry;
    const std::uint64_t end = leb_packet_area_end(log->nd, block, g);
    std::vector<std::uint8_t> window(static_cast<std::size_t>(window_packets) * g.packet_size);
    std::uint64_t window_start = 0, window_bytes = 0;
    for (std::uint64_t at = g.header_size; at + LOG_LABEL_BYTES <= end;) {
        if (at < window_start || at + LOG_LABEL_BYTES > window_start + window_bytes) {
            window_start = at;
            window_bytes = std::min<std::uint64_t>(window.size(), end - at) / 8 * 8;
            int rc = nand_read_media(log->nd, block, window_start, window.data(),
                                     static_cast<std::uint32_t>(window_bytes), 0, nullptr, nullptr);
            // A window reaching into erased pages may fail whole: take the
            // next label alone.
            if (rc == -KQVO_EERASED_PAGE) {
                window_bytes = LOG_LABEL_BYTES;
                rc = nand_read_media(log->nd, block, at, window.data(), LOG_LABEL_BYTES, 0, nullptr,
                                     nullptr);
            }
            if (rc == -KQVO_EERASED_PAGE) return 0;
            if (rc != 0) return rc;
        }
        log_slot_label label{at, 0, 0};
        log_label_read(window.data() + (at - window_start), &label.opcode, &label.lba);
        if (label.opcode == LOG_OP_ERASED) return 0;
        if (is_filler(label.opcode)) {
            at += LOG_LABEL_BYTES;
            continue;
        }
        out->push_back(label);
        at += g.packet_size;
    }
    return 0;
}

}  // namespace qvo::driver
