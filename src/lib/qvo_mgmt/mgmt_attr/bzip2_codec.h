// One-shot bzip2 compression of payload bytes: one bzip2 stream per payload.
// Errors are 0 or a negative errno.
#pragma once

#include <cstddef>
#include <string>

namespace qvo {

// Agents compress with block size 7 (700 kB blocks).
inline constexpr int payload_bzip2_block_size = 7;
// Decompressed payloads larger than this are refused by default, so a small
// hostile stream cannot make the receiver allocate without bound: a few
// hundred bytes of bzip2 can stand for a gigabyte. The largest full update of
// a well-stocked host is a few megabytes.
inline constexpr std::size_t payload_bzip2_max_output = std::size_t{64} << 20;

// Compresses `in` into `out`. -EINVAL for a block size outside 1..9, -ENOMEM.
int bzip2_compress(const std::string& in, std::string& out,
                   int block_size = payload_bzip2_block_size);

// Decompresses one whole bzip2 stream. -EBADMSG when `in` is not exactly one
// complete stream (corrupt, truncated, or followed by other bytes), -EFBIG
// when the output would exceed `max_output`, -ENOMEM.
int bzip2_decompress(const std::string& in, std::string& out,
                     std::size_t max_output = payload_bzip2_max_output);

}  // namespace qvo
