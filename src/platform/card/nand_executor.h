// The card's NAND side of the hardware command queue: it follows the
// register writes of the queue, runs erase, program and read operations on
// the NAND array (nand_array.h), moves data between host memory and the
// page buffers by DMA (a bus address is the host address; a transfer to or
// from memory the driver has not mapped is a DMA fault: nothing moves and
// record kind 96 goes to ring 0) and reports what it did through the record
// rings.
//
// ECC sectors: U bytes on the media (register 0x2048), V of them data
// (register 0x204C); before the driver sets them, U = 2,176 and V = 2,048.
// A bank page is laid out sector by sector round-robin over the bank's data
// pads, row after row: sector k of a plane lies on the (k mod r)-th data pad
// at byte (k / r) × U of that pad's page (r data pads); a sector's U − V
// bytes after its data are ECC bytes (0 here). The parity pad's sector of a
// row is the XOR of the row's data sectors. A page takes exactly the
// sectors its set-up asks for (0x000), so its last row may be a part row
// (the rest of it erased); two planes share them evenly, the first taking
// an odd one. A page whose rows would run past the pad page's data and
// spare bytes fails its program on every pad.
//
// Operations (registers in the controller block, doorbell codes of 0x18C):
//   erase       codes 3 and 7: the last 3 (6) lane bytes are the row
//               address(es); pads of 0x48 (and 0x44) erased.
//   program     0x000/0x008/0x00C set-up (sectors of the page, data-pad
//               mask, parity pad), 0x198/0x19C transfer size per plane
//               (all pads; used only without 0x000), 0x1C0..0x1D4 row
//               bytes, 0x1BC/0x1B8 pad masks, 0x194 program doorbell: opens
//               the bank page. Write descriptors 0x4C (mode 0 host bytes,
//               1 filler, 2 host bytes) with DMA 0x5C length, 0x64/0x68
//               address fill the open pages in order (each up to its
//               sectors' data bytes; bytes ahead of every open page wait
//               for the next set-up); the page-complete command (0x37 to
//               0xD0C) programs the oldest.
//               Mode 2 writes packets: before each unit of host bytes
//               the card puts the 8-byte label of header words 0x54 (LBA
//               bits 0-31, bytes 4-7) and 0x58 (opcode, LBA bits 48-55
//               and 32-47, bytes 0-3), the LBA rising by one per unit.
//   read        codes 0, 5, 8 (raw: U bytes per sector), 9: pad mask 0x48,
//               sectors 0x3C (0x40 second plane), lane bytes column (2) and
//               row (3) (two-plane: four pairs, the last two used), first
//               pad in doorbell bits 5-9, rebuild code 0x1FC (skipped pad
//               << 5 | parity pad: the skipped pad's sectors rebuilt from
//               parity). Read descriptors 0x1E4 (mode 0 deliver, 1 zeros,
//               2 deliver, 3 skip) and DMA 0x1F0 length, 0x1F4/0x1F8
//               address move the bytes to host memory. A mode-2 read
//               unit is a label, checked against 0x1E8/0x1EC (LBA rising
//               per unit), and the payload delivered; a label that differs
//               is reported as record 44 {tag word, 0, label found (two
//               words), label expected (two words)}.
//   barrier     code 0xB: completes in order.
//   tag word    0x208 after a tagged doorbell names the request: queue in
//               bits 24-31, tag in bits 9-23, transfer record in bits 0-8.
// Reports, posted when the run of the queue ends (the producer reached), on
// the ring of the request's queue (0 for untagged work):
//   0x5B | tag << 17                 a tagged command completed;
//   0xAA, word tag word & 0xFFFFFF, word sector index: an uncorrectable
//                                    sector of a read (before its 0x5B);
//   16 + q, payload ((pads + 3) / 4) × 2 + 1 words: word 0 the tag, then
//                                    per plane a row of pad status bytes
//                                    (0xE0 good, 0xE1 failed): a failed erase;
//   0x51 | bank << 8 | count << 12, 15 words: the failed pads of a
//                                    program (bit pad + pads × plane), then
//   0x50 | bank << 8 | count << 12   the bank has programmed `count` pages
//                                    since the queue started.
// A page becomes durable when its program is reported; a power cut loses
// every page not yet reported. A card with power-cut flush enabled (its
// hold-up capacitor) instead keeps every page whose data it accepted:
// programs go to the media at once and the open pages' data is kept in a
// journal (nand_open_journal.h) that the next start programs. The journal
// names the card it belongs to (geometry and board serial); the next start
// programs it only when it names this card (or, written before journals
// named their card, names none) and every page in it is one this card
// could have set up. Otherwise nothing of it is programmed: the card logs
// why and keeps the file as "nand.open.refused".
//
// Faults from the card description: bad pads (erase and program fail,
// reads are uncorrectable), unreadable pads (reads uncorrectable), stuck
// requests (the first n tagged commands never complete) and unreported
// programs (the power cut: programs run and read back from the page
// buffers but are never reported, so a restart finds those pages erased).
//
// Thread safety: none of its own; the card's lock serialises every call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "platform/card/byte_fifo.h"
#include "platform/card/card_description.h"
#include "platform/card/command_sink.h"
#include "platform/card/nand_array.h"
#include "platform/card/nand_open_journal.h"

namespace qvo::card {

class nand_executor : public command_sink {
public:
    using register_reader = std::function<std::uint32_t(std::uint32_t offset)>;
    using record_poster = std::function<void(unsigned queue, const std::vector<std::uint32_t>& record)>;

    static constexpr std::uint32_t program_report_kind = 0x50;
    static constexpr std::uint32_t program_failure_kind = 0x51;
    static constexpr std::uint32_t short_completion_kind = 0x5B;
    static constexpr std::uint32_t uncorrectable_kind = 0xAA;

    nand_executor(const card_description& description, register_reader read, record_poster post);

    bool queue_write(std::uint32_t offset, std::uint32_t value) override;
    void bank_doorbell(unsigned bank, std::uint32_t doorbell, const std::vector<std::uint8_t>& lane) override;
    void queue_run_done() override;
    void queue_restart() override;

    nand_array& array() { return *array_; }

private:
    // Test hooks, reached through the card's (test_hooks/card_test_hooks.h).
    // Holding keeps reports (and the durability of the pages they report)
    // back until released; a power cut forgets them and stops the NAND side
    // until the queue is given again.
    friend class card_test_hooks;
    void hold_reports_for_test(bool hold);
    void power_cut_for_test();

    struct program_slot {
        std::uint32_t id = 0;  // in the open-page journal
        unsigned bank = 0;
        bool two_plane = false;
        std::uint32_t rows[2] = {};
        std::uint32_t data_mask = 0;
        std::uint32_t parity_pad = 0xFFFFFFFF;
        std::uint32_t good_mask[2] = {};
        std::uint32_t sectors[2] = {};  // 0x198 / 0x19C
        std::uint32_t plane_sectors[2] = {};  // data sectors laid out in each plane
        bool fits = true;               // those sectors fit the pad pages
        std::uint32_t u = 0, v = 0;     // ECC sector bytes and data bytes at the set-up
        std::uint64_t capacity = 0;     // data bytes the page takes
        std::vector<std::uint8_t> data;
    };
    struct segment {
        bool fill;
        std::uint64_t bytes;
        bool label = false;  // the card's own 8 bytes: a packet label
        std::uint8_t label_bytes[8] = {};
    };
    // A tagged command (read or barrier) from its doorbell until the next
    // entry that is not its tag word, transfer piece or rebuild code: only
    // then is all of it known.
    struct tagged_command {
        bool active = false;
        bool barrier = false;
        unsigned bank = 0;
        std::uint32_t doorbell = 0;
        std::vector<std::uint8_t> lane;
        std::uint32_t pad_mask = 0;
        std::uint32_t sectors[2] = {};
        std::uint32_t rebuild = 0;
        bool tagged = false;
        std::uint32_t tag_word = 0;
    };
    struct pending_report {
        unsigned queue;
        std::vector<std::uint32_t> record;
    };
    using page_key = std::tuple<unsigned, unsigned, std::uint32_t>;  // bank, pad, address

    std::uint32_t sector_bytes() const;
    std::uint32_t sector_data_bytes() const;
    // Data and spare bytes of one pad page.
    std::uint32_t page_bytes_raw() const { return description_.nand_page_bytes + description_.nand_spare_bytes; }
    bool pad_bad(unsigned bank, unsigned pad) const;
    bool pad_unreadable(unsigned bank, unsigned pad) const;

    void erase(unsigned bank, const std::vector<std::uint8_t>& lane, bool two_plane);
    void settle();
    void read(const tagged_command& c);
    void read_plane(const tagged_command& c, std::uint32_t address, std::uint32_t column, unsigned first_pad,
                    std::uint32_t sectors);
    bool read_sector(unsigned bank, unsigned pad, std::uint32_t address, std::uint32_t pad_row,
                     std::vector<std::uint8_t>* out);
    // Reads `rows` sectors from sector row `first_row` of a pad page in one
    // piece into `out`: the number of leading sectors read whole (the rest
    // are zeros and count as uncorrectable).
    std::uint32_t read_pad_rows(unsigned bank, unsigned pad, std::uint32_t address, std::uint32_t first_row,
                                std::uint32_t rows, std::uint8_t* out);
    void program_open();
    void program_complete();
    // Lays the page's data out on its pad pages and programs them: into the
    // page buffers until reported, or straight to the media when `durable`.
    // Pads that could not take their page are set in `failures`; false
    // when there were none.
    bool program_pages(const program_slot& slot, bool durable, std::uint32_t failures[15]);
    // Power-cut flush: enabled by the boards' factory data and a capacitor
    // in its window.
    bool power_cut_flush() const;
    // What the capacitor does after a power cut: programs every page whose
    // data the card accepted, from the journal left by the last power.
    void program_left_open();
    // Why a journal's page cannot be one this card set up (its set-up words
    // and the data bytes the journal holds for it); nullptr when it can.
    const char* journal_page_fault(const nand_open_journal::setup& words, std::size_t data_bytes) const;
    // What a journal names its card by.
    static std::vector<std::uint8_t> journal_identity(const card_description& description);
    // A page of the journal programmed: emptied when no page is left open,
    // rewritten when it has grown large.
    void journal_page_done(std::uint32_t id);
    static constexpr std::uint64_t journal_compact_bytes = 16u << 20;
    static nand_open_journal::setup setup_words(const program_slot& slot);
    static program_slot slot_from(const nand_open_journal::setup& words);
    std::uint32_t plane_rows(const program_slot& slot, unsigned plane) const;
    void write_descriptor(std::uint32_t value);
    void write_dma();
    void write_bytes(const std::uint8_t* data, std::uint64_t length);
    void flush_fill();
    void read_descriptor(std::uint32_t value);
    void read_dma();
    // Whether the DMA window (address and length latched) lies in memory the
    // driver mapped; otherwise logs the DMA fault, reports it on ring 0 and
    // false: the transfer moves nothing.
    bool dma_allowed(const char* what);
    void post(unsigned queue, std::vector<std::uint32_t> record);
    // Posts `record` ahead of the completion of the read tagged `tag_word`
    // when that is still waiting to be released.
    void post_before_completion(std::uint32_t tag_word, std::vector<std::uint32_t> record);
    void release();

    const card_description& description_;
    register_reader read_register_;
    record_poster post_;
    std::unique_ptr<nand_array> array_;
    std::unique_ptr<nand_open_journal> journal_;
    std::uint32_t next_page_id_ = 1;

    // Registers latched from the queue.
    std::map<std::uint32_t, std::uint32_t> latch_;
    std::uint8_t program_row_bytes_[6] = {};

    std::deque<program_slot> open_pages_;
    std::deque<segment> write_segments_;
    std::deque<std::uint8_t> unplaced_;  // written ahead of their page's set-up
    byte_fifo read_stream_;
    byte_fifo deliver_;
    std::uint64_t dma_length_ = 0, dma_address_ = 0;

    tagged_command command_;
    std::vector<std::uint32_t> failures_;  // uncorrectable sectors of the command being read
    std::uint32_t read_tag_word_ = 0;       // of the last read, for its packet label checks
    unsigned stuck_left_ = 0;

    std::uint32_t programs_[16] = {};
    struct buffered_page {
        std::vector<std::uint8_t> bytes;
        bool withheld = false;  // its program is never reported
    };
    std::map<page_key, buffered_page> unreported_;
    std::vector<pending_report> outbox_;
    std::vector<std::uint8_t> pad_rows_;        // read_plane's scratch: each pad's rows
    std::vector<std::uint8_t> program_buffer_;  // program_pages' scratch: a plane's pad pages
    bool hold_ = false;
    bool dead_ = false;
};

}  // namespace qvo::card
