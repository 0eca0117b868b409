// Replay of the media event log at start: the entity stream of the chosen
// LEB map copy is read page by page, each entity stored in the chain, its
// actions applied to the LEB records and its upset counts added to the
// device's counters.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/bdev/leb_state.h"
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/lebmap_media.h"
#include "driver/ftl/mel.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t largest_entity = 3850;

// The length an entity of a known kind keeps in memory; others keep theirs.
std::uint16_t stored_length(std::uint16_t type, std::uint16_t length) {
    switch (type) {
        case 0x101: return 6;
        case 0x102: return 66;
        case 0x201:
        case 0x202:
        case 0x203: return 12;
        case 0x321: return 8;
        default: return length;
    }
}

void add_upsets(nand_dev* nd, std::uint32_t single, std::uint32_t second, std::uint32_t multi) {
    std::atomic_ref<std::uint32_t>(nd->upsets[0]).fetch_add(single);
    std::atomic_ref<std::uint32_t>(nd->upsets[1]).fetch_add(second);
    std::atomic_ref<std::uint32_t>(nd->upsets[2]).fetch_add(multi);
}

// Keeps one assembled entity: stored in the chain, applied, counted.
int keep_entity(nand_dev* nd, lebmap* m, const std::uint8_t* e, std::uint16_t type,
                std::uint16_t length) {
    const std::uint16_t keep = stored_length(type, length);
    std::uint8_t* stored = lebmap_entity_append(m, type, keep);
    if (!stored) {
        kqvo_print("%s: new entity: out of memory.\n", 3, nd->name);
        return -ENOMEM;
    }
    std::memcpy(stored + 4, e + 4, std::min<std::uint32_t>(keep, length) - 4);
    if ((type >> 8) == 1) {
        if (int rc = lebmap_apply_action(nd, stored); rc != 0) {
            kqvo_print("%s: cannot apply MEL action (%d)\n", 3, nd->name, rc);
            return rc;
        }
    }
    if (type == 6 && keep >= 24) {
        ++m->upset_entities;
        add_upsets(nd, le_get<std::uint32_t>(stored, 12), le_get<std::uint32_t>(stored, 16),
                   le_get<std::uint32_t>(stored, 20));
    }
    return 0;
}

}  // namespace

int mel_load(nand_dev* nd, std::uint16_t leb, std::uint8_t* page_buffer, std::uint8_t* entity) {
    lebmap* m = lebmap_of(nd);
    if (!m) return -EINVAL;
    const std::uint32_t pages = lebmap_pages_per_leb(m);
    std::uint32_t have = 0;    // bytes of the current entity assembled
    std::uint32_t length = 4;  // its length once the header is in
    std::uint32_t marker_left = 0;
    for (std::uint32_t page = 1; page < pages; ++page) {
        const std::uint32_t d = lebmap_page_data_bytes(m, leb, page);
        const int rc = lebmap_page_read(m, leb, page, page_buffer);
        if (rc == -KQVO_EERASED_PAGE) return 0;
        if (rc != 0) {
            kqvo_print("%s: error %d reading %u bytes from MEL @ %u:%u (%u:%llu).\n", 3, nd->name,
                       rc, d, static_cast<unsigned>(leb), page, static_cast<unsigned>(leb),
                       static_cast<unsigned long long>(leb_page_offset(nd, leb, page)));
            return rc;
        }
        std::uint32_t pos = 0;
        while (pos < d) {
            if (marker_left) {
                // The rest of an end marker; the next write began on a fresh page.
                const std::uint32_t n = std::min(marker_left, d - pos);
                marker_left -= n;
                pos += n;
                if (!marker_left) pos = d;
                continue;
            }
            const std::uint32_t n = std::min(length - have, d - pos);
            std::memcpy(entity + have, page_buffer + pos, n);
            have += n;
            pos += n;
            if (have < length) continue;
            const auto type = le_get<std::uint16_t>(entity, 0);
            if (length == 4) {
                const auto stated = le_get<std::uint16_t>(entity, 2);
                if (type == 0xFFFF) {
                    kqvo_print("%s: media event log contains unexpected erased space.\n", 3,
                               nd->name);
                    return -EINVAL;
                }
                if (type == 0x321) {
                    have = 0;
                    marker_left = 4;
                    continue;
                }
                if (stated < 4) {
                    kqvo_print("%s: media event log contains impossibly small entity.\n", 3,
                               nd->name);
                    return -EINVAL;
                }
                if (stated > largest_entity) {
                    kqvo_print("%s: media event log contains impossibly large entity.\n", 3,
                               nd->name);
                    return -EINVAL;
                }
                length = stated;
                if (length > 4) continue;
            }
            if (int krc = keep_entity(nd, m, entity, type, static_cast<std::uint16_t>(length));
                krc != 0)
                return krc;
            have = 0;
            length = 4;
        }
    }
    return 0;
}

}  // namespace qvo::driver
