// Forward-map node blocks (4096 bytes, little-endian):
//   0 kind (0 node, 6 tree header)   1 type (1/3 leaf, 4 index)
//   2 bits 0-3 level (0 leaf), bit 4 root flag     4 u16 entry count
//   6 u16 ring start (slot of entry 0)   8 u64 key base (low 56 bits)
//   32.. entry slots; entry i lives in slot (ring start + i) mod capacity.
// Leaf entry, 24-bit keys (8 bytes): u16 key 0-15, u8 key 16-23, u8 (length-1
// in bits 0-5, address bits 32-33 in 6-7), u32 address 0-31. 32-bit keys (9
// bytes): u32 key, the same u8, u32 address. Index entry (12 bytes): u32 key,
// u64 child: the child's block record in memory, (id << 1) | 1 when saved.
//
// Thread safety: none; callers hold the shard lock as lrbtree.h says.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver/ftl/lrbtree.h"
#include "driver/ftl/mblk_table.h"
#include "driver/port/kqvo_le.h"

namespace qvo::driver {

inline constexpr std::uint8_t LRB_KIND_NODE = 0;
inline constexpr std::uint8_t LRB_KIND_HEADER = 6;
inline constexpr std::uint8_t LRB_TYPE_LEAF24 = 1;
inline constexpr std::uint8_t LRB_TYPE_LEAF32 = 3;
inline constexpr std::uint8_t LRB_TYPE_INDEX = 4;
inline constexpr std::uint32_t LRB_NODE_HEADER = 32;
inline constexpr std::uint8_t LRB_ROOT_FLAG = 0x10;

struct lrb_run {
    std::uint64_t key;
    std::uint32_t length;
    std::uint64_t address;
    std::uint64_t end() const { return key + length; }
};

struct lrb_index_entry {
    std::uint32_t key;
    std::uint64_t child;
};

// Little-endian fields, through the driver's one record access.
inline std::uint16_t lrb_get16(const std::uint8_t* p) {
    return le_get<std::uint16_t>(p, 0);
}
inline void lrb_put16(std::uint8_t* p, std::uint16_t v) {
    le_put(p, 0, v);
}
inline std::uint32_t lrb_get32(const std::uint8_t* p) {
    return le_get<std::uint32_t>(p, 0);
}
inline void lrb_put32(std::uint8_t* p, std::uint32_t v) {
    le_put(p, 0, v);
}
inline std::uint64_t lrb_get64(const std::uint8_t* p) {
    return le_get<std::uint64_t>(p, 0);
}
inline void lrb_put64(std::uint8_t* p, std::uint64_t v) {
    le_put(p, 0, v);
}

// Node header fields.
inline std::uint32_t lrb_level(const mblk* b) {
    return b->data[2] & 0x0F;
}
inline bool lrb_is_root(const mblk* b) {
    return (b->data[2] & LRB_ROOT_FLAG) != 0;
}
inline void lrb_set_root(mblk* b, bool root) {
    b->data[2] = static_cast<std::uint8_t>(root ? (b->data[2] | LRB_ROOT_FLAG)
                                                : (b->data[2] & ~LRB_ROOT_FLAG));
}
inline std::uint32_t lrb_count(const mblk* b) {
    return lrb_get16(b->data + 4);
}
inline void lrb_set_count(mblk* b, std::uint32_t n) {
    lrb_put16(b->data + 4, static_cast<std::uint16_t>(n));
}
inline std::uint32_t lrb_ring(const mblk* b) {
    return lrb_get16(b->data + 6);
}
inline void lrb_set_ring(mblk* b, std::uint32_t s) {
    lrb_put16(b->data + 6, static_cast<std::uint16_t>(s));
}
inline std::uint64_t lrb_key_base(const mblk* b) {
    return lrb_get64(b->data + 8) & ((1ull << 56) - 1);
}

const lrbtree_node_params& lrb_params(const lrbtree_shard* t, const mblk* b);
inline const lrbtree_node_params& lrb_params_of_level(const lrbtree_shard* t, std::uint32_t level) {
    return level == 0 ? t->leaf : t->index;
}

// Byte address of entry i of a node.
inline std::uint8_t* lrb_entry(const lrbtree_node_params& p, mblk* b, std::uint32_t i) {
    const std::uint32_t slot = (lrb_ring(b) + i) % p.capacity;
    return b->data + LRB_NODE_HEADER + slot * p.entry_size;
}

lrb_run lrb_decode_run(std::uint32_t key_width, const std::uint8_t* e);
void lrb_encode_run(std::uint32_t key_width, std::uint8_t* e, const lrb_run& run);
inline lrb_run lrb_get_run(const lrbtree_shard* t, mblk* b, std::uint32_t i) {
    return lrb_decode_run(t->key_width, lrb_entry(t->leaf, b, i));
}
inline void lrb_put_run(const lrbtree_shard* t, mblk* b, std::uint32_t i, const lrb_run& run) {
    lrb_encode_run(t->key_width, lrb_entry(t->leaf, b, i), run);
}
inline lrb_index_entry lrb_get_index(const lrbtree_shard* t, mblk* b, std::uint32_t i) {
    const std::uint8_t* e = lrb_entry(t->index, b, i);
    return {lrb_get32(e), lrb_get64(e + 4)};
}
inline void lrb_put_index(const lrbtree_shard* t, mblk* b, std::uint32_t i,
                          const lrb_index_entry& x) {
    std::uint8_t* e = lrb_entry(t->index, b, i);
    lrb_put32(e, x.key);
    lrb_put64(e + 4, x.child);
}
inline mblk* lrb_child(const lrbtree_shard* t, mblk* b, std::uint32_t i) {
    return reinterpret_cast<mblk*>(static_cast<std::uintptr_t>(lrb_get_index(t, b, i).child));
}
inline std::uint64_t lrb_child_ref(const mblk* child) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(child));
}
// First key of a node (entry 0); 0 for an empty node.
std::uint64_t lrb_first_key(const lrbtree_shard* t, mblk* b);

// Writes a fresh node header: kind 0, type by level, count 0, ring start
// capacity / 2, the shard's key base.
void lrb_node_init(const lrbtree_shard* t, mblk* b, std::uint32_t level);

// Opens n slots at entry position p (moving the shorter side) or closes n
// entries at p; both keep the header's entry counters.
void lrb_open(lrbtree_shard* t, mblk* b, std::uint32_t p, std::uint32_t n);
void lrb_close(lrbtree_shard* t, mblk* b, std::uint32_t p, std::uint32_t n);
// Copies all entries out (in order) / replaces all entries (centred ring);
// counters untouched.
void lrb_copy_out(const lrbtree_shard* t, mblk* b, std::uint8_t* out);
void lrb_fill(const lrbtree_shard* t, mblk* b, const std::uint8_t* in, std::uint32_t n);

// Header block counters.
void lrb_header_add(lrbtree_shard* t, std::uint32_t offset, std::int64_t delta);
std::uint64_t lrb_header_read(const std::uint8_t* header, std::uint32_t offset);
void lrb_header_write(std::uint8_t* header, std::uint32_t offset, std::uint64_t value);

}  // namespace qvo::driver
