#include "platform/card/nand_array.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/places/places.h"

namespace qvo::card {

namespace {

int full_pread(int fd, std::uint8_t* out, std::size_t length, std::uint64_t at)
{
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0) {  // past the end of the file: a hole
            for (; done < length; ++done)
                out[done] = 0;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int full_pwrite(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t at)
{
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Gives a range back to the file system; where holes cannot be punched,
// zeros (the stored form of erased bytes) are written instead.
int punch(int fd, std::uint64_t at, std::uint64_t length)
{
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                    static_cast<off_t>(length)) == 0)
        return 0;
    std::vector<std::uint8_t> zeros(64 * 1024, 0);
    for (std::uint64_t done = 0; done < length;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), length - done));
        if (int rc = full_pwrite(fd, zeros.data(), n, at + done); rc != 0)
            return rc;
        done += n;
    }
    return 0;
}

// Inverts `n` bytes from `in` into `out` (which may be `in`), eight at a
// time: the stored form of a byte is its inverse.
void invert(const std::uint8_t* in, std::uint8_t* out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        word = ~word;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(~in[i]);
}

int open_private(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -errno;
    ::fchmod(fd, 0600);
    return fd;
}

}  // namespace

nand_array::nand_array(std::filesystem::path folder, const nand_array_geometry& geometry)
    : folder_(std::move(folder)), geometry_(geometry)
{
}

nand_array::~nand_array()
{
    if (data_fd_ >= 0)
        ::close(data_fd_);
    if (map_fd_ >= 0)
        ::close(map_fd_);
}

int nand_array::open_files()
{
    if (data_fd_ >= 0)
        return 0;
    if (std::error_code ec = qvo::platform::ensure_private_dir(folder_))
        return -ec.value();
    int data = open_private(folder_ / "nand.img");
    if (data < 0)
        return data;
    int map = open_private(folder_ / "nand.map");
    if (map < 0) {
        ::close(data);
        return map;
    }
    data_fd_ = data;
    map_fd_ = map;
    return 0;
}

bool nand_array::index(unsigned bank, unsigned pad, std::uint32_t address, std::uint64_t* out) const
{
    const auto& g = geometry_;
    std::uint64_t pages = 1ull << g.page_bits;
    std::uint64_t rows = 2ull << g.row_bits;
    std::uint64_t row = address >> g.page_bits;
    if (bank >= g.banks || pad >= g.pads || row >= rows)
        return false;
    *out = ((static_cast<std::uint64_t>(bank) * g.pads + pad) * rows + row) * pages + (address & (pages - 1));
    return true;
}

int nand_array::read(unsigned bank, unsigned pad, std::uint32_t address, std::uint32_t offset, std::uint8_t* out,
                     std::uint32_t length)
{
    std::uint64_t at = 0;
    if (!index(bank, pad, address, &at) || offset > geometry_.page_bytes || length > geometry_.page_bytes - offset)
        return -EINVAL;
    if (int rc = open_files(); rc != 0)
        return rc;
    if (int rc = full_pread(data_fd_, out, length, at * geometry_.page_bytes + offset); rc != 0)
        return rc;
    invert(out, out, length);
    return 0;
}

int nand_array::programmed(unsigned bank, unsigned pad, std::uint32_t address, bool* out)
{
    std::uint64_t at = 0;
    if (!index(bank, pad, address, &at))
        return -EINVAL;
    if (int rc = open_files(); rc != 0)
        return rc;
    std::uint8_t mark = 0;
    if (int rc = full_pread(map_fd_, &mark, 1, at); rc != 0)
        return rc;
    *out = mark != 0;
    return 0;
}

int nand_array::program(unsigned bank, unsigned pad, std::uint32_t address, const std::uint8_t* data,
                        std::uint32_t length)
{
    std::uint64_t at = 0;
    if (!index(bank, pad, address, &at) || length > geometry_.page_bytes)
        return -EINVAL;
    bool done = false;
    if (int rc = programmed(bank, pad, address, &done); rc != 0)
        return rc;
    if (done)
        return -EEXIST;
    stored_.resize(length);
    invert(data, stored_.data(), length);
    if (int rc = full_pwrite(data_fd_, stored_.data(), length, at * geometry_.page_bytes); rc != 0)
        return rc;
    const std::uint8_t mark = 1;
    return full_pwrite(map_fd_, &mark, 1, at);
}

int nand_array::erase(unsigned bank, unsigned pad, std::uint32_t address)
{
    std::uint64_t first = 0;
    std::uint32_t row_start = address & ~((1u << geometry_.page_bits) - 1);
    if (!index(bank, pad, row_start, &first))
        return -EINVAL;
    if (int rc = open_files(); rc != 0)
        return rc;
    std::uint64_t pages = 1ull << geometry_.page_bits;
    if (int rc = punch(map_fd_, first, pages); rc != 0)
        return rc;
    return punch(data_fd_, first * geometry_.page_bytes, pages * geometry_.page_bytes);
}

}  // namespace qvo::card
