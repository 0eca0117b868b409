#include "driver/control/ll_requests.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "driver/bdev/append_point.h"
#include "driver/bdev/ctrl_cmd_requests.h"
#include "driver/bdev/leb_state.h"
#include "driver/bdev/nand_bdev.h"
#include "driver/bdev/nand_builders.h"
#include "driver/bdev/nand_dispatch.h"
#include "driver/bdev/nand_request.h"
#include "driver/control/lebmap_requests.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/port/kqvo_errno.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t status_words = 480;
constexpr std::uint32_t status_buffer_bytes = 8 + 2 * status_words * 4;

struct option_flag {
    std::uint8_t option;
    std::uint64_t flag;
};
constexpr option_flag option_flags[] = {
    {0x02, NAND_REQ_NO_RETRY}, {0x04, NAND_REQ_FLUSH_PRIORITY}, {0x08, NAND_REQ_EQUALIZED},
    {0x20, NAND_REQ_PROBE},    {0x40, NAND_REQ_NO_PARITY},
};

bool writes_media(std::uint32_t op) {
    return op != NAND_OP_READ && op != NAND_OP_BARRIER && op != NAND_OP_MASKED_PAGE_READ;
}

// A request that writes the media holds the card as a raw user while it
// runs; it is refused while a client holds the card, unless the caller
// holds the card's ioctl lock.
int slot_take(card_control* card) {
    if (control_media_write_admitted(card) != 0) return -EBUSY;
    nand_bdev* b = nand_bdev_of(&card->pd->nand);
    if (!b) return -EINVAL;
    kqvo_spin_guard lock(b->state_lock);
    ++b->ll_users;
    return 0;
}

void slot_drop(card_control* card) {
    nand_bdev* b = nand_bdev_of(&card->pd->nand);
    kqvo_spin_guard lock(b->state_lock);
    if (b->ll_users > 0) --b->ll_users;
}

int channel_in(card_control* card, std::uint64_t user) {
    std::int32_t channel = 0;
    if (control_copy_from_user(&channel, user, sizeof channel) != 0) return -EFAULT;
    if (channel > 0) {
        ctrl_print(ctrl_error, "%s Channel number %d too high (max %d)\n", card->pd->nand.name,
                   channel, 0);
        return -EINVAL;
    }
    return 0;
}

// Checks the chain of tag slots through the commands' value words: the
// number of slots it visits, or -1 for a chain that leaves the list or
// loops.
long tag_chain_length(const std::uint8_t* commands, std::uint32_t count, std::int32_t first) {
    long visited = 0;
    for (std::int32_t i = first; i != -1; ++visited) {
        if (i < 0 || static_cast<std::uint32_t>(i) >= count || visited > static_cast<long>(count))
            return -1;
        std::memcpy(&i, commands + static_cast<std::size_t>(i) * binary_entry_bytes, 4);
    }
    return visited;
}

struct ll_buffers {
    std::vector<std::uint8_t> data, commands, results;
};

// Fills the request from the record; -22 for a record the op cannot use.
int fill(nand_dev* nd, nand_request* req, const std::uint8_t* r, ll_buffers* bufs,
         std::uint64_t user) {
    nand_bdev* b = nand_bdev_of(nd);
    const auto op = le_get<std::uint32_t>(r, 64);
    const auto kind = le_get<std::uint32_t>(r, 72);
    const auto offset = le_get<std::uint64_t>(r, 84);
    const auto block = le_get<std::uint16_t>(r, 92);
    const auto length = le_get<std::uint32_t>(r, 104);
    req->op = static_cast<std::int32_t>(op);
    switch (op) {
        case NAND_OP_ERASE:
            req->params.erase.erase_block = block;
            req->params.erase.result = req->inline_buf;
            std::memset(req->inline_buf, 0, 60);
            break;
        case NAND_OP_APPEND: {
            append_point* ap = b ? b->default_ap : nullptr;
            if (!ap || !ap->geometry.payload_size) return -EINVAL;
            req->params.append.ap = ap;
            req->params.append.length = length;
            req->params.append.packet_count = length / ap->geometry.payload_size;
            break;
        }
        case NAND_OP_READ:
            req->params.read.erase_block = block;
            req->params.read.offset = offset;
            req->params.read.length = length;
            req->params.read.media_bytes = length;
            req->params.read.result = nullptr;
            break;
        case NAND_OP_PAGE_PROGRAM: {
            leb_page_addr at;
            leb_offset_to_page(nd, leb_addr{offset, block}, &at);
            req->params.program.erase_block = block;
            req->params.program.page = static_cast<std::uint16_t>(at.page);
            req->params.program.length = length;
            break;
        }
        case NAND_OP_BINARY_COMMAND: {
            const auto count = le_get<std::uint32_t>(r, 108);
            const auto first = le_get<std::int32_t>(r, 112);
            const auto results = le_get<std::uint32_t>(r, 128);
            const std::uint64_t at = le_get<std::uint64_t>(r, 120);
            if (at == 0 || count > ll_max_binary_commands ||
                (first != -1 && (first < 0 || static_cast<std::uint32_t>(first) > count)))
                return -EINVAL;
            if (results != 0 && le_get<std::uint64_t>(r, 132) == 0) return -EINVAL;
            if (results > ll_max_binary_commands) return -EINVAL;
            bufs->commands.resize(static_cast<std::size_t>(count) * binary_entry_bytes);
            if (control_copy_from_user(bufs->commands.data(), at, bufs->commands.size()) != 0)
                return -EFAULT;
            const long slots = tag_chain_length(bufs->commands.data(), count, first);
            if (slots < 0) return -EINVAL;
            req->params.binary.command_count = count;
            req->params.binary.commands = bufs->commands.data();
            req->issue.bin_first = first;
            req->issue.bin_expected = static_cast<std::uint32_t>(slots);
            if (results) {
                bufs->results.assign(static_cast<std::size_t>(results) * 4, 0);
                if (kqvo_sgl_map_buffer(&req->sgl, bufs->results.data(),
                                        static_cast<std::uint32_t>(bufs->results.size())) != 0)
                    return -ENOMEM;
            }
            break;
        }
        case NAND_OP_SAMPLE_PADS: req->params.sample.erase_block = block; break;
        default: break;  // the op alone
    }
    req->data_kind = static_cast<std::int32_t>(kind);
    const bool carries_data = op == NAND_OP_APPEND ||
                              (op == NAND_OP_PAGE_PROGRAM && kind != NAND_DATA_FILL) ||
                              (op == NAND_OP_READ && kind != NAND_DATA_CHECK_READ);
    if (carries_data) {
        bufs->data.assign(length, 0);
        if (op != NAND_OP_READ &&
            control_copy_from_user(bufs->data.data(), user + ll_record_bytes, length) != 0) {
            ctrl_print(ctrl_error, "%s: failed to copy in buffer\n", "veltra_do_ll_request");
            return -EFAULT;
        }
        if (int rc = kqvo_sgl_map_buffer(&req->sgl, bufs->data.data(), length); rc != 0) {
            ctrl_print(ctrl_error, "%s Unable to map memory for request: %d (bytes: %d)\n",
                       nd->name, rc, static_cast<int>(length));
            return rc;
        }
    } else if (op == NAND_OP_READ) {
        if (int rc = kqvo_sgl_map_buffer(&req->sgl, req->inline_buf, 8); rc != 0) return rc;
    }
    return 0;
}

// The record's checks before anything is allocated: 0 or -22.
int check(nand_dev* nd, const std::uint8_t* r) {
    nand_bdev* b = nand_bdev_of(nd);
    const auto channel = le_get<std::int32_t>(r, 60);
    const auto op = le_get<std::uint32_t>(r, 64);
    const auto kind = le_get<std::uint32_t>(r, 72);
    if (channel > 0) {
        ctrl_print(ctrl_error, "%s Channel number %d too high (max %d)\n", nd->name, channel, 0);
        return -EINVAL;
    }
    if (op < 1 || op >= NAND_OP_COUNT) {
        ctrl_print(ctrl_error, "%s: Invalid request type %d\n", nd->name, static_cast<int>(op));
        return -EINVAL;
    }
    if (kind < 1 || kind >= NAND_DATA_COUNT) {
        ctrl_print(ctrl_error, "%s Invalid request op %d\n", nd->name, static_cast<int>(kind));
        return -EINVAL;
    }
    const auto block = le_get<std::uint16_t>(r, 92);
    if (op == NAND_OP_ERASE || op == NAND_OP_READ || op == NAND_OP_PAGE_PROGRAM ||
        op == NAND_OP_SAMPLE_PADS)
        if (!b || block >= b->leb_count) return -EINVAL;
    if (op == NAND_OP_READ || op == NAND_OP_PAGE_PROGRAM) {
        const std::uint64_t capacity = leb_capacity_cached(nd, block);
        const auto offset = le_get<std::uint64_t>(r, 84);
        const auto length = le_get<std::uint32_t>(r, 104);
        if (offset >= capacity || length > capacity - offset) return -EINVAL;
    }
    return 0;
}

}  // namespace

namespace {

int run(card_control* card, std::uint8_t* r, std::uint64_t user) {
    nand_dev* nd = &card->pd->nand;
    const auto op = le_get<std::uint32_t>(r, 64);
    veltra_ioctx* ctx = nand_request_alloc(nd, NAND_ALLOC_MAY_SLEEP);
    if (!ctx) {
        ctrl_print(ctrl_error, "%s Could not get request\n", nd->name);
        return -ENOMEM;
    }
    nand_request* req = ctx->req;
    ll_buffers bufs;
    if (int rc = fill(nd, req, r, &bufs, user); rc != 0) {
        nand_request_free(req);
        return rc;
    }
    const auto flush = le_get<std::uint32_t>(r, 68);
    if (flush == 1)
        req->flags |= NAND_REQ_FLUSH_UNLESS_POWERCUT | NAND_REQ_FLUSH_WAIT;
    else if (flush != 0)
        req->flags |= NAND_REQ_FLUSH_ALWAYS | NAND_REQ_FLUSH_WAIT;
    const std::uint8_t options = r[100];
    for (const option_flag& o : option_flags)
        if (options & o.option) req->flags |= o.flag;
    if (const auto column = le_get<std::int32_t>(r, 76); column != -1) {
        for (std::int32_t& pad : req->issue.subst_pad) pad = column;
        req->flags |= NAND_REQ_NO_PARITY | NAND_REQ_PARITY_IN_USE;
    }
    int result = nand_request_submit_wait(ctx);
    std::uint8_t mask[60] = {};
    if (op == NAND_OP_ERASE) std::memcpy(mask, req->inline_buf, sizeof mask);
    nand_request_free(req);
    if (result == -KQVO_EERASED_PAGE && !(options & 0x10)) result = 0;
    if (result != 0 && control_copy_to_user(user, mask, sizeof mask) != 0) {
        ctrl_print(ctrl_error, "%s: failed to copy out failure mask\n", nd->name);
        return -EFAULT;
    }
    if (options & 0x1) {
        // The pipeline keeps no per-pad status of a request: the arrays
        // come back zeroed.
        std::memset(r + 152, 0, status_buffer_bytes);
        if (control_copy_to_user(user, r, ll_record_bytes) != 0) return -EFAULT;
    }
    const bool data_out = op == NAND_OP_READ && !bufs.data.empty();
    if ((data_out &&
         control_copy_to_user(user + ll_record_bytes, bufs.data.data(), bufs.data.size()) != 0) ||
        (!bufs.results.empty() &&
         control_copy_to_user(le_get<std::uint64_t>(r, 132), bufs.results.data(),
                              bufs.results.size()) != 0)) {
        ctrl_print(ctrl_error, "%s: failed to copy out data\n", nd->name);
        return -EFAULT;
    }
    return result;
}

}  // namespace

int veltra_do_ll_request(card_control* card, std::uint64_t user) {
    auto r = std::make_unique<std::uint8_t[]>(ll_record_bytes);
    if (control_copy_from_user(r.get(), user, ll_record_bytes) != 0) return -EFAULT;
    if (int rc = check(&card->pd->nand, r.get()); rc != 0) return rc;
    const bool writes = writes_media(le_get<std::uint32_t>(r.get(), 64));
    if (writes)
        if (int rc = slot_take(card); rc != 0) return rc;
    const int result = run(card, r.get(), user);
    if (writes) slot_drop(card);
    return result;
}

int ll_begin(card_control* card, std::uint64_t user) {
    if (int rc = channel_in(card, user); rc != 0) return rc;
    nand_bdev* b = nand_bdev_of(&card->pd->nand);
    if (!b) return -EINVAL;
    kqvo_spin_guard lock(b->state_lock);
    if (b->client_kind != 0) return -EBUSY;
    ++b->ll_users;
    return 0;
}

int ll_end(card_control* card, std::uint64_t user) {
    if (int rc = channel_in(card, user); rc != 0) return rc;
    nand_bdev* b = nand_bdev_of(&card->pd->nand);
    if (!b) return -EINVAL;
    kqvo_spin_guard lock(b->state_lock);
    if (b->ll_users > 0) --b->ll_users;
    return 0;
}

}  // namespace qvo::driver
