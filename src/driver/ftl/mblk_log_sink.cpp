#include "driver/ftl/mblk_log_sink.h"

#include <cerrno>

#include "driver/bdev/nand_builders.h"

namespace qvo::driver {
namespace {

void append_complete(nand_request* req, std::uint64_t user_data) {
    auto* log = reinterpret_cast<mblk_log_sink*>(user_data);
    std::int64_t result = req->status;
    if (result == 0) {
        const auto& a = req->params.append;
        result = a.lvec_count ? a.lvec[a.lvec_count - 1].erase_block : -EIO;
    }
    log->done.load()(log->done_context.load(), result);
}

int append(void* context, std::uint8_t kind, std::uint64_t lba, const std::uint8_t* data,
           std::uint32_t bytes, void (*done)(void*, std::int64_t), void* done_context) {
    auto* log = static_cast<mblk_log_sink*>(context);
    const std::uint32_t payload = log->geometry.payload_size;
    // Whole packets only: the append reads count x payload bytes of `data`.
    if (payload == 0 || bytes % payload != 0 || bytes / payload != mblk_packets(payload))
        return -EINVAL;
    log->done_context.store(done_context);
    log->done.store(done);
    return nand_append_packets(log->ap, log->geometry, static_cast<std::uint64_t>(kind) << 56 | lba,
                               bytes / payload, data, append_complete,
                               reinterpret_cast<std::uint64_t>(log));
}

}  // namespace

mblk_packet_sink mblk_log_sink_of(mblk_log_sink* log) {
    return {append, log};
}

}  // namespace qvo::driver
