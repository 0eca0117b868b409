// The small device of bdev_fixture.h with its request pool, issue queues, a
// command queue in memory, the command encoders configured and a register
// window that records writes: requests can be prepared, issued and
// completed by hand, record by record, without a card.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bdev_fixture.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_issue.h"
#include "driver/bdev/nand_queues.h"
#include "driver/bdev/nand_request_pool.h"
#include "driver/bdev/request_issue.h"
#include "driver/ctrl/nand_cmd.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver::test {

struct issue_unit : bdev_device {
    issue_unit() : saved_min(::min_requests)
    {
        ::min_requests = 8;
        tables();
        EXPECT_EQ(nand_requests_init(nd()), 0);
        EXPECT_EQ(nand_queues_init(nd()), 0);
        nd()->command_queue = queue.data();
        nd()->regs.context = &register_writes;
        nd()->regs.read32 = [](void*, std::uint64_t) { return 0u; };
        nd()->regs.write32 = [](void* c, std::uint64_t off, std::uint32_t v) {
            static_cast<std::vector<std::pair<std::uint64_t, std::uint32_t>>*>(c)->emplace_back(off, v);
        };
        nand_cmd_geometry g;
        g.banks = 2;
        g.banks_log2 = 1;
        g.total_pads = 4;
        g.total_pads_rounded = 4;
        g.ecc_sector_bytes = 1100;
        g.ecc_sector_data_bytes = 1024;
        g.codeword_bytes = 1100;
        g.codeword_data_bytes = 1024;
        g.pages_per_stripe = 8;
        nand_cmd_configure(nd(), g);
    }
    ~issue_unit() override { ::min_requests = saved_min; }

    using entry = std::pair<std::uint32_t, std::uint32_t>;  // value, register in the controller window
    // Entries written from `from` to the producer.
    std::vector<entry> entries(unsigned from = 0)
    {
        std::vector<entry> out;
        for (unsigned i = from; i != nd()->command_producer; i = (i + 1) % 0x20000)
            out.emplace_back(queue[2 * i], queue[2 * i + 1] - 0x8000);
        return out;
    }
    static long find(const std::vector<entry>& e, std::uint32_t reg, long from = 0)
    {
        for (long i = from; i < static_cast<long>(e.size()); ++i)
            if (e[i].second == reg)
                return i;
        return -1;
    }
    static long find_last(const std::vector<entry>& e, std::uint32_t reg)
    {
        for (long i = static_cast<long>(e.size()) - 1; i >= 0; --i)
            if (e[i].second == reg)
                return i;
        return -1;
    }
    static int count(const std::vector<entry>& e, std::uint32_t reg)
    {
        int n = 0;
        for (const entry& x : e)
            n += x.second == reg;
        return n;
    }

    // A request taken from the pool (none: a failed test).
    nand_request* take()
    {
        veltra_ioctx* ctx = nand_request_alloc(nd(), NAND_ALLOC_MAY_SLEEP);
        EXPECT_NE(ctx, nullptr);
        return ctx ? ctx->req : nullptr;
    }
    nand_request* program(std::uint16_t block, std::uint16_t page, const void* data, std::uint32_t length,
                          std::uint64_t flags = 0x1000000)
    {
        nand_request* r = take();
        r->op = NAND_OP_PAGE_PROGRAM;
        r->data_kind = NAND_DATA_RAW;
        r->params.program = {length, block, page};
        r->flags |= flags;
        EXPECT_EQ(kqvo_sgl_map_buffer(&r->sgl, data, length), 0);
        return r;
    }
    nand_request* read(std::uint16_t block, std::uint64_t offset, void* data, std::uint32_t length)
    {
        nand_request* r = take();
        r->op = NAND_OP_READ;
        r->data_kind = NAND_DATA_RAW;
        r->params.read.erase_block = block;
        r->params.read.offset = offset;
        r->params.read.length = length;
        r->params.read.media_bytes = length;
        EXPECT_EQ(kqvo_sgl_map_buffer(&r->sgl, data, length), 0);
        return r;
    }
    // Checks, prepares and issues a one-request chain; the entries it wrote.
    std::vector<entry> issue(nand_request* r)
    {
        EXPECT_EQ(nand_request_chain_check(r), 0);
        EXPECT_EQ(nand_request_chain_prepare(r), 0);
        unsigned from = nd()->command_producer;
        {
            std::lock_guard lock(nd()->threads.submit_lock);
            request_issue_one(nd(), r);
        }
        return entries(from);
    }

    std::vector<std::uint32_t> queue = std::vector<std::uint32_t>(2 * 0x20000);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> register_writes;
    std::int32_t saved_min;
};

}  // namespace qvo::driver::test
