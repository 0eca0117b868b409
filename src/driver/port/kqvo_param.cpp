#include "driver/port/kqvo_param.h"

#include <cerrno>
#include <strings.h>

#include <cstring>

#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_text.h"
#include "platform/kernel/registry_view.h"

using qvo::kernel::NTSTATUS;

// The variables, at their defaults.
#define KQVO_PARAM_INT(reg, var, def, lo, hi, desc) std::int32_t var = def;
#define KQVO_PARAM_RO(reg, var, def, lo, hi, desc) const std::int32_t var = def;
#define KQVO_PARAM_TEXT(reg, var, lo, hi, desc) char var[KQVO_PARAM_VALUE_LEN] = "";
#include "driver/port/kqvo_param_list.h"
#undef KQVO_PARAM_INT
#undef KQVO_PARAM_RO
#undef KQVO_PARAM_TEXT

kqvo_param* kqvo_param_table = nullptr;
int kqvo_param_row_count = 0;

namespace {

struct row_source {
    const char* registry_name;
    const char* param_name;
    std::int32_t kind;
    std::int32_t default_int;
    std::int32_t minimum;
    std::int32_t maximum;
    bool read_only;
    const void* variable;
    const char* description;
};

const row_source row_sources[] = {
#define KQVO_PARAM_INT(reg, var, def, lo, hi, desc) {#reg, #var, KQVO_PARAM_KIND_INT, def, lo, hi, false, &var, desc},
#define KQVO_PARAM_RO(reg, var, def, lo, hi, desc) {#reg, #var, KQVO_PARAM_KIND_INT, def, lo, hi, true, &var, desc},
#define KQVO_PARAM_TEXT(reg, var, lo, hi, desc) {#reg, #var, KQVO_PARAM_KIND_TEXT, 0, lo, hi, false, var, desc},
#include "driver/port/kqvo_param_list.h"
#undef KQVO_PARAM_INT
#undef KQVO_PARAM_RO
#undef KQVO_PARAM_TEXT
};
static_assert(sizeof row_sources / sizeof row_sources[0] == KQVO_PARAM_COUNT);

bool is_int_kind(std::int32_t kind) { return kind == KQVO_PARAM_KIND_INT || kind == KQVO_PARAM_KIND_INT_ALT; }

// The row named `name` (compared within the 81-byte name field), or null.
kqvo_param* find_row(const char* name) {
    for (int i = 0; i < kqvo_param_row_count; ++i) {
        kqvo_param& row = kqvo_param_table[i];
        if (row.registry_name && std::strncmp(row.registry_name, name, KQVO_PARAM_NAME_LEN) == 0) return &row;
    }
    return nullptr;
}

std::size_t value_bytes(std::int32_t kind) {
    return kind == KQVO_PARAM_KIND_LIST ? sizeof(kqvo_param_list_value) : KQVO_PARAM_VALUE_LEN;
}

}  // namespace

int kqvo_param_table_init() {
    if (!kqvo_param_table) {
        kqvo_param_table = static_cast<kqvo_param*>(
            kqvo_malloc_large(sizeof(kqvo_param) * KQVO_PARAM_COUNT));
        if (!kqvo_param_table) {
            kqvo_param_row_count = 0;
            return -1;
        }
    }
    for (int i = 0; i < KQVO_PARAM_COUNT; ++i) {
        const row_source& src = row_sources[i];
        kqvo_param& row = kqvo_param_table[i];
        std::memset(&row, 0, sizeof row);
        row.registry_name = src.registry_name;
        row.param_name = src.param_name;
        if (is_int_kind(src.kind))
            std::memcpy(row.default_value, &src.default_int, sizeof src.default_int);
        // Text defaults are all empty; the zeroed field is the bounded copy.
        row.read_only = src.read_only;
        row.count = 1;
        row.kind = src.kind;
        row.variable = src.variable;
        row.minimum = src.minimum;
        row.maximum = src.maximum;
        row.description = src.description;
    }
    kqvo_param_row_count = KQVO_PARAM_COUNT;
    return 0;
}

void kqvo_param_reset_for_test() {
#define KQVO_PARAM_INT(reg, var, def, lo, hi, desc) var = def;
#define KQVO_PARAM_RO(reg, var, def, lo, hi, desc)
#define KQVO_PARAM_TEXT(reg, var, lo, hi, desc) std::memset(var, 0, sizeof var);
#include "driver/port/kqvo_param_list.h"
#undef KQVO_PARAM_INT
#undef KQVO_PARAM_RO
#undef KQVO_PARAM_TEXT
    for (int i = 0; i < kqvo_param_row_count; ++i) kqvo_param_table[i].source_flags = 0;
}

void kqvo_param_table_free() {
    kqvo_free(kqvo_param_table);
    kqvo_param_table = nullptr;
    kqvo_param_row_count = 0;
}

int kqvo_param_get_by_name(kqvo_param_query* query) {
    const kqvo_param* row = find_row(query->registry_name);
    if (!row) return -ENOTTY;
    if (row->kind < 0 || row->kind > KQVO_PARAM_KIND_LIST) return -EACCES;
    query->count = row->count;
    query->minimum = row->minimum;
    query->maximum = row->maximum;
    query->read_only = row->read_only;
    query->kind = static_cast<std::uint32_t>(row->kind);
    if (is_int_kind(row->kind)) {
        std::memcpy(query->default_value, row->default_value, sizeof(std::int32_t));
        if (row->variable)
            std::memcpy(query->current_value, row->variable, sizeof(std::int32_t));
        else
            std::memcpy(query->current_value, row->default_value, sizeof(std::int32_t));
    } else {
        const std::size_t bytes = value_bytes(row->kind);
        std::memcpy(query->default_value, row->default_value, bytes);
        std::memcpy(query->current_value, row->variable ? row->variable : row->default_value, bytes);
    }
    std::memset(query->description, 0, sizeof query->description);
    std::strncpy(query->description, row->description ? row->description : "", sizeof query->description - 1);
    std::memset(query->param_name, 0, sizeof query->param_name);
    std::strncpy(query->param_name, row->param_name ? row->param_name : "", sizeof query->param_name - 1);
    query->source_flags = row->source_flags;
    return 0;
}

int kqvo_param_set_by_name(const kqvo_param_set_request* request) {
    kqvo_param* row = find_row(request->registry_name);
    if (!row) return -ENOTTY;
    row->source_flags = request->source_flags;
    if (row->read_only || !row->variable || row->kind < 0) return -EACCES;
    void* variable = const_cast<void*>(row->variable);
    if (is_int_kind(row->kind)) {
        // A text value would be read as the bytes of its characters: refuse
        // it rather than store a number nobody asked for.
        if (!is_int_kind(static_cast<std::int32_t>(request->kind))) return -EACCES;
        std::int32_t value;
        std::memcpy(&value, request->value, sizeof value);
        if (value < row->minimum || value > row->maximum) return -EACCES;
        __atomic_store_n(static_cast<std::int32_t*>(variable), value, __ATOMIC_RELAXED);
        return 0;
    }
    if (row->kind == KQVO_PARAM_KIND_TEXT) {
        if (request->kind != KQVO_PARAM_KIND_TEXT) return -EACCES;
        const auto* text = reinterpret_cast<const char*>(request->value);
        const std::size_t length = strnlen(text, KQVO_PARAM_VALUE_LEN);
        if (length + 1 > KQVO_PARAM_VALUE_LEN) return -EACCES;
        std::memset(variable, 0, KQVO_PARAM_VALUE_LEN);
        std::memcpy(variable, text, length);
        return 0;
    }
    if (row->kind == KQVO_PARAM_KIND_LIST) {
        if (request->kind == KQVO_PARAM_KIND_TEXT) {
            char text[KQVO_PARAM_VALUE_LEN];
            std::memcpy(text, request->value, sizeof text);
            text[sizeof text - 1] = '\0';
            return kqvo_param_parse_list(text, static_cast<kqvo_param_list_value*>(variable)) ? 0 : -EACCES;
        }
        if (request->kind == KQVO_PARAM_KIND_LIST) {
            std::memcpy(variable, request->value, sizeof(kqvo_param_list_value));
            return 0;
        }
    }
    return -EACCES;
}

int kqvo_param_list_names(std::uint32_t* out_length, char* buffer, std::uint32_t buffer_length) {
    *out_length = 0;
    if (!buffer) return -ENOMEM;
    if (buffer_length == 0) return -EINVAL;
    std::memset(buffer, 0, buffer_length);
    std::uint32_t used = 0;
    for (int i = 0; i < kqvo_param_row_count; ++i) {
        const char* name = kqvo_param_table[i].registry_name;
        if (!name) continue;
        const auto length = static_cast<std::uint32_t>(std::strlen(name)) + 1;
        if (length > buffer_length - used) return -EINVAL;
        std::memcpy(buffer + used, name, length);
        used += length;
    }
    *out_length = used;
    return 0;
}

bool kqvo_param_parse_list(const char* text, kqvo_param_list_value* list) {
    if (!text || !list) return false;
    std::memset(list, 0, sizeof *list);
    if (!*text) return false;
    char copy[KQVO_PARAM_VALUE_LEN];
    std::strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    char* save = nullptr;
    for (char* token = kqvo_strtok_r(copy, ",", &save); token; token = kqvo_strtok_r(nullptr, ",", &save)) {
        const std::uint32_t value = kqvo_strtoul(token, nullptr, 10);
        // The record holds 256 values: a longer list is refused whole rather
        // than cut short or written past the record.
        if (value == 0 || list->count == 256) {
            std::memset(list, 0, sizeof *list);
            return false;
        }
        list->values[list->count++] = value;
    }
    return list->count > 0;
}

NTSTATUS kqvo_param_read_value(bool framework_mode, const kqvo_registry_values& key, const char* registry_name) {
    using qvo::kernel::REG_DWORD;
    using qvo::kernel::REG_SZ;
    const qvo::kernel::registry_key_value* value = nullptr;
    for (const auto& v : key)
        if (strcasecmp(v.name.c_str(), registry_name) == 0) value = &v;
    if (!value) return qvo::kernel::STATUS_OBJECT_NAME_NOT_FOUND;

    auto* request = static_cast<kqvo_param_set_request*>(kqvo_zalloc_tagged(sizeof(kqvo_param_set_request), KQVO_TAG_CONFIG));
    if (!request) return qvo::kernel::STATUS_INSUFFICIENT_RESOURCES;
    std::strncpy(request->registry_name, registry_name, KQVO_PARAM_NAME_LEN - 1);
    request->source_flags = KQVO_PARAM_SOURCE_REGISTRY;
    NTSTATUS status = qvo::kernel::STATUS_SUCCESS;
    if (value->type == REG_DWORD) {
        request->kind = KQVO_PARAM_KIND_INT;
        std::memcpy(request->value, &value->dword, sizeof value->dword);
    } else if (value->type == REG_SZ) {
        const std::string text = value->strings.empty() ? std::string() : value->strings.front();
        if (framework_mode && text.empty()) status = qvo::kernel::STATUS_INSUFFICIENT_RESOURCES;
        request->kind = KQVO_PARAM_KIND_TEXT;
        if (qvo::kernel::nt_success(status) && text.size() + 1 > KQVO_PARAM_VALUE_LEN) {
            // Too long to hold: not set.
            kqvo_free(request);
            return qvo::kernel::nt(0x80000001);
        }
        std::memcpy(request->value, text.c_str(), text.size());
    } else {
        status = qvo::kernel::STATUS_INVALID_PARAMETER;
    }
    if (qvo::kernel::nt_success(status) && kqvo_param_set_by_name(request) != 0) status = qvo::kernel::nt(0x80000001);
    kqvo_free(request);
    return status;
}

namespace {

NTSTATUS load_all(const std::string& registry_path, bool framework_mode) {
    kqvo_registry_values key;
    const int rc = qvo::kernel::registry_read_key(registry_path + "\\Parameters", &key);
    if (rc != 0) return rc == -ENOENT ? qvo::kernel::STATUS_OBJECT_NAME_NOT_FOUND : qvo::kernel::STATUS_UNSUCCESSFUL;
    const std::uint32_t size = static_cast<std::uint32_t>(KQVO_PARAM_NAME_LEN) * KQVO_PARAM_COUNT;
    char* names = static_cast<char*>(kqvo_malloc_tagged(size, KQVO_TAG_CONFIG));
    if (!names) return qvo::kernel::STATUS_INSUFFICIENT_RESOURCES;
    std::uint32_t length = 0;
    if (kqvo_param_list_names(&length, names, size) == 0)
        for (std::uint32_t at = 0; at < length; at += static_cast<std::uint32_t>(std::strlen(names + at)) + 1)
            kqvo_param_read_value(framework_mode, key, names + at);
    kqvo_free(names);
    return qvo::kernel::STATUS_SUCCESS;
}

}  // namespace

void kqvo_param_load_registry(const std::string& registry_path) { load_all(registry_path, false); }

NTSTATUS kqvo_param_load_registry_framework(const std::string& registry_path) {
    return load_all(registry_path, true);
}

NTSTATUS kqvo_read_parallel_attach(const std::string& registry_path) {
    kqvo_registry_values key;
    const int rc = qvo::kernel::registry_read_key(registry_path + "\\Parameters", &key);
    if (rc != 0) return qvo::kernel::STATUS_OBJECT_NAME_NOT_FOUND;
    for (const auto& v : key) {
        if (strcasecmp(v.name.c_str(), "parallel_attach") != 0) continue;
        if (v.type != qvo::kernel::REG_DWORD) return qvo::kernel::STATUS_INVALID_PARAMETER;
        parallel_attach = static_cast<std::int32_t>(v.dword);
        return qvo::kernel::STATUS_SUCCESS;
    }
    return qvo::kernel::STATUS_OBJECT_NAME_NOT_FOUND;
}
