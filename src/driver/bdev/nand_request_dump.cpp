// Text dumps of requests for diagnostics: the request as built (op,
// parameters, flags, result), the other members of its chain, and the
// hardware-side state the issue path kept in it. Lines go to the kernel
// debugger channel (information class) and start "qvoinf".
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/bdev/nand_request.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr int info = KQVO_PRINT_INFO;

void detail(const nand_request* req, const char* prefix, bool post)
{
    const nand_op_params& p = req->params;
    switch (req->op) {
    case NAND_OP_ERASE: kqvo_print("qvoinf %s    EB %u.\n", info, prefix, p.erase.erase_block); break;
    case NAND_OP_APPEND:
        kqvo_print("qvoinf %s    size %6u opcode %2x magic 0x%16.16llx.\n", info, prefix, p.append.length,
                   p.append.opcode, static_cast<unsigned long long>(p.append.packet_word));
        if (post) {
            const std::uint32_t n = p.append.lvec_count < 3 ? p.append.lvec_count : 3;
            for (std::uint32_t i = 0; i < n; ++i)
                kqvo_print("qvoinf %s    lvec %2d eb %4u lpkt %7u pkt_count %4u\n", info, prefix, static_cast<int>(i),
                           p.append.lvec[i].erase_block, p.append.lvec[i].first_packet, p.append.lvec[i].packet_count);
        }
        break;
    case NAND_OP_READ:
        kqvo_print("qvoinf %s    addr %u:%llu size %u pkt_count %llu.\n", info, prefix, p.read.erase_block,
                   static_cast<unsigned long long>(p.read.offset), p.read.length,
                   static_cast<unsigned long long>(p.read.packet_count));
        if (req->data_kind == NAND_DATA_PACKETS)
            kqvo_print("qvoinf %s    LBA range %llu-%llu.\n", info, prefix,
                       static_cast<unsigned long long>(p.read.first_lba),
                       static_cast<unsigned long long>(p.read.first_lba + p.read.packet_count - 1));
        break;
    case NAND_OP_PAGE_PROGRAM:
        kqvo_print("qvoinf %s    addr %u:%u size %u.\n", info, prefix, p.program.erase_block, p.program.page,
                   p.program.length);
        break;
    case NAND_OP_ADVANCE_AP:
        // After completion the closed flag no longer says what was done.
        kqvo_print("qvoinf %s    EB %u %s.\n", info, prefix, p.advance.erase_block,
                   post ? "unknonw" : (p.advance.closed ? "closed" : "no action"));
        break;
    case NAND_OP_CLOSE_AP:
        if (post)
            kqvo_print("qvoinf %s    closed EB %u\n", info, prefix, p.ap_move.erase_block);
        break;
    case NAND_OP_MASKED_PAGE_READ:
        kqvo_print("qvoinf %s    eb %u page %u size %u.\n", info, prefix, p.masked.erase_block, p.masked.page,
                   p.masked.length);
        break;
    case NAND_OP_BINARY_COMMAND:
        kqvo_print("qvoinf %s    num_cmds: %d, buffer: %p \n", info, prefix, static_cast<int>(p.binary.command_count),
                   p.binary.commands);
        break;
    default: break;
    }
}

}  // namespace

void nand_request_dump(const nand_request* req, const char* prefix, bool sgl_detail, bool post)
{
    kqvo_print("qvoinf %s %s request %p op %s flags 0x%llx %s fail %d chain_fail %d\n", info, prefix,
               nand_op_name(req->op), static_cast<const void*>(req), nand_data_kind_name(req->data_kind),
               static_cast<unsigned long long>(req->flags), post ? "post" : "pre ", req->status, req->chain_error);
    detail(req, prefix, post);
    if (req->sgl) {
        kqvo_print("%s scatter/gather list:\n", info, prefix);
        kqvo_sgl_dump(req->sgl, req->sgl_map, prefix, sgl_detail);
    } else {
        kqvo_print("%s scatter/gather list: NULL\n", info, prefix);
    }
}

void nand_request_dump_chain(const nand_request* head)
{
    // Completed chains carry the in-flight bit or the failed bit.
    const bool post = (head->flags & (NAND_REQ_IN_FLIGHT | NAND_REQ_ISSUED)) != 0;
    for (const nand_request* req = nand_request_chain_next(const_cast<nand_request*>(head)); req != head;
         req = nand_request_chain_next(const_cast<nand_request*>(req)))
        nand_request_dump(req, "related:", true, post);
}

void nand_hw_request_dump(const nand_request* req, const char* prefix)
{
    nand_request_dump(req, prefix, false, false);
    const nand_issue_state& s = req->issue;
    if (req->flags & NAND_REQ_PARITY_IN_USE) {
        std::string subs;
        for (unsigned bank = 0; bank < 8; ++bank) {
            if (s.subst_pad[bank] < 0)
                continue;
            char part[32];
            std::snprintf(part, sizeof part, " bank %u: %d", bank, s.subst_pad[bank]);
            subs += part;
        }
        kqvo_print("qvoinf %s     psub%s\n", info, prefix, subs.c_str());
    }
    const nand_request* head = req->chain_head ? req->chain_head : req;
    kqvo_print("qvoinf %s   %s%s%s%s subs(%u) outstanding_DMAs %u outstanding_reports %u\n", info, prefix,
               (req->flags & NAND_REQ_SEALED) ? " head" : "", (req->flags & NAND_REQ_LAST) ? " tail" : "",
               head->issue.not_issued == head->chain_count ? " first" : "", head->issue.not_issued == 0 ? " last" : "",
               static_cast<unsigned>(s.outstanding), s.group_count, s.page_commands);
    kqvo_print("qvoinf %s    commands  (%u-%u,%u-%u,%u-%u,%u-%u,%u-%u,%u-%u,%u-%u,%u-%u)\n", info, prefix,
               static_cast<unsigned>(s.first_bank_seq[0]), static_cast<unsigned>(s.last_bank_seq[0]),
               static_cast<unsigned>(s.first_bank_seq[1]), static_cast<unsigned>(s.last_bank_seq[1]),
               static_cast<unsigned>(s.first_bank_seq[2]), static_cast<unsigned>(s.last_bank_seq[2]),
               static_cast<unsigned>(s.first_bank_seq[3]), static_cast<unsigned>(s.last_bank_seq[3]),
               static_cast<unsigned>(s.first_bank_seq[4]), static_cast<unsigned>(s.last_bank_seq[4]),
               static_cast<unsigned>(s.first_bank_seq[5]), static_cast<unsigned>(s.last_bank_seq[5]),
               static_cast<unsigned>(s.first_bank_seq[6]), static_cast<unsigned>(s.last_bank_seq[6]),
               static_cast<unsigned>(s.first_bank_seq[7]), static_cast<unsigned>(s.last_bank_seq[7]));
    kqvo_print("qvoinf %s    %s completions(%u-%u)\n", info, prefix, "P", static_cast<unsigned>(s.first_cmd_seq),
               static_cast<unsigned>(s.last_cmd_seq));
    kqvo_print("qvoinf %s    flushes   (%u)\n", info, prefix, s.flush_seq);
    kqvo_print("qvoinf %s    IOC bufs ebo: %d ebf: %d ebi: 0x%x\n", info, prefix,
               (req->flags & NAND_REQ_HOLDS_HEADER) ? 0 : -1, (req->flags & NAND_REQ_HOLDS_FOOTER) ? 0 : -1,
               (req->flags & NAND_REQ_HOLDS_INDEX) ? s.index_buffers : 0u);
    kqvo_print("qvoinf %s    AGC %u.\n", info, prefix, s.good_bytes);
    kqvo_print("qvoinf %s    Multq-queue %u, Multq-tag: %u\n", info, prefix, s.target, req->tag);
    kqvo_print("qvoinf %s   start_bank= %d\n", info, prefix, s.start_bank);
}

}  // namespace qvo::driver
