// A NAND device with a small, hand-checkable geometry and its pipeline
// record, without a card: 6 erase blocks of 2 banks x 4 pads, one plane,
// NAND pages of 4 raw chunks of 1100 bytes carrying 1024 data bytes each.
// A bank page with every pad good holds 16384 data bytes (17600 raw), a
// stripe row 32768, an erase block 4 rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/bdev/nand_bdev.h"
#include "driver/ctrl/nand_dev.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/event_trace.h"
#include "platform/kernel/pool.h"

namespace qvo::driver::test {

inline nand_geometry_source small_geometry()
{
    nand_geometry_source s{};
    s.erase_blocks = 6;
    s.pages_per_block = 4;  // NAND pages per pad: 4 stripe rows
    s.banks = 2;
    s.total_pads = 4;
    s.data_pads = 4;
    s.parity_pads = 0;
    s.planes = 1;
    s.page_bytes = 4400;
    s.physical_page = 4096;
    s.ecc_chunk_size = 1024;
    s.ecc_chunk_size_raw = 1100;
    s.vstripe_codewords = 1;
    s.min_good_pads = 1;
    s.sector_size = 512;
    s.reserve_hundredths = 200;
    s.reserve_warning = 1000;
    return s;
}

// The small geometry with the widest stripe the ECC positions number:
// 2 banks x 2 planes x 30 pads.
inline nand_geometry_source wide_geometry()
{
    nand_geometry_source s = small_geometry();
    s.total_pads = 30;
    s.data_pads = 30;
    s.planes = 2;
    s.banks = 2;
    return s;
}

struct bdev_device : ::testing::Test {
    bdev_device()
    {
        qvo::kernel::clock_drive_for_test(true);
        qvo::kernel::trace_capture_clear_for_test();
        std::snprintf(pd->nand.name, sizeof pd->nand.name, "zdv0:0");
    }
    ~bdev_device() override
    {
        qvo::kernel::pool_fail_clear_for_test();
        pd.reset();
        qvo::kernel::clock_drive_for_test(false);
    }

    nand_dev* nd() { return &pd->nand; }
    nand_bdev* bdev() { return nand_bdev_of(nd(), true); }

    // The geometry record and per-block tables with every pad good.
    void tables(nand_geometry_source s = small_geometry())
    {
        nand_bdev* b = bdev();
        ASSERT_EQ(nand_geometry_build(&b->geo, s), 0);
        b->geometry_built = true;
        ASSERT_EQ(leb_state_init(nd(), b->geo.num_erase_blocks), 0);
        for (unsigned leb = 0; leb < b->geo.num_erase_blocks; ++leb)
            leb_pads_init(nd(), static_cast<std::uint16_t>(leb));
    }

    static bool logged(const std::string& text)
    {
        for (const auto& r : qvo::kernel::trace_capture_for_test())
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<pipeline_dev> pd = std::make_unique<pipeline_dev>();
};

}  // namespace qvo::driver::test
