// The NOR flash part: command state, block layout and its files.
#include "platform/card/nor_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qvo::card {

namespace {

constexpr unsigned busy_polls_after_change = 3;

std::vector<nor_block_span> uniform(std::uint32_t count, std::uint32_t length) {
    std::vector<nor_block_span> v;
    for (std::uint32_t i = 0; i < count; ++i) v.push_back({i * length, length});
    return v;
}

void write_all(int fd, const void* data, std::size_t length, off_t at) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, p, length, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw std::runtime_error(std::string("nor.img: write failed: ") + std::strerror(errno));
        p += n;
        at += n;
        length -= static_cast<std::size_t>(n);
    }
}

int open_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

std::vector<nor_block_span> nor_part_layout(std::uint16_t device_id) {
    switch (device_id) {
        case 0x887E: return uniform(256, 0x40000);
        case 0x88B0: return uniform(512, 0x40000);
        case 0x8900: return uniform(64, 0x40000);
        case 0x8901: return uniform(128, 0x40000);
        case 0x8919: {
            auto v = uniform(255, 0x20000);
            for (std::uint32_t a : {0x1FE0000u, 0x1FE8000u, 0x1FF0000u, 0x1FF8000u})
                v.push_back({a, 0x8000});
            return v;
        }
        case 0x891C: {
            std::vector<nor_block_span> v;
            for (std::uint32_t a : {0u, 0x8000u, 0x10000u, 0x18000u}) v.push_back({a, 0x8000});
            for (std::uint32_t i = 0; i < 255; ++i) v.push_back({0x20000 * (i + 1), 0x20000});
            return v;
        }
        default: return {};
    }
}

namespace {

// FNV-1a over the factory images and the part: a stable mark of what the
// factory wrote, kept beside the image.
std::string factory_mark(std::uint16_t device_id, const nor_factory_images& images) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    const auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
    mix(static_cast<std::uint8_t>(device_id));
    mix(static_cast<std::uint8_t>(device_id >> 8));
    for (const auto& [address, data] : images) {
        for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(address >> (8 * i)));
        for (std::uint8_t b : data) mix(b);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string text;
    std::getline(in, text);
    return text;
}

}  // namespace

nor_part::nor_part(std::uint16_t device_id, const std::filesystem::path& folder,
                   std::uint32_t locked_down_end, nor_faults faults,
                   const nor_factory_images& factory)
    : device_id_(device_id),
      layout_(nor_part_layout(device_id)),
      locked_down_end_(locked_down_end),
      faults_(faults) {
    if (layout_.empty())
        throw std::invalid_argument("unknown NOR part " + std::to_string(device_id));
    size_ = layout_.back().start + layout_.back().length;
    buffer_limit_ = device_id == 0x8919 || device_id == 0x891C ? 32 : 512;
    std::filesystem::create_directories(folder);
    const auto image = folder / "nor.img";
    const auto map = folder / "nor.map";
    image_fd_ = open_file(image);
    map_fd_ = open_file(map);
    // A card from another factory description (other images, another part)
    // starts from its own factory images.
    const std::string mark = factory_mark(device_id, factory);
    struct stat st {};
    const bool fresh = ::fstat(image_fd_, &st) != 0 ||
                       static_cast<std::uint32_t>(st.st_size) != size_ ||
                       ::lseek(map_fd_, 0, SEEK_END) != static_cast<off_t>(layout_.size()) ||
                       file_text(folder / "nor.factory") != mark;
    written_.assign(layout_.size(), 0);
    locked_.assign(layout_.size(), 0);
    if (fresh) {
        if (::ftruncate(image_fd_, 0) != 0 || ::ftruncate(image_fd_, size_) != 0)
            throw std::runtime_error("nor.img: cannot size it");
        write_all(map_fd_, written_.data(), written_.size(), 0);
        if (::ftruncate(map_fd_, static_cast<off_t>(written_.size())) != 0)
            throw std::runtime_error("nor.map: cannot size it");
        for (const auto& [address, data] : factory) load(address, data);
        // Marked last: a factory run cut short is run again.
        std::ofstream(folder / "nor.factory") << mark << "\n";
        std::filesystem::permissions(
            folder / "nor.factory",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    } else if (::pread(map_fd_, written_.data(), written_.size(), 0) !=
               static_cast<ssize_t>(written_.size())) {
        throw std::runtime_error("nor.map: cannot read it");
    }
    if (const nor_block_span* b = block_of(faults_.locked_block)) locked_[block_index(b)] = 1;
}

nor_part::~nor_part() {
    if (image_fd_ >= 0) ::close(image_fd_);
    if (map_fd_ >= 0) ::close(map_fd_);
}

const nor_block_span* nor_part::block_of(std::uint32_t address) const {
    if (address >= size_) return nullptr;
    auto it =
        std::upper_bound(layout_.begin(), layout_.end(), address,
                         [](std::uint32_t a, const nor_block_span& b) { return a < b.start; });
    return &*(it - 1);
}

void nor_part::materialise(std::size_t block) {
    if (written_[block]) return;
    // Fill the block erased before it is marked: a cut between the two
    // leaves it unmarked, which reads erased as before.
    const bytes erased(layout_[block].length, 0xFF);
    write_all(image_fd_, erased.data(), erased.size(), layout_[block].start);
    written_[block] = 1;
    write_all(map_fd_, &written_[block], 1, static_cast<off_t>(block));
}

std::uint16_t nor_part::word_at(std::uint32_t address) const {
    const nor_block_span* b = block_of(address);
    if (!b || !written_[block_index(b)]) return 0xFFFF;
    std::uint8_t w[2] = {0xFF, 0xFF};
    if (::pread(image_fd_, w, 2, address) != 2) return 0xFFFF;
    return static_cast<std::uint16_t>(w[0] | w[1] << 8);
}

void nor_part::put_word(std::uint32_t address, std::uint16_t word) {
    const nor_block_span* b = block_of(address);
    if (!b) return;
    materialise(block_index(b));
    const std::uint8_t w[2] = {static_cast<std::uint8_t>(word),
                               static_cast<std::uint8_t>(word >> 8)};
    write_all(image_fd_, w, 2, address);
}

bytes nor_part::read(std::uint32_t address, std::uint32_t length) const {
    bytes out(length, 0xFF);
    for (std::uint32_t i = 0; i < length; i += 2) {
        const std::uint16_t w = word_at((address + i) & ~1u);
        out[i] = static_cast<std::uint8_t>(w);
        if (i + 1 < length) out[i + 1] = static_cast<std::uint8_t>(w >> 8);
    }
    return out;
}

void nor_part::load(std::uint32_t address, const bytes& data) {
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const std::uint8_t lo = data[i];
        const std::uint8_t hi = i + 1 < data.size() ? data[i + 1] : 0xFF;
        put_word(static_cast<std::uint32_t>(address + i), static_cast<std::uint16_t>(lo | hi << 8));
    }
}

void nor_part::set_busy() {
    busy_polls_ = busy_polls_after_change;
    status_ = static_cast<std::uint16_t>(status_ & ~status_ready);
}

bool nor_part::writable(const nor_block_span* b, std::uint16_t error_bit) {
    if (b && !locked_[block_index(b)] && b->start >= locked_down_end_) return true;
    status_ |= static_cast<std::uint16_t>(error_bit | status_locked);
    return false;
}

void nor_part::erase(std::uint32_t address) {
    mode_ = mode::status;
    const nor_block_span* b = block_of(address);
    if (!writable(b, status_erase_error)) return;
    if (faults_.erase_fails) {
        status_ |= status_erase_error;
        set_busy();
        return;
    }
    const bytes erased(b->length, 0xFF);
    materialise(block_index(b));
    write_all(image_fd_, erased.data(), erased.size(), b->start);
    set_busy();
}

void nor_part::program() {
    mode_ = mode::status;
    if (buffer_.empty()) return;
    const nor_block_span* b = block_of(buffer_.front().first);
    for (const auto& [address, word] : buffer_)
        if (block_of(address) != b) b = nullptr;  // a buffer never spans blocks
    if (!writable(b, status_program_error)) return;
    if (faults_.program_fails) {
        status_ |= status_program_error;
        set_busy();
        return;
    }
    for (const auto& [address, word] : buffer_)
        put_word(address, static_cast<std::uint16_t>(word_at(address) & word));
    buffer_.clear();
    glitches_armed_ = faults_.verify_glitches;  // one glitch per scripted count, then none
    faults_.verify_glitches = 0;
    set_busy();
}

void nor_part::command(std::uint32_t address, std::uint16_t word) {
    switch (word & 0xFF) {
        case 0xFF: mode_ = mode::array; break;
        case 0x90: mode_ = mode::identifier; break;
        case 0x70: mode_ = mode::status; break;
        case 0x50:
            status_ = static_cast<std::uint16_t>(
                status_ & ~(status_erase_error | status_program_error | status_locked));
            break;
        case 0x60: pending_ = pending::setup_60; break;
        case 0x20: pending_ = pending::erase_20; break;
        case 0xE8:
        case 0xE9:
            mode_ = mode::status;
            buffer_.clear();
            pending_ = pending::program_count;
            break;
        default: break;  // unknown commands are ignored, as the part does
    }
    (void)address;
}

void nor_part::write_cycle(std::uint32_t word_address, std::uint16_t word) {
    const std::uint32_t address = word_address * 2;
    switch (pending_) {
        case pending::setup_60: {
            pending_ = pending::none;
            const nor_block_span* b = block_of(address);
            if ((word & 0xFF) == 0xD0) {  // unlock
                mode_ = mode::status;
                if (b && b->start < locked_down_end_)
                    status_ |= status_program_error | status_locked;
                else if (b)
                    locked_[block_index(b)] = 0;
            } else if ((word & 0xFF) == 0x01 && b) {  // lock
                locked_[block_index(b)] = 1;
            }  // 0x03 sets the read configuration, which the model does not need
            return;
        }
        case pending::erase_20:
            pending_ = pending::none;
            if ((word & 0xFF) == 0xD0) erase(address);
            return;
        case pending::program_count:
            if (word + 1u > buffer_limit_) {
                status_ |= status_program_error;
                pending_ = pending::none;
                return;
            }
            buffer_words_ = word + 1u;
            pending_ = pending::program_data;
            return;
        case pending::program_data:
            if (buffer_words_ > 0) {
                buffer_.push_back({address, word});
                --buffer_words_;
                return;
            }
            pending_ = pending::none;
            if ((word & 0xFF) == 0xD0)
                program();
            else
                status_ |= status_program_error;  // a buffer not confirmed is dropped
            buffer_.clear();
            return;
        case pending::none: command(address, word); return;
    }
}

std::uint16_t nor_part::read_cycle(std::uint32_t word_address) {
    switch (mode_) {
        case mode::identifier:
            return word_address == 0 ? manufacturer : word_address == 1 ? device_id_ : 0;
        case mode::status:
            if (busy_polls_ > 0 && !faults_.stuck_busy && --busy_polls_ == 0)
                status_ |= status_ready;
            return status_;
        case mode::array:
        default: {
            std::uint16_t w = word_at(word_address * 2);
            if (glitches_armed_ > 0) {
                --glitches_armed_;
                w = static_cast<std::uint16_t>(~w);
            }
            return w;
        }
    }
}

}  // namespace qvo::card
