// The interrupted-erase recovery of the rescan.
#include "driver/ftl/scan_recovery.h"

#include <cerrno>
#include <vector>

#include "driver/ftl/eb_header.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/log_packet.h"
#include "driver/ftl/log_reader.h"
#include "driver/ftl/qvo_log.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::size_t opener_erasing = 24;

// The erase notes from `from` to the end: the last one decides.
int walk_erase_notes(qvo_log* log, log_reader* r, std::uint16_t from, std::uint16_t* candidate) {
    const log_position start{0, from};
    int rc = log_reader_seek(r, &start, LOG_READ_FORWARD, -1);
    while (rc == 0) {
        std::uint8_t opcode = 0;
        rc = log_reader_next_opcode(r, &opcode);
        if (rc != 0) break;
        const log_position at = log_reader_where(r);
        if ((opcode & 0xF0) == LOG_OP_SYSTEM &&
            sys_lba_classify(log_reader_label_lba(r)) == sys_lba_erase_note) {
            std::uint8_t note[LOG_ERASE_NOTE_BYTES];
            if ((rc = log_reader_copy(r, note, sizeof note)) != 0) break;
            log_erase_note parsed{};
            log_erase_note_parse(note, &parsed);
            *candidate = parsed.in_progress ? parsed.block : 0xFFFF;
        }
        rc = log_reader_skip_record(r, opcode);
        if (rc == -EINVAL) {
            kqvo_print("%s: failed to advance offset: opcode: %d addr: %u+%llu logf addr: %s\n", 3,
                       log_name(log), static_cast<int>(opcode), static_cast<unsigned>(at.block),
                       static_cast<unsigned long long>(at.offset), log_reader_position(r));
            kqvo_print("%s: Unable to get drive metadata (%d)\n", 3, log_name(log), -EIO);
            return -EIO;
        }
    }
    return rc == -ENOENT ? 0 : rc;
}

}  // namespace

int erase_recovery(qvo_log* log, log_reader* r, std::uint16_t from, std::uint32_t* corrupt) {
    const char* name = log_name(log);
    if (log->tail == 0xFFFF) return 0;
    // A log whose owner writes no header record keeps no opener fields.
    std::uint16_t candidate = 0xFFFF;
    int rc = 0;
    if (log->header_build) {
        std::vector<std::uint8_t> page(eb_header_page_bytes(log->nd)), opener(eb_opener_bytes);
        rc = eb_header_read(log->nd, page.data(), log->tail, opener.data());
        if (rc == 0 && opener[0] != LOG_OP_EB_OPENER) rc = -EINVAL;
        if (rc != 0) {
            kqvo_print("%s: Unable to read final management information - EBO (%d).\n", 3, name,
                       rc);
            return rc;
        }
        candidate = le_get<std::uint16_t>(opener.data(), opener_erasing);
    }
    if ((rc = walk_erase_notes(log, r, from == 0xFFFF ? log->tail : from, &candidate)) != 0)
        return rc;
    if (candidate == 0xFFFF || candidate >= log->blocks) return *corrupt == 0 ? 0 : -EIO;
    log_eb* eb = &log->ebs[candidate];
    const std::int32_t state = leb_func_get(eb);
    if (state == QVO_LEB_FUNC_RETIRED || state == QVO_LEB_FUNC_CORRUPT) return 0;
    // Still in the chain: its erase never started on the media, so what it
    // holds is replayed and the groomer erases it again later.
    if (state == QVO_LEB_FUNC_CLOSED || state == QVO_LEB_FUNC_WRITING) return 0;
    if (++*corrupt < 2) {
        kqvo_print("%s: Erase of EB %u was interrupted; it holds nothing to replay.\n", 2, name,
                   static_cast<unsigned>(candidate));
        leb_func_change(eb, ~0u, QVO_LEB_FUNC_CORRUPT);
        return 0;
    }
    kqvo_print("%s: Too many corrupt ebs\n", 3, name);
    return -EIO;
}

}  // namespace qvo::driver
