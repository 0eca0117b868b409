#include "driver/ftl/lrbtree_node.h"

namespace qvo::driver {

const lrbtree_node_params& lrb_params(const lrbtree_shard* t, const mblk* b) {
    return lrb_level(b) == 0 ? t->leaf : t->index;
}

lrb_run lrb_decode_run(std::uint32_t key_width, const std::uint8_t* e) {
    lrb_run run{};
    std::uint8_t mix;
    if (key_width == 24) {
        run.key = static_cast<std::uint64_t>(lrb_get16(e)) | static_cast<std::uint64_t>(e[2]) << 16;
        mix = e[3];
        run.address = lrb_get32(e + 4);
    } else {
        run.key = lrb_get32(e);
        mix = e[4];
        run.address = lrb_get32(e + 5);
    }
    run.length = (mix & 0x3Fu) + 1;
    run.address |= static_cast<std::uint64_t>(mix >> 6) << 32;
    return run;
}

void lrb_encode_run(std::uint32_t key_width, std::uint8_t* e, const lrb_run& run) {
    const auto mix =
        static_cast<std::uint8_t>(((run.length - 1) & 0x3Fu) | ((run.address >> 32) & 3u) << 6);
    if (key_width == 24) {
        lrb_put16(e, static_cast<std::uint16_t>(run.key));
        e[2] = static_cast<std::uint8_t>(run.key >> 16);
        e[3] = mix;
        lrb_put32(e + 4, static_cast<std::uint32_t>(run.address));
    } else {
        lrb_put32(e, static_cast<std::uint32_t>(run.key));
        e[4] = mix;
        lrb_put32(e + 5, static_cast<std::uint32_t>(run.address));
    }
}

std::uint64_t lrb_first_key(const lrbtree_shard* t, mblk* b) {
    if (lrb_count(b) == 0) return 0;
    if (lrb_level(b) == 0) return lrb_get_run(t, b, 0).key;
    return lrb_get_index(t, b, 0).key;
}

void lrb_node_init(const lrbtree_shard* t, mblk* b, std::uint32_t level) {
    const lrbtree_node_params& p = lrb_params_of_level(t, level);
    std::memset(b->data, 0, LRB_NODE_HEADER);
    b->data[0] = LRB_KIND_NODE;
    b->data[1] = static_cast<std::uint8_t>(level == 0 ? t->leaf_type : t->index_type);
    b->data[2] = static_cast<std::uint8_t>(level & 0x0F);
    lrb_set_count(b, 0);
    lrb_set_ring(b, p.capacity / 2);
    lrb_put64(b->data + 8, t->key_base & ((1ull << 56) - 1));
    if (level == 0) b->flags.fetch_or(MBLK_FLAG_LEAF);
    mblk_mark_changed(b);
}

namespace {

std::uint8_t* slot_at(const lrbtree_node_params& p, mblk* b, std::uint32_t slot) {
    return b->data + LRB_NODE_HEADER + (slot % p.capacity) * p.entry_size;
}

void count_entries(lrbtree_shard* t, mblk* b, std::int64_t n) {
    lrb_header_add(t, lrb_level(b) == 0 ? LRBH_LEAF_ENTRIES : LRBH_INDEX_ENTRIES, n);
}

}  // namespace

void lrb_open(lrbtree_shard* t, mblk* b, std::uint32_t p, std::uint32_t n) {
    const lrbtree_node_params& par = lrb_params(t, b);
    const std::uint32_t count = lrb_count(b);
    const std::uint32_t cap = par.capacity;
    const std::uint32_t start = lrb_ring(b);
    if (count == 0) {
        lrb_set_ring(b, (cap - n) / 2);
    } else if (p < count / 2) {
        const std::uint32_t new_start = (start + cap - n) % cap;
        for (std::uint32_t j = 0; j < p; ++j)
            std::memmove(slot_at(par, b, new_start + j), slot_at(par, b, start + j),
                         par.entry_size);
        lrb_set_ring(b, new_start);
    } else {
        for (std::uint32_t j = count; j-- > p;)
            std::memmove(slot_at(par, b, start + j + n), slot_at(par, b, start + j),
                         par.entry_size);
    }
    lrb_set_count(b, count + n);
    count_entries(t, b, n);
    mblk_mark_changed(b);
}

void lrb_close(lrbtree_shard* t, mblk* b, std::uint32_t p, std::uint32_t n) {
    const lrbtree_node_params& par = lrb_params(t, b);
    const std::uint32_t count = lrb_count(b);
    const std::uint32_t start = lrb_ring(b);
    if (p < count - p - n) {
        for (std::uint32_t j = p; j-- > 0;)
            std::memmove(slot_at(par, b, start + j + n), slot_at(par, b, start + j),
                         par.entry_size);
        lrb_set_ring(b, (start + n) % par.capacity);
    } else {
        for (std::uint32_t j = p + n; j < count; ++j)
            std::memmove(slot_at(par, b, start + j - n), slot_at(par, b, start + j),
                         par.entry_size);
    }
    lrb_set_count(b, count - n);
    count_entries(t, b, -static_cast<std::int64_t>(n));
    mblk_mark_changed(b);
}

void lrb_copy_out(const lrbtree_shard* t, mblk* b, std::uint8_t* out) {
    const lrbtree_node_params& par = lrb_params(t, b);
    const std::uint32_t count = lrb_count(b);
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(out + i * par.entry_size, lrb_entry(par, b, i), par.entry_size);
}

void lrb_fill(const lrbtree_shard* t, mblk* b, const std::uint8_t* in, std::uint32_t n) {
    const lrbtree_node_params& par = lrb_params(t, b);
    lrb_set_ring(b, (par.capacity - n) / 2);
    lrb_set_count(b, n);
    for (std::uint32_t i = 0; i < n; ++i)
        std::memcpy(lrb_entry(par, b, i), in + i * par.entry_size, par.entry_size);
    mblk_mark_changed(b);
}

std::uint64_t lrb_header_read(const std::uint8_t* header, std::uint32_t offset) {
    return lrb_get64(header + offset);
}

void lrb_header_write(std::uint8_t* header, std::uint32_t offset, std::uint64_t value) {
    lrb_put64(header + offset, value);
}

void lrb_header_add(lrbtree_shard* t, std::uint32_t offset, std::int64_t delta) {
    if (!t->header_data) return;
    lrb_put64(t->header_data + offset,
              lrb_get64(t->header_data + offset) + static_cast<std::uint64_t>(delta));
    mblk_mark_changed(t->header);
}

}  // namespace qvo::driver
