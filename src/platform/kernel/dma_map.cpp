#include "platform/kernel/dma_map.h"

#include <mutex>
#include <unordered_map>

namespace qvo::kernel {

namespace {

constexpr unsigned page_shift = 12;

struct mapping_record {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::uint32_t>
        pages;  // page number -> mappings; protected by mutex
};

mapping_record& record() {
    static mapping_record* r = new mapping_record;  // never destroyed: late unmaps stay safe
    return *r;
}

// The pages [first, last] of a range; false for an empty or wrapping one.
bool page_span(std::uint64_t bus, std::size_t length, std::uint64_t* first, std::uint64_t* last) {
    if (length == 0 || bus + length - 1 < bus) return false;
    *first = bus >> page_shift;
    *last = (bus + length - 1) >> page_shift;
    return true;
}

}  // namespace

std::uint64_t dma_map(const void* host, std::size_t length) {
    const auto bus = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(host));
    std::uint64_t first = 0, last = 0;
    if (!page_span(bus, length, &first, &last)) return bus;
    auto& r = record();
    std::lock_guard lock(r.mutex);
    for (std::uint64_t page = first; page <= last; ++page) ++r.pages[page];
    return bus;
}

void dma_unmap(std::uint64_t bus, std::size_t length) {
    std::uint64_t first = 0, last = 0;
    if (!page_span(bus, length, &first, &last)) return;
    auto& r = record();
    std::lock_guard lock(r.mutex);
    for (std::uint64_t page = first; page <= last; ++page) {
        auto it = r.pages.find(page);
        if (it != r.pages.end() && --it->second == 0) r.pages.erase(it);
    }
}

bool dma_mapped(std::uint64_t bus, std::size_t length) {
    std::uint64_t first = 0, last = 0;
    if (!page_span(bus, length, &first, &last)) return length == 0;
    auto& r = record();
    std::lock_guard lock(r.mutex);
    for (std::uint64_t page = first; page <= last; ++page)
        if (r.pages.find(page) == r.pages.end()) return false;
    return true;
}

}  // namespace qvo::kernel
