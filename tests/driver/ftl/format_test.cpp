// Low-level format through the control request: every sector size the
// driver can attach formats, and the card started again reads the new
// format from its block headers; bad requests are refused before anything
// is claimed or written.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/control/control_ioctl.h"
#include "driver/ftl/eb_note.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/format.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_le.h"
#include "media_card_fixture.h"

namespace qvo::driver::test {
namespace {

struct format_card : media_card {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(lebmap_write_all(nd()), 0);
    }
    std::vector<std::uint8_t> request(std::uint32_t sector_size, std::uint64_t sectors) {
        // Built byte by byte, as a caller on the other side of the wire would.
        std::vector<std::uint8_t> r(sizeof(qvo::control_api::format_request_record), 0);
        le_put<std::uint32_t>(r.data(), 0, sector_size);
        le_put<std::uint32_t>(r.data(), 4, 1);
        le_put<std::uint64_t>(r.data(), 8, sectors);
        for (unsigned i = 0; i < 16; ++i) r[16 + i] = static_cast<std::uint8_t>(0xA0 + i);
        r[33] = 1;
        return r;
    }
    int send(std::vector<std::uint8_t>& r) {
        card_control control;
        control.pd = pd();
        auto address = reinterpret_cast<std::uintptr_t>(r.data());
        control_user_span_set(address, r.size());
        int rc = control_ioctl(&control, veltra_ioc(ioc_read_write, 56, 75), address);
        control_user_span_clear();
        return rc;
    }
    // Waits for the format thread to hand the card back.
    int finish() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        while (format_running(nd()) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return format_running(nd()) ? -110 : format_result(nd());
    }
};

// Reads packet slot `packet` of `block` as one packet of `opcode` and `lba`:
// 0 when its label says so.
int read_slot(nand_dev* nd, std::uint16_t block, std::uint32_t packet, std::uint8_t opcode,
              std::uint64_t lba, std::vector<std::uint8_t>* payload) {
    const log_geometry& g = nand_bdev_of(nd)->geo.default_geometry;
    payload->assign(g.payload_size, 0);
    return nand_read_packets(nd, g, block, packet, payload->data(), 1, opcode, lba);
}

// The format's stream, read back from the card: a note of every usable
// block's wear in block order, then (after the notes of the coming erases)
// the format note as the last record.
TEST_F(format_card, the_stream_notes_every_block_and_ends_with_the_format_note) {
    std::vector<std::uint16_t> usable;
    for (std::uint32_t n = 0; n < bdev()->leb_count; ++n)
        if (!leb(n)->reserved) usable.push_back(static_cast<std::uint16_t>(n));
    ASSERT_GE(usable.size(), 4u);
    leb(usable[2])->erase_count = 41;
    auto r = request(512, 1000000);
    ASSERT_EQ(send(r), 0);
    ASSERT_EQ(finish(), 0);

    const std::uint16_t channel = usable[0];
    std::vector<std::uint8_t> p;
    for (std::uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(read_slot(nd(), channel, i, LOG_OP_SYSTEM, SYS_LBA_EB_NOTE + usable[i], &p), 0)
            << "note " << i;
        // The payload follows the label: the note's fields 8 bytes on.
        EXPECT_EQ(le_get<std::uint32_t>(p.data(), 16), leb(usable[i])->bank_layouts[0].saved_mask);
    }
    ASSERT_EQ(read_slot(nd(), channel, 2, LOG_OP_SYSTEM, SYS_LBA_EB_NOTE + usable[2], &p), 0);
    EXPECT_EQ(le_get<std::uint32_t>(p.data(), 0), 41u) << "the wear before the format";
    EXPECT_GE(leb(usable[2])->erase_count, 42u) << "erased once by the format";

    // Two notes per usable block but the channel's own, and index records
    // among them: the format note lies a little past 2 x usable - 1.
    const auto at = static_cast<std::uint32_t>(2 * usable.size() - 1);
    std::uint32_t found = 0, where = 0;
    for (std::uint32_t i = at; i < at + 64; ++i)
        if (read_slot(nd(), channel, i, LOG_OP_FORMAT_NOTE, 0, &p) == 0) {
            ++found;
            where = i;
        }
    EXPECT_EQ(found, 1u);
    EXPECT_NE(read_slot(nd(), channel, where + 1, LOG_OP_SYSTEM, SYS_LBA_EB_NOTE + usable[0], &p),
              0)
        << "nothing follows the format note";
}

// A card stopping (or the driver unloading) while its format runs waits
// until the format thread has handed the card back.
TEST_F(format_card, cancelling_waits_for_the_format_thread) {
    auto r = request(512, 1000000);
    ASSERT_EQ(send(r), 0);
    format_cancel_all();
    EXPECT_FALSE(format_running(nd()));
    const int rc = format_result(nd());
    EXPECT_TRUE(rc == 0 || rc == -4) << rc;
    format_cancel(nd());  // nothing runs: returns at once
}

struct format_sizes : format_card, ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(format_sizes, a_card_formats_and_keeps_its_format_across_a_restart) {
    const std::uint32_t size = GetParam();
    auto r = request(size, 1000000);
    ASSERT_EQ(send(r), 0);
    EXPECT_GE(le_get<std::uint32_t>(r.data(), 52), 101u) << "format number";
    ASSERT_EQ(finish(), 0);
    EXPECT_TRUE(logged("Nimbrel format complete."));

    ASSERT_NO_FATAL_FAILURE(restart());
    std::vector<eb_block_info> info(bdev()->leb_count);
    eb_attach_scan scan{};
    ASSERT_EQ(eb_headers_read(nd(), info.data(), &scan), 0);
    EXPECT_EQ(le_get<std::uint32_t>(scan.formats[0], 28) & 0xFFFF, size);
    EXPECT_EQ(le_get<std::uint64_t>(scan.formats[0], 32), 1000000u);
    EXPECT_EQ(scan.formats[0][12], 0xA0) << "volume id";
    nv_status st{};
    ASSERT_EQ(nv_data_status_get(nd(), &st), 0);
    EXPECT_EQ(st.sectors, 1000000u);
    EXPECT_EQ(st.geometry_word & 0xFFFF, size);
    EXPECT_TRUE(lebmap_present_clean(nd())) << "the map survived the format";
}

INSTANTIATE_TEST_SUITE_P(sector_sizes, format_sizes, ::testing::Values(512u, 1024u, 2048u, 4096u));

TEST_F(format_card, bad_requests_are_refused_before_the_card_is_claimed) {
    struct bad {
        const char* what;
        void (*edit)(std::vector<std::uint8_t>&);
        int result;
        const char* message;
    };
    const bad cases[] = {
        {"256-byte sectors",
         [](std::vector<std::uint8_t>& r) { le_put<std::uint32_t>(r.data(), 0, 256); }, -22,
         "Unsupported sector size 256."},
        {"768-byte sectors",
         [](std::vector<std::uint8_t>& r) { le_put<std::uint32_t>(r.data(), 0, 768); }, -22,
         "Unsupported sector size 768."},
        {"8192-byte sectors",
         [](std::vector<std::uint8_t>& r) { le_put<std::uint32_t>(r.data(), 0, 8192); }, -22,
         "Unsupported sector size 8192."},
        {"format type 0",
         [](std::vector<std::uint8_t>& r) { le_put<std::uint32_t>(r.data(), 4, 0); }, -22,
         "unsupported format type."},
        {"no sectors", [](std::vector<std::uint8_t>& r) { le_put<std::uint64_t>(r.data(), 8, 0); },
         -22, "Unsupported physical capacity"},
        {"more than the card",
         [](std::vector<std::uint8_t>& r) { le_put<std::uint64_t>(r.data(), 8, 1ull << 40); }, -22,
         "Unsupported physical capacity"},
        {"sparse beyond 2^48",
         [](std::vector<std::uint8_t>& r) {
             r[36] = 2;
             le_put<std::uint64_t>(r.data(), 40, (1ull << 48) + 1);
         },
         -22, "Too many sectors requested."},
        {"trim at level 0",
         [](std::vector<std::uint8_t>& r) {
             r[33] = 0;
             r[37] = 1;
         },
         -22, "Persistent trim is not supported at requested fast rescan support level."},
        {"atomic writes at level 0",
         [](std::vector<std::uint8_t>& r) {
             r[33] = 0;
             r[38] = 1;
         },
         -22, "Atomic writes are not supported at requested fast rescan support level."},
        {"NV data required on a fresh card", [](std::vector<std::uint8_t>& r) { r[39] = 1; }, -22,
         "Missing NV data."},
    };
    for (const auto& c : cases) {
        auto r = request(512, 1000);
        c.edit(r);
        EXPECT_EQ(send(r), c.result) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
        EXPECT_FALSE(format_running(nd())) << c.what;
        EXPECT_EQ(bdev()->client_kind, 0u) << c.what;
    }
}

TEST_F(format_card, a_card_without_a_map_or_with_a_client_is_not_formatted) {
    auto r = request(512, 1000);
    bdev()->client_kind = 1;
    EXPECT_EQ(send(r), -16);
    bdev()->client_kind = 0;
    lebmap_forget(nd());
    EXPECT_EQ(send(r), -11);
    EXPECT_FALSE(format_running(nd()));
}

}  // namespace
}  // namespace qvo::driver::test
