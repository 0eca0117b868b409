#include "driver/bdev/ctrl_cmd_requests.h"

#include <cstring>
#include <initializer_list>

#include "driver/bdev/nand_builders.h"
#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t window = 0x8000;
constexpr std::uint32_t tag_placeholder = 0xFFFFFFFF;
constexpr std::uint32_t kick_code = 0x1A;  // code 10 with its report bit
constexpr std::uint64_t binary_flags = 0x480;

struct entry {
    std::uint32_t value;
    std::uint32_t address;
    bool byte_wise;
};

std::uint32_t command_register(unsigned bank) {
    return window + bank_command_register + 32 * bank;
}

// Lays the entries out in the request and names its tag slot.
void fill(nand_request* req, std::initializer_list<entry> entries, int tag_slot) {
    std::uint8_t* out = req->scratch;
    std::memset(out, 0, sizeof req->scratch);
    std::uint32_t n = 0;
    for (const entry& e : entries) {
        std::memcpy(out + n * binary_entry_bytes, &e.value, 4);
        std::memcpy(out + n * binary_entry_bytes + 4, &e.address, 4);
        out[n * binary_entry_bytes + 8] = e.byte_wise ? 1 : 0;
        ++n;
    }
    req->op = NAND_OP_BINARY_COMMAND;
    req->params.binary.command_count = n;
    req->params.binary.commands = out;
    req->issue.bin_first = tag_slot;
    req->issue.bin_expected = 1;
    req->flags |= binary_flags;
}

nand_request* take(nand_dev* nd) {
    veltra_ioctx* ctx = nand_request_alloc(nd, NAND_ALLOC_MAY_SLEEP);
    if (!ctx) {
        ctrl_print(ctrl_info, "%s: Unable to allocate ioctx.\n", nd->name);
        return nullptr;
    }
    return ctx->req;
}

entry kick(unsigned bank) {
    return {bank << 28 | kick_code, window + bank_doorbell, false};
}

}  // namespace

nand_request* ctrl_cmd10_request(nand_dev* nd, std::uint32_t value) {
    nand_request* req = take(nd);
    if (!req) return nullptr;
    const std::uint32_t reg = command_register(0);
    fill(req, {{10, reg, true}, {value, reg, true}, {tag_placeholder, reg, true}, kick(0)}, 2);
    return req;
}

nand_request* ctrl_cmd11_request(nand_dev* nd, unsigned bank, void* buffer, std::uint32_t length) {
    nand_request* req = take(nd);
    if (!req) return nullptr;
    const std::uint32_t reg = command_register(bank);
    fill(req, {{11, reg, true}, {tag_placeholder, reg, true}, kick(bank)}, 1);
    if (buffer && kqvo_sgl_map_buffer(&req->sgl, buffer, length) != 0) {
        nand_request_free(req);
        return nullptr;
    }
    return req;
}

nand_request* ctrl_bad_pad_mask_request(nand_dev* nd, std::uint32_t mask, unsigned bank) {
    nand_request* req = take(nd);
    if (!req) return nullptr;
    const std::uint32_t reg = command_register(bank);
    fill(req, {{25, reg, true}, {mask, reg, true}, {tag_placeholder, reg, true}, kick(bank)}, 2);
    return req;
}

void ctrl_throttle_request_fill(nand_request* req, nand_dev*, std::uint32_t level_b,
                                std::uint32_t level_a, std::uint32_t level_c) {
    const std::uint32_t reg = command_register(0);
    fill(req,
         {{5, reg, true},
          {level_b, reg, true},
          {level_a, reg, true},
          {level_c, reg, true},
          {tag_placeholder, reg, true},
          kick(0)},
         4);
}

}  // namespace qvo::driver
