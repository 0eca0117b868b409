#include "driver/ctrl/data_block.h"

#include <cstring>

#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/mgmt_page.h"
#include "driver/ctrl/mid.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t memory_lookup = 0;
constexpr unsigned max_path = sizeof(mid_locator{}.hops);

void put32(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

std::uint64_t get64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

void data_block_key(const mid_locator& locator, std::uint8_t (&key)[data_block_key_bytes])
{
    std::memset(key, 0, sizeof key);
    if (locator.length == 0 || locator.length > max_path)
        return;
    put32(key, locator.record);
    std::memcpy(key + 4, locator.hops, locator.length);
    put32(key + 12, locator.length);
}

bool data_block_lookup(nand_dev* nd, const std::uint8_t (&key)[data_block_key_bytes],
                       std::uint8_t (&block)[data_block_bytes])
{
    const std::uint32_t area = ctrl_le32(key);
    const std::uint32_t lookup = ctrl_le32(key + 12);
    std::uint8_t* data = block + 8;
    if (lookup == memory_lookup) {
        std::uint8_t page[mgmt_page_bytes];
        if (area > 0xFF || mgmt_page_read(nd, area, page) != 0)
            return false;
        std::memcpy(data, page, sizeof page);
    } else {
        if (lookup > max_path || area > 0xFF)
            return false;
        mid_locator locator{};
        locator.length = static_cast<std::uint8_t>(lookup);
        std::memcpy(locator.hops, key + 4, lookup);
        locator.record = static_cast<std::uint8_t>(area);
        const mgmt_page* page = nullptr;
        if (mgmt_page_get(nd, locator, &page) != 0)
            return false;
        std::memcpy(data, page->data, sizeof page->data);
    }
    std::memset(block, 0, 8);
    const std::uint16_t length = 1024;
    std::memcpy(block, &length, sizeof length);
    return true;
}

void monitor_record_fill(nand_dev* nd)
{
    std::memset(nd->monitor_counters, 0, sizeof nd->monitor_counters);
    std::uint8_t key[data_block_key_bytes];
    data_block_key(nd->mid_locators[1], key);  // the adapter's record
    nd->monitor_counters[2] = get64(key);
    nd->monitor_counters[3] = get64(key + 8);
    data_block_key(nd->mid_locators[0], key);  // the controller's first record
    nd->monitor_counters[6] = get64(key);
    nd->monitor_counters[7] = get64(key + 8);
}

}  // namespace qvo::driver
