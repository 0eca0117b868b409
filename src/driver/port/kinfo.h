// The information tree: a process-wide tree of named nodes under the root
// "veltra": directories (kind 1), 32-bit and other inline values (kinds 2 to
// 4), binary values (5), text files printed on each read (6) and sequence
// text files (7). User space reads and writes it through the control
// request of kinfo_access, by a "."-joined path.
//
// Access record (280 bytes, then the data area): path char[256]; size u32
// (0 asks for the node's size); kind u32; access u32 (0x80 write, 0x100
// read); root u32 (0 tree root, 1 the card's directory, 2 the driver root);
// value u64.
//
// Thread safety: one mutex serialises every link, unlink, walk and access;
// print and access functions run with it held and must not change the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace qvo::driver {

enum kinfo_kind : std::uint32_t {
    kinfo_dir = 1,
    kinfo_u32 = 3,
    kinfo_binary = 5,
    kinfo_text = 6,
    kinfo_sequence = 7,
};

inline constexpr std::uint32_t kinfo_write_code = 128;
inline constexpr std::uint32_t kinfo_read_code = 256;
inline constexpr std::size_t kinfo_name_max = 64;

// Text being printed by a node's print function.
struct kinfo_buffer {
    char* base = nullptr;   // null in the counting pass
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    std::uint64_t wanted = 0;
    bool full = false;
};

struct kinfo_value {
    std::uint32_t kind;
    std::uint64_t length;
    void* data;
};

struct kinfo_node;
using kinfo_print_fn = int (*)(void* user, std::uint32_t code, kinfo_buffer* out);
// Write: (user, 128, nullptr, value); read: (user, 256, value, nullptr).
using kinfo_access_fn = int (*)(void* user, std::uint32_t code, kinfo_value* read, const kinfo_value* write);

struct kinfo_node {
    kinfo_node* parent = nullptr;
    void* user = nullptr;
    std::uint32_t kind = 0;
    std::uint64_t size = 0;
    std::uint32_t mode = 0444;
    std::list<kinfo_node*> children;
    kinfo_print_fn print = nullptr;
    kinfo_access_fn access = nullptr;
    char name[kinfo_name_max + 1] = {};
};

struct kinfo_request {
    char path[256];
    std::uint32_t size;
    std::uint32_t kind;
    std::uint32_t access;
    std::uint32_t root;
    std::uint64_t value;
};
static_assert(sizeof(kinfo_request) == 280);

int kinfo_start();
// Starts the tree and the driver root "kbl4" with its "version" node.
int kinfo_init();
void kinfo_fini();
kinfo_node* kinfo_root();
kinfo_node* kinfo_driver_root();

kinfo_node* kinfo_node_alloc(std::uint32_t kind, const char* name);
// REQUIRES: the tree mutex held (kinfo_lock). 0 or -17.
int kinfo_node_link(kinfo_node* parent, kinfo_node* node);
int kinfo_create_dir(kinfo_node* parent, const char* name, kinfo_node** out);
int kinfo_create_file(kinfo_node* parent, const char* name, kinfo_print_fn print, void* user);
// A 32-bit value node over `field` (mode 0444, or 0666 with an access function).
int kinfo_create_u32(kinfo_node* parent, const char* name, std::uint32_t* field, kinfo_access_fn access = nullptr,
                     std::uint32_t mode = 0444);
// A value node of any kind: `user` is the storage, or the access
// function's argument when there is one.
int kinfo_create_value(kinfo_node* parent, const char* name, std::uint32_t kind, std::uint64_t size,
                       std::uint32_t mode, void* user, kinfo_access_fn access);
void kinfo_destroy_node(kinfo_node** slot);

int kinfo_printf(kinfo_buffer* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The node at the dotted `path` below `start`, or none; takes the tree mutex,
// so another thread may be adding nodes meanwhile.
kinfo_node* kinfo_find(kinfo_node* start, const char* path);

// The access request. `card_root` is the requesting card's directory (may
// be null); `user_data` the caller's address of the data area. 0 or a
// negative errno; the record is copied back on 0.
int kinfo_access(kinfo_node* card_root, std::uint64_t user_record);

}  // namespace qvo::driver
