// The smallest card the driver brings up (4 banks of 6 pads, 12 erase
// blocks, 10 of them for the data log), formatted with 4 KiB sectors to
// about two erase blocks, so that a test can write it many times over and
// the groomer must reclaim space for the writes to go on. A reference model
// remembers what every sector should read.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../block/bdev_card_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/ftl/groom_control.h"
#include "driver/ftl/groom_exec.h"
#include "driver/ftl/groom_thread.h"
#include "driver/ftl/log_setup.h"
#include "driver/ftl/vbmap.h"

namespace qvo::driver::test {

struct groom_card : bdev_card {
    static constexpr std::uint32_t sector_bytes = 4096;

    static qvo::card::card_description small_card() {
        qvo::card::card_description d;
        d.banks = 4;
        d.pads_per_bank = 6;
        d.block_range_count = 12;
        return d;
    }
    void SetUp() override {
        ASSERT_EQ(mblk_cache_init(), 0);
        ASSERT_EQ(bdev_layer_init(), 0);
        ASSERT_NO_FATAL_FAILURE(start(small_card()));
        ASSERT_EQ(lebmap_write_all(nd()), 0);
    }
    // Formats to `blocks` erase blocks' worth of sectors and attaches.
    void format_and_attach(double blocks = 2.0, std::uint32_t flags = 0) {
        ASSERT_EQ(format(sector_bytes, 1000), 0);  // learn the packet grid first
        ASSERT_EQ(attach(flags), 0);
        const auto per_block = inst()->log.packets_per_eb;
        ASSERT_EQ(bdev_detach(nd(), 2), 0);
        capacity = static_cast<std::uint64_t>(per_block * blocks);
        ASSERT_EQ(format(sector_bytes, capacity), 0);
        ASSERT_EQ(attach(flags), 0);
        model.assign(capacity, 0);
    }
    qvo_log& log() { return inst()->log; }
    static int count_logged(const std::string& text) {
        int n = 0;
        for (const auto& r : qvo::kernel::trace_capture_for_test())
            if (r.text.find(text) != std::string::npos) ++n;
        return n;
    }
    groom_control* gc() { return log().gc; }

    // Every byte of a sector names its LBA and version.
    static void fill(std::uint8_t* out, std::uint64_t lba, std::uint32_t version) {
        for (std::uint32_t i = 0; i < sector_bytes; i += 8) {
            const std::uint64_t v = lba << 24 ^ version << 1 ^ i;
            std::memcpy(out + i, &v, 8);
        }
    }
    // Writes `count` sectors at `lba`, each with its next version.
    int write_versions(std::uint64_t lba, std::uint64_t count) {
        std::vector<std::uint8_t> data(count * sector_bytes);
        std::vector<std::uint32_t> versions(count);
        {
            std::lock_guard lock(model_mutex);
            for (std::uint64_t i = 0; i < count; ++i) versions[i] = model[lba + i] + 1;
        }
        for (std::uint64_t i = 0; i < count; ++i)
            fill(data.data() + i * sector_bytes, lba + i, versions[i]);
        const int rc = bdev_write_sync(disk(), lba, count, data.data());
        if (rc == 0) {
            std::lock_guard lock(model_mutex);
            for (std::uint64_t i = 0; i < count; ++i) model[lba + i] = versions[i];
        }
        return rc;
    }
    // The sectors that do not read as the model says (at most `limit` listed).
    std::vector<std::uint64_t> mismatches(std::size_t limit = 10) {
        std::vector<std::uint64_t> bad;
        std::vector<std::uint8_t> got(256 * sector_bytes), want(sector_bytes);
        for (std::uint64_t lba = 0; lba < capacity && bad.size() < limit; lba += 256) {
            const std::uint64_t n = std::min<std::uint64_t>(256, capacity - lba);
            if (bdev_read_sync(disk(), lba, n, got.data()) != 0) {
                bad.push_back(lba);
                continue;
            }
            for (std::uint64_t i = 0; i < n && bad.size() < limit; ++i) {
                if (model[lba + i] == 0) {
                    want.assign(sector_bytes, 0);
                } else {
                    fill(want.data(), lba + i, model[lba + i]);
                }
                if (std::memcmp(got.data() + i * sector_bytes, want.data(), sector_bytes) != 0)
                    bad.push_back(lba + i);
            }
        }
        return bad;
    }

    std::uint64_t capacity = 0;
    std::vector<std::uint32_t> model;  // version per sector, 0: never written
    std::mutex model_mutex;
};

}  // namespace qvo::driver::test
