// Typed caches, group status and the base behaviour of every handle.
#include "kbl/handle_base.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "kbl/error_table.h"
#include "kbl/library_state.h"

namespace kbl {
namespace {

std::mutex live_lock;
std::unordered_set<const handle_base*>& live_handles() {
    static auto* handles = new std::unordered_set<const handle_base*>;  // outlives static destructors
    return *handles;
}

}  // namespace

handle_base::handle_base() {
    std::lock_guard guard(live_lock);
    live_handles().insert(this);
}

handle_base::~handle_base() {
    std::lock_guard guard(live_lock);
    live_handles().erase(this);
}

bool handle_base::is_live(const handle_base* h) {
    if (!h) return false;
    std::lock_guard guard(live_lock);
    return live_handles().count(h) != 0;
}

std::uint64_t handle_base::open(qvo_error* error) { return set_error(err_no_interface, error); }
std::uint64_t handle_base::close(qvo_error* error) { return set_error(err_no_interface, error); }
bool handle_base::is_open(qvo_error* error) {
    set_error(err_no_interface, error);
    return false;
}

std::uint64_t handle_base::set_u8(std::uint32_t attribute, std::uint8_t, qvo_error* error) {
    return set_error_formatted(err_not_settable, error, attribute, type_name());
}
std::uint64_t handle_base::set_u32(std::uint32_t attribute, std::uint32_t, qvo_error* error) {
    return set_error_formatted(err_not_settable, error, attribute, type_name());
}
std::uint64_t handle_base::set_time(std::uint32_t attribute, std::uint64_t, qvo_error* error) {
    return set_error_formatted(err_not_settable, error, attribute, type_name());
}
std::uint64_t handle_base::set_u64(std::uint32_t attribute, std::uint64_t, qvo_error* error) {
    return set_error_formatted(err_not_settable, error, attribute, type_name());
}
std::uint64_t handle_base::set_string(std::uint32_t attribute, const char*, qvo_error* error) {
    return set_error_formatted(err_not_settable, error, attribute, type_name());
}

std::uint64_t handle_base::ensure_attribute(std::uint32_t attribute, qvo_error* error) {
    std::uint16_t group = 0;
    if (std::uint64_t code = attribute_group(attribute, &group, error)) return code;
    if (group_loaded(group)) return report_group_status(group, error);
    return load_attribute_group(group, error);
}

bool handle_base::holds(attribute_type type, std::uint32_t attribute) const {
    switch (type) {
    case attribute_type::u8: return u8_.count(attribute) != 0;
    case attribute_type::u16: return u16_.count(attribute) != 0;
    case attribute_type::u32: return u32_.count(attribute) != 0;
    case attribute_type::time: return time_.count(attribute) != 0;
    case attribute_type::u64: return u64_.count(attribute) != 0;
    case attribute_type::flt: return float_.count(attribute) != 0;
    case attribute_type::string: return strings_.count(attribute) != 0;
    case attribute_type::none: return false;
    }
    return false;
}

std::uint64_t handle_base::lookup_cached(std::uint32_t attribute, qvo_error* error) {
    if (holds(type_of(attribute), attribute)) return 0;
    return set_error_formatted(err_not_available, error, attribute_name(attribute));
}

char* handle_base::cache_string(std::uint32_t attribute, const char* text, std::uint32_t capacity) {
    auto it = strings_.find(attribute);
    if (it == strings_.end()) {
        if (capacity == 0) capacity = 1;
        it = strings_.emplace(attribute, text_entry{capacity, std::vector<char>(capacity, '\0')}).first;
    }
    auto& entry = it->second;
    std::fill(entry.buffer.begin(), entry.buffer.end(), '\0');
    if (text) {
        const std::size_t length = strnlen(text, entry.capacity - 1);
        std::memcpy(entry.buffer.data(), text, length);
    }
    return entry.buffer.data();
}

namespace {
template <typename Map, typename T>
bool read_cached(const Map& map, std::uint32_t attribute, T* out) {
    auto it = map.find(attribute);
    if (it == map.end()) return false;
    *out = it->second;
    return true;
}
}  // namespace

bool handle_base::cached_u8(std::uint32_t a, std::uint8_t* out) const { return read_cached(u8_, a, out); }
bool handle_base::cached_u16(std::uint32_t a, std::uint16_t* out) const { return read_cached(u16_, a, out); }
bool handle_base::cached_u32(std::uint32_t a, std::uint32_t* out) const { return read_cached(u32_, a, out); }
bool handle_base::cached_timestamp(std::uint32_t a, std::uint64_t* out) const { return read_cached(time_, a, out); }
bool handle_base::cached_u64(std::uint32_t a, std::uint64_t* out) const { return read_cached(u64_, a, out); }
bool handle_base::cached_float(std::uint32_t a, float* out) const { return read_cached(float_, a, out); }

const char* handle_base::cached_string(std::uint32_t attribute) const {
    auto it = strings_.find(attribute);
    return it == strings_.end() ? nullptr : it->second.buffer.data();
}

std::uint64_t handle_base::set_group_status(std::uint16_t group, bool success, qvo_error* error) {
    const std::uint64_t code = success ? 0 : error_from_errno(errno, error);
    groups_[group] = code;
    return code;
}

std::uint64_t handle_base::record_group_code(std::uint16_t group, std::uint64_t code, qvo_error* error) {
    if (code != 0) set_error(code, error);
    groups_[group] = code;
    return code;
}

std::uint64_t handle_base::report_group_status(std::uint16_t group, qvo_error* error) {
    auto it = groups_.find(group);
    const std::uint64_t code = it == groups_.end() ? 0 : it->second;
    return set_error(code, error);
}

std::uint64_t handle_base::load_attribute(std::uint32_t attribute, qvo_error* error) {
    std::uint16_t group = 0;
    if (std::uint64_t code = attribute_group(attribute, &group, error)) return code;
    // The record may be the caller's; work in a scratch one so its text can be
    // quoted in the bracketed reason.
    qvo_error scratch{};
    if (!group_loaded(group)) {
        if (load_attribute_group(group, &scratch) != 0) {
            if (!error) return err_missing;
            const std::string reason = "[ioctl failure: " + std::string(scratch.message) + "]";
            return set_error_formatted(err_missing, error, attribute_name(attribute),
                                       reason.substr(0, 1000).c_str());
        }
    }
    scratch = qvo_error{};
    if (lookup_cached(attribute, &scratch) == 0) return 0;
    if (!error) return err_missing;
    const std::string reason = "[" + std::string(scratch.message) + "]";
    return set_error_formatted(err_missing, error, attribute_name(attribute), reason.substr(0, 1000).c_str());
}

void handle_base::drop_caches() {
    for (auto& [attribute, entry] : strings_)
        if (!entry.buffer.empty()) entry.buffer[0] = '\0';
    u8_.clear();
    u16_.clear();
    u32_.clear();
    u64_.clear();
    time_.clear();
    float_.clear();
    groups_.clear();
}

void handle_base::forget_value(std::uint32_t attribute) {
    u8_.erase(attribute);
    u16_.erase(attribute);
    u32_.erase(attribute);
    u64_.erase(attribute);
    time_.erase(attribute);
    float_.erase(attribute);
    strings_.erase(attribute);
}

void cachable_handle::invalidate_string(std::uint32_t attribute) {
    const char* text = cached_string(attribute);
    if (text) const_cast<char*>(text)[0] = '\0';
}

std::uint64_t access_handle::persistent_paths(char*** paths, std::uint16_t* count, qvo_error*) {
    if (paths) *paths = nullptr;
    if (count) *count = 0;
    return 0;
}

std::uint64_t kind_attribute_group(const kind_tables& tables, std::uint32_t attribute, std::uint16_t* group,
                                   qvo_error* error) {
    if (!tables.built || attribute >= attribute_count || tables.group_of[attribute] == 0)
        return set_error(err_no_interface, error);
    *group = tables.group_of[attribute];
    return 0;
}

bool build_kind_tables(kind_tables& tables, const std::uint16_t* const* rows, std::size_t row_count) {
    try {
        tables.group_of.assign(attribute_count, 0);
        tables.lists.clear();
        for (std::size_t r = 0; r < row_count; ++r) {
            const std::uint16_t* row = rows[r];
            const std::uint16_t group = row[0];
            if (tables.lists.size() <= group) tables.lists.resize(group + 1u);
            for (const std::uint16_t* a = row + 1; *a != 0; ++a) {
                tables.group_of[*a] = group;
                tables.lists[group].push_back(*a);
            }
        }
    } catch (const std::bad_alloc&) {
        free_kind_tables(tables);
        return false;
    }
    tables.built = true;
    return true;
}

void free_kind_tables(kind_tables& tables) {
    tables.group_of.clear();
    tables.group_of.shrink_to_fit();
    tables.lists.clear();
    tables.lists.shrink_to_fit();
    tables.built = false;
}

namespace {
std::mutex& kind_tables_lock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

bool init_kind_tables(kind_tables& tables, const std::uint16_t* const* rows, std::size_t row_count,
                      void (*release)()) {
    std::lock_guard guard(kind_tables_lock());
    if (tables.built) return true;
    if (!build_kind_tables(tables, rows, row_count)) return false;
    register_cleanup(release);
    return true;
}

void release_kind_tables(kind_tables& tables) {
    std::lock_guard guard(kind_tables_lock());
    free_kind_tables(tables);
}

}  // namespace kbl
