// The log reader's ring of page buffers as its stream operations use it.
// Internal to the log reader.
//
// REQUIRES: the reader's one user thread.
#pragma once

#include <cstdint>

#include "driver/ftl/log_reader.h"

namespace qvo::driver {

struct reader_page {
    std::uint16_t block = LOG_READ_NO_BLOCK;
    std::uint16_t page = 0;
};

// End of the block's packet area (the stream of the block).
std::uint64_t reader_area_end(const log_reader* r, std::uint16_t block);
// The bank page holding byte `offset` of `block`.
reader_page reader_page_at(const log_reader* r, std::uint16_t block, std::uint64_t offset);
// The page after `at` in `direction`, along the chain while hops are left.
reader_page reader_page_after(const log_reader* r, reader_page at, int direction);
void reader_wait(reader_buffer* b);
void reader_wait_all(log_reader* r);
// Starts the read of `at` into `b` (no page: ready with -2).
void reader_read_page(log_reader* r, reader_buffer* b, reader_page at);
// Refills the ring from `first`; the first page's status.
int reader_fill(log_reader* r, reader_page first);
// The current page is used up: it reads the page after the newest and the
// next buffer becomes current. 0, -2 at the stream's end, or its status.
int reader_advance(log_reader* r);

}  // namespace qvo::driver
