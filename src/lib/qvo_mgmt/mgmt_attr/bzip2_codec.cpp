#include "lib/qvo_mgmt/mgmt_attr/bzip2_codec.h"

#include <bzlib.h>

#include <cerrno>
#include <climits>

namespace qvo {

namespace {

char* as_bz_input(const std::string& in) { return const_cast<char*>(in.data()); }

}  // namespace

int bzip2_compress(const std::string& in, std::string& out, int block_size) {
    out.clear();
    if (block_size < 1 || block_size > 9) return -EINVAL;
    if (in.size() > UINT_MAX / 2) return -EFBIG;
    // Worst case documented by bzip2: 1% larger plus 600 bytes.
    unsigned int length = static_cast<unsigned int>(in.size() + in.size() / 100 + 601);
    out.resize(length);
    const int rc = BZ2_bzBuffToBuffCompress(out.data(), &length, as_bz_input(in),
                                            static_cast<unsigned int>(in.size()), block_size,
                                            0, 0);
    if (rc != BZ_OK) {
        out.clear();
        return rc == BZ_MEM_ERROR ? -ENOMEM : -EIO;
    }
    out.resize(length);
    return 0;
}

int bzip2_decompress(const std::string& in, std::string& out, std::size_t max_output) {
    out.clear();
    if (in.size() > UINT_MAX) return -EFBIG;
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return -ENOMEM;
    stream.next_in = as_bz_input(in);
    stream.avail_in = static_cast<unsigned int>(in.size());
    int result = 0;
    char chunk[64 * 1024];
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int rc = BZ2_bzDecompress(&stream);
        const std::size_t produced = sizeof chunk - stream.avail_out;
        if (out.size() + produced > max_output) {
            result = -EFBIG;
            break;
        }
        out.append(chunk, produced);
        if (rc == BZ_STREAM_END) {
            // Trailing bytes after the stream mean this is not one payload.
            if (stream.avail_in != 0) result = -EBADMSG;
            break;
        }
        if (rc == BZ_MEM_ERROR) {
            result = -ENOMEM;
            break;
        }
        if (rc != BZ_OK || (stream.avail_in == 0 && produced == 0)) {
            result = -EBADMSG;  // corrupt, or the input ended inside the stream
            break;
        }
    }
    BZ2_bzDecompressEnd(&stream);
    if (result != 0) out.clear();
    return result;
}

}  // namespace qvo
