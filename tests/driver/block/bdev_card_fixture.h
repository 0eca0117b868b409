// A simulated card brought up, formatted and (on request) attached, with
// verbs to read, write and trim its device disk synchronously and to build
// chains of block requests by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../ftl/media_card_fixture.h"
#include "driver/block/bdev_attach.h"
#include "driver/block/bdev_disk.h"
#include "driver/block/bdev_instance.h"
#include "driver/block/bdev_sync.h"
#include "driver/ftl/format.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/mblk_pool.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver::test {

struct bdev_card : media_card {
    void SetUp() override {
        ASSERT_EQ(mblk_cache_init(), 0);
        ASSERT_EQ(bdev_layer_init(), 0);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(lebmap_write_all(nd()), 0);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& r : qvo::kernel::trace_capture_for_test())
                std::fprintf(stderr, "trace: %s", r.text.c_str());
        }
        if (inst()) {
            EXPECT_EQ(bdev_detach(nd(), 2), 0);
        }
        channel_stop(nd());
        bdev_layer_fini();
        mblk_cache_fini();
    }
    // Formats the card and waits for the format thread.
    int format(std::uint32_t sector_size = 512, std::uint64_t sectors = 1000000,
               bool persistent_trim = false) {
        qvo::control_api::format_request_record r{};
        r.sector_size = sector_size;
        r.format_type = 1;
        r.sectors = sectors;
        for (unsigned i = 0; i < 16; ++i) r.volume_id[i] = static_cast<std::uint8_t>(0xB0 + i);
        r.fast_rescan_level = persistent_trim ? 1 : 0;  // persistent trims need level 1
        r.persistent_trim = persistent_trim ? 1 : 0;
        if (int rc = format_request(nd(), &r); rc != 0) return rc;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        while (format_running(nd()) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return format_running(nd()) ? -110 : format_result(nd());
    }
    int attach(std::uint32_t flags = 0) { return bdev_attach(nd(), 0, flags); }
    bdev_instance* inst() { return bdev_instance_of(nd()); }
    bdev_disk* disk() { return inst() ? inst()->disk : nullptr; }
    std::uint32_t sector() { return disk()->sector_size; }

    // Sector i of a pattern: every byte names the sector and the seed.
    std::vector<std::uint8_t> pattern(std::uint64_t lba, std::uint64_t count, std::uint8_t seed) {
        std::vector<std::uint8_t> out(count * sector());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>((lba + i / sector()) * 7 + i % 251 + seed);
        return out;
    }
    int write(std::uint64_t lba, const std::vector<std::uint8_t>& data, bdev_disk* to = nullptr) {
        return bdev_write_sync(to ? to : disk(), lba, data.size() / sector(), data.data());
    }
    int read(std::uint64_t lba, std::uint64_t count, std::vector<std::uint8_t>* out,
             bdev_disk* from = nullptr) {
        out->assign(count * sector(), 0xEE);
        return bdev_read_sync(from ? from : disk(), lba, count, out->data());
    }
    std::vector<std::uint8_t> read(std::uint64_t lba, std::uint64_t count) {
        std::vector<std::uint8_t> out;
        EXPECT_EQ(read(lba, count, &out), 0);
        return out;
    }
    int trim(std::uint64_t lba, std::uint64_t count, std::uint64_t cookie = KQVO_BIO_TRIM_ALL) {
        return bdev_trim_sync(disk(), lba, count, cookie, true);
    }
};

}  // namespace qvo::driver::test
