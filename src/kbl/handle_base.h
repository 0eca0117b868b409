// The base of every library object: its kind, typed attribute caches, and the
// remembered outcome of each attribute group's load.
//
// An attribute belongs to one load group of its kind; the first access to any
// attribute of a group loads the whole group through the kind's loader, which
// stores the group's code. Later accesses are cache lookups and re-report that
// code until clear_cache.
//
// Thread safety: none; one handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "kbl/attribute_table.h"
#include "kbl/kbl.h"

namespace kbl {

enum class object_kind : std::uint32_t {
    adapter = 0,
    bytecode = 1,
    bytecode_optrom = 2,
    csr_adapter = 3,
    csr_nmx = 4,
    csr_nand_module = 5,
    host = 6,
    nmx = 7,
    nmx_attach = 8,
    nmx_detach = 9,
    nmx_format = 10,
    nmx_ioctl_lock = 11,
    nmx_mel = 12,
    nmx_sure_erase = 13,
    nmx_update = 14,
    nand_module = 15,
    vsu = 16,
    vsu_factory = 17,
};

class handle_base {
public:
    handle_base();
    handle_base(const handle_base&) = delete;
    handle_base& operator=(const handle_base&) = delete;
    virtual ~handle_base();

    // True while `h` is a handle this library made and has not destroyed:
    // the exports answer "Invalid handle." for anything else instead of
    // following a stale or foreign pointer. Safe from any thread.
    static bool is_live(const handle_base* h);

    virtual object_kind kind() const = 0;
    virtual const char* type_name() const = 0;

    // Kinds without a device answer 20.
    virtual std::uint64_t open(qvo_error* error);
    virtual std::uint64_t close(qvo_error* error);
    virtual bool is_open(qvo_error* error);

    // Typed setters; the base answers 5 "Attribute %u is not settable for object %s.".
    virtual std::uint64_t set_u8(std::uint32_t attribute, std::uint8_t value, qvo_error* error);
    virtual std::uint64_t set_u32(std::uint32_t attribute, std::uint32_t value, qvo_error* error);
    virtual std::uint64_t set_time(std::uint32_t attribute, std::uint64_t value, qvo_error* error);
    virtual std::uint64_t set_u64(std::uint32_t attribute, std::uint64_t value, qvo_error* error);
    virtual std::uint64_t set_string(std::uint32_t attribute, const char* value, qvo_error* error);

    // Loads one group into the caches and stores its code.
    virtual std::uint64_t load_attribute_group(std::uint16_t group, qvo_error* error) = 0;
    // The attribute's group is loaded (once) and its code re-reported.
    virtual std::uint64_t ensure_attribute(std::uint32_t attribute, qvo_error* error);
    // 0 when the cache of the attribute's type holds it, else 17.
    virtual std::uint64_t lookup_cached(std::uint32_t attribute, qvo_error* error);
    // The attribute's group, or 20 when the kind does not offer it.
    virtual std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group, qvo_error* error) = 0;

    void set_internal_access(bool on) { internal_access_ = on; }
    bool internal_access() const { return internal_access_; }

    // Typed stores, inserting or overwriting one entry.
    void set_u8_flag(std::uint32_t attribute, std::uint8_t value) { u8_[attribute] = value; }
    void set_u16_value(std::uint32_t attribute, std::uint16_t value) { u16_[attribute] = value; }
    void set_u32_value(std::uint32_t attribute, std::uint32_t value) { u32_[attribute] = value; }
    void set_time_value(std::uint32_t attribute, std::uint64_t value) { time_[attribute] = value; }
    void set_u64_value(std::uint32_t attribute, std::uint64_t value) { u64_[attribute] = value; }
    void set_float_value(std::uint32_t attribute, float value) { float_[attribute] = value; }
    // Stores a text into the attribute's buffer. The first store fixes the
    // buffer's capacity (including the NUL); longer texts are cut to fit.
    char* cache_string(std::uint32_t attribute, const char* text, std::uint32_t capacity);

    // Typed reads: true and the value when cached, else false and `out` untouched.
    bool cached_u8(std::uint32_t attribute, std::uint8_t* out) const;
    bool cached_u16(std::uint32_t attribute, std::uint16_t* out) const;
    bool cached_u32(std::uint32_t attribute, std::uint32_t* out) const;
    bool cached_timestamp(std::uint32_t attribute, std::uint64_t* out) const;
    bool cached_u64(std::uint32_t attribute, std::uint64_t* out) const;
    bool cached_float(std::uint32_t attribute, float* out) const;
    // The cached buffer itself (valid while the handle lives), or null.
    const char* cached_string(std::uint32_t attribute) const;

    // Group status: 0 when `success`, else the code of the current errno.
    std::uint64_t set_group_status(std::uint16_t group, bool success, qvo_error* error);
    // Stores `code` as the group's status, filling the record when nonzero.
    std::uint64_t record_group_code(std::uint16_t group, std::uint64_t code, qvo_error* error);
    // Re-reports a group's stored code (0 for a group never stored).
    std::uint64_t report_group_status(std::uint16_t group, qvo_error* error);
    bool group_loaded(std::uint16_t group) const { return groups_.count(group) != 0; }
    void forget_group(std::uint16_t group) { groups_.erase(group); }

    // Makes sure one attribute is present, for code that needs its value:
    // 0, the group lookup's code, or 12 "Missing %s required to perform function. %s.".
    std::uint64_t load_attribute(std::uint32_t attribute, qvo_error* error);

protected:
    // True when the cache of `type` holds the attribute.
    bool holds(attribute_type type, std::uint32_t attribute) const;
    // Drops every cached value and group status; text buffers stay, emptied.
    void drop_caches();
    // Removes one cached value of any type.
    void forget_value(std::uint32_t attribute);

private:
    struct text_entry {
        std::uint32_t capacity;
        std::vector<char> buffer;
    };
    std::map<std::uint32_t, std::uint8_t> u8_;
    std::map<std::uint32_t, std::uint16_t> u16_;
    std::map<std::uint32_t, std::uint32_t> u32_;
    std::map<std::uint32_t, std::uint64_t> time_;
    std::map<std::uint32_t, std::uint64_t> u64_;
    std::map<std::uint32_t, float> float_;
    std::map<std::uint32_t, text_entry> strings_;
    std::map<std::uint16_t, std::uint64_t> groups_;
    bool internal_access_ = false;
};

// Kinds whose caches a client may drop with kbl_clear_cache.
class cachable_handle : public handle_base {
public:
    virtual void clear_cache() { drop_caches(); }
    // Empties one cached text in place; the entry stays.
    void invalidate_string(std::uint32_t attribute);
};

// Kinds with persistent paths (device and storage unit).
class access_handle {
public:
    virtual ~access_handle() = default;
    // This platform keeps no persistent path list: null and 0.
    virtual std::uint64_t persistent_paths(char*** paths, std::uint16_t* count, qvo_error* error);
};

// A kind's attribute-to-group table and per-group attribute lists, built on
// first use and freed by kbl_fini.
struct kind_tables {
    bool built = false;
    std::vector<std::uint16_t> group_of;               // attribute_count entries; 0 = not offered
    std::vector<std::vector<std::uint32_t>> lists;     // by group; entry 0 empty
};

// The group of `attribute` in `tables`, or 20 when not offered (output untouched).
std::uint64_t kind_attribute_group(const kind_tables& tables, std::uint32_t attribute, std::uint16_t* group,
                                   qvo_error* error);
// Builds tables from (group, attributes...) rows; false when memory runs out.
bool build_kind_tables(kind_tables& tables, const std::uint16_t* const* rows, std::size_t row_count);
void free_kind_tables(kind_tables& tables);
// A kind's first use: builds its tables once under one process-wide lock (two
// threads may meet a kind first at once) and registers `release` with
// kbl_fini, which lets the next use build them again. False when memory runs out.
bool init_kind_tables(kind_tables& tables, const std::uint16_t* const* rows, std::size_t row_count,
                      void (*release)());
// The release step for init_kind_tables: frees `tables` under the same lock.
void release_kind_tables(kind_tables& tables);

}  // namespace kbl
