#include "platform/card/nand_open_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/places/places.h"

namespace qvo::card {

namespace {

constexpr std::uint32_t kind_opened = 1, kind_accepted = 2, kind_programmed = 3, kind_card = 4;

int open_append(const std::filesystem::path& file, int extra_flags)
{
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | extra_flags, 0600);
    if (fd < 0)
        return -errno;
    ::fchmod(fd, 0600);
    return fd;
}

int write_all(int fd, const iovec* parts, int count)
{
    std::vector<iovec> left(parts, parts + count);
    std::size_t at = 0;
    while (at < left.size()) {
        ssize_t n = ::writev(fd, left.data() + at, static_cast<int>(left.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        auto done = static_cast<std::size_t>(n);
        while (at < left.size() && done >= left[at].iov_len)
            done -= left[at++].iov_len;
        if (at < left.size()) {
            left[at].iov_base = static_cast<char*>(left[at].iov_base) + done;
            left[at].iov_len -= done;
        }
    }
    return 0;
}

}  // namespace

nand_open_journal::nand_open_journal(std::filesystem::path folder, std::vector<std::uint8_t> card)
    : folder_(std::move(folder)), card_(std::move(card))
{
}

nand_open_journal::~nand_open_journal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int nand_open_journal::open_file()
{
    if (fd_ >= 0)
        return 0;
    if (std::error_code ec = qvo::platform::ensure_private_dir(folder_))
        return -ec.value();
    int fd = open_append(folder_ / "nand.open", 0);
    if (fd < 0)
        return fd;
    struct stat st {};
    size_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    fd_ = fd;
    return 0;
}

int nand_open_journal::append(std::uint32_t kind, std::uint32_t id, const void* payload, std::size_t length)
{
    if (int rc = open_file(); rc != 0)
        return rc;
    if (size_ == 0 && !card_.empty() && kind != kind_card) {
        // A fresh file says first whose it is.
        if (int rc = append(kind_card, 0, card_.data(), card_.size()); rc != 0)
            return rc;
    }
    std::uint32_t header[3] = {kind, id, static_cast<std::uint32_t>(length)};
    iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(payload), length}};
    empty_ = false;
    int rc = write_all(fd_, parts, length ? 2 : 1);
    if (rc == 0)
        size_ += sizeof header + length;
    return rc;
}

int nand_open_journal::opened(std::uint32_t id, const setup& words)
{
    return append(kind_opened, id, words.data(), sizeof(std::uint32_t) * words.size());
}

int nand_open_journal::accepted(std::uint32_t id, const std::uint8_t* data, std::size_t length)
{
    return length ? append(kind_accepted, id, data, length) : 0;
}

int nand_open_journal::programmed(std::uint32_t id) { return append(kind_programmed, id, nullptr, 0); }

int nand_open_journal::clear()
{
    if (empty_)
        return 0;
    if (int rc = open_file(); rc != 0)
        return rc;
    if (::ftruncate(fd_, 0) != 0)
        return -errno;
    empty_ = true;
    size_ = 0;
    return 0;
}

int nand_open_journal::rewrite(const std::vector<open_page>& pages)
{
    if (int rc = open_file(); rc != 0)
        return rc;
    const auto fresh = folder_ / "nand.open.new";
    int fd = open_append(fresh, O_TRUNC);
    if (fd < 0)
        return fd;
    std::uint64_t written = 0;
    int rc = 0;
    if (!card_.empty()) {
        std::uint32_t card_header[3] = {kind_card, 0, static_cast<std::uint32_t>(card_.size())};
        iovec parts[2] = {{card_header, sizeof card_header}, {const_cast<std::uint8_t*>(card_.data()), card_.size()}};
        rc = write_all(fd, parts, 2);
        written += sizeof card_header + card_.size();
    }
    for (const auto& page : pages) {
        if (rc != 0)
            break;
        std::uint32_t opened_header[3] = {kind_opened, page.id, static_cast<std::uint32_t>(sizeof(setup))};
        std::uint32_t data_header[3] = {kind_accepted, page.id, static_cast<std::uint32_t>(page.data.size())};
        iovec parts[4] = {{opened_header, sizeof opened_header},
                          {const_cast<std::uint32_t*>(page.words.data()), sizeof(setup)},
                          {data_header, sizeof data_header},
                          {const_cast<std::uint8_t*>(page.data.data()), page.data.size()}};
        rc = write_all(fd, parts, page.data.empty() ? 2 : 4);
        written += sizeof opened_header + sizeof(setup) + (page.data.empty() ? 0 : sizeof data_header + page.data.size());
    }
    if (rc == 0 && ::rename(fresh.c_str(), (folder_ / "nand.open").c_str()) != 0)
        rc = -errno;
    if (rc != 0) {
        ::close(fd);
        ::unlink(fresh.c_str());
        return rc;
    }
    ::close(fd_);
    fd_ = fd;
    size_ = written;
    empty_ = pages.empty();
    return 0;
}

int nand_open_journal::set_aside()
{
    if (int rc = open_file(); rc != 0)
        return rc;
    if (::rename((folder_ / "nand.open").c_str(), (folder_ / "nand.open.refused").c_str()) != 0)
        return -errno;
    ::close(fd_);
    fd_ = -1;
    size_ = 0;
    empty_ = false;
    return 0;
}

std::vector<nand_open_journal::open_page> nand_open_journal::pages_left_open(std::vector<std::uint8_t>* card)
{
    std::vector<open_page> out;
    if (card)
        card->clear();
    if (open_file() != 0)
        return out;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size <= 0)
        return out;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    std::map<std::uint32_t, std::size_t> index;  // page id -> place in `out`
    std::vector<bool> done;
    for (std::size_t at = 0; got - at >= 12;) {
        std::uint32_t header[3];
        std::memcpy(header, bytes.data() + at, sizeof header);
        at += sizeof header;
        if (header[2] > got - at)
            break;  // cut short by the power cut
        const std::uint8_t* payload = bytes.data() + at;
        at += header[2];
        auto it = index.find(header[1]);
        if (header[0] == kind_card && at == sizeof header + header[2]) {
            if (card)
                card->assign(payload, payload + header[2]);
        } else if (header[0] == kind_opened && header[2] == sizeof(setup) && it == index.end()) {
            open_page page;
            page.id = header[1];
            std::memcpy(page.words.data(), payload, sizeof(setup));
            index[page.id] = out.size();
            out.push_back(std::move(page));
            done.push_back(false);
        } else if (header[0] == kind_accepted && it != index.end()) {
            auto& data = out[it->second].data;
            data.insert(data.end(), payload, payload + header[2]);
        } else if (header[0] == kind_programmed && it != index.end()) {
            done[it->second] = true;
        }
    }
    std::vector<open_page> left;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!done[i])
            left.push_back(std::move(out[i]));
    return left;
}

}  // namespace qvo::card
