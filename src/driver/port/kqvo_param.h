// Module parameters: 53 named tunables, each a global variable that the rest
// of the driver reads directly, described by one table (kqvo_param_list.h)
// that get, set and list work by registry name, and filled from the
// registry's "<service key>\\Parameters" at driver load and at device add.
//
// Concurrency: the table is written only by kqvo_param_table_init (before any
// card exists) and read without a lock; set writes a variable without a lock
// (32-bit integers are written in one store).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/registry_view.h"

inline constexpr std::size_t KQVO_PARAM_NAME_LEN = 81;
inline constexpr std::size_t KQVO_PARAM_VALUE_LEN = 4224;
inline constexpr std::size_t KQVO_PARAM_DESC_LEN = 256;
inline constexpr int KQVO_PARAM_COUNT = 53;

inline constexpr std::int32_t KQVO_PARAM_KIND_INT = 0;
inline constexpr std::int32_t KQVO_PARAM_KIND_INT_ALT = 1;
inline constexpr std::int32_t KQVO_PARAM_KIND_TEXT = 2;
inline constexpr std::int32_t KQVO_PARAM_KIND_LIST = 3;

inline constexpr std::uint64_t KQVO_PARAM_SOURCE_REGISTRY = 1;

// The parameter variables.
#define KQVO_PARAM_INT(reg, var, def, lo, hi, desc) extern std::int32_t var;
#define KQVO_PARAM_RO(reg, var, def, lo, hi, desc) extern const std::int32_t var;
#define KQVO_PARAM_TEXT(reg, var, lo, hi, desc) extern char var[KQVO_PARAM_VALUE_LEN];
#include "driver/port/kqvo_param_list.h"
#undef KQVO_PARAM_INT
#undef KQVO_PARAM_RO
#undef KQVO_PARAM_TEXT

// A list value (kind 3).
struct kqvo_param_list_value {
    std::uint32_t count;
    std::uint32_t reserved;
    std::uint32_t values[256];
};
static_assert(sizeof(kqvo_param_list_value) == 1032);

// One row of the table.
struct kqvo_param {
    const char* registry_name;
    const char* param_name;
    std::uint8_t default_value[KQVO_PARAM_VALUE_LEN];
    std::uint32_t read_only;
    std::uint32_t count;
    std::int32_t kind;
    const void* variable;  // written through only for rows that are not read-only
    std::int32_t minimum;
    std::int32_t maximum;
    const char* description;
    std::uint64_t source_flags;
};

// The record that get fills; it crosses to user space unchanged.
struct kqvo_param_query {
    char registry_name[KQVO_PARAM_NAME_LEN];
    char param_name[KQVO_PARAM_NAME_LEN];
    std::uint32_t read_only;
    std::uint8_t default_value[KQVO_PARAM_VALUE_LEN];
    std::uint32_t count;
    std::uint32_t kind;
    char description[KQVO_PARAM_DESC_LEN];
    std::int32_t minimum;
    std::int32_t maximum;
    std::uint8_t current_value[KQVO_PARAM_VALUE_LEN];
    std::uint64_t source_flags;
};
static_assert(offsetof(kqvo_param_query, param_name) == 81);
static_assert(offsetof(kqvo_param_query, read_only) == 164);
static_assert(offsetof(kqvo_param_query, default_value) == 168);
static_assert(offsetof(kqvo_param_query, count) == 4392);
static_assert(offsetof(kqvo_param_query, kind) == 4396);
static_assert(offsetof(kqvo_param_query, description) == 4400);
static_assert(offsetof(kqvo_param_query, minimum) == 4656);
static_assert(offsetof(kqvo_param_query, maximum) == 4660);
static_assert(offsetof(kqvo_param_query, current_value) == 4664);
static_assert(offsetof(kqvo_param_query, source_flags) == 8888);
static_assert(sizeof(kqvo_param_query) == 8896);

// The record that set reads.
struct kqvo_param_set_request {
    char registry_name[KQVO_PARAM_NAME_LEN];
    std::uint32_t kind;
    std::uint8_t value[KQVO_PARAM_VALUE_LEN];
    std::uint64_t source_flags;
};
static_assert(offsetof(kqvo_param_set_request, kind) == 84);
static_assert(offsetof(kqvo_param_set_request, value) == 88);
static_assert(offsetof(kqvo_param_set_request, source_flags) == 4312);
static_assert(sizeof(kqvo_param_set_request) == 4320);

extern kqvo_param* kqvo_param_table;
extern int kqvo_param_row_count;

// Allocates the table when needed (-1 when that fails) and writes the rows;
// the variables are not touched. 0 on success.
int kqvo_param_table_init();
// Frees the table; the row count becomes 0.
void kqvo_param_table_free();

// 0; -25 for an unknown name; -13 for a row of a bad kind.
int kqvo_param_get_by_name(kqvo_param_query* query);
// 0; -25 for an unknown name; -13 for a read-only row, a value out of range,
// a text too long, a bad list, or a value of the wrong kind for the row.
int kqvo_param_set_by_name(const kqvo_param_set_request* request);
// Writes every registry name and its NUL in table order. 0; -12 for a null
// buffer; -22 for a zero length or a buffer too short (names so far stay).
int kqvo_param_list_names(std::uint32_t* out_length, char* buffer, std::uint32_t buffer_length);
// Comma-separated base-10 values into a list; false for null arguments, an
// empty text, a value of 0, or more than 256 values.
bool kqvo_param_parse_list(const char* text, kqvo_param_list_value* list);

// Test hook: every writable variable back to its default, source flags 0.
void kqvo_param_reset_for_test();

// Registry readers. A key is the list of a key's values.
using kqvo_registry_values = std::vector<qvo::kernel::registry_key_value>;
// Reads one value of `key` into its parameter (source flag bit 0 set):
// STATUS_SUCCESS, 0x80000001 when set refused it, STATUS_OBJECT_NAME_NOT_FOUND
// when the key lacks it, STATUS_INVALID_PARAMETER for a value type the mode
// does not take, STATUS_INSUFFICIENT_RESOURCES for an empty text in framework
// mode.
qvo::kernel::NTSTATUS kqvo_param_read_value(bool framework_mode, const kqvo_registry_values& key,
                                           const char* registry_name);
// Driver entry: every parameter from "<registry_path>\\Parameters" (raw mode).
// A missing key leaves the variables as they are; nothing is reported.
void kqvo_param_load_registry(const std::string& registry_path);
// Device add: every parameter in framework mode; the key's open status.
qvo::kernel::NTSTATUS kqvo_param_load_registry_framework(const std::string& registry_path);
// Device add: the 32-bit value "parallel_attach" into PARALLEL_ATTACH.
qvo::kernel::NTSTATUS kqvo_read_parallel_attach(const std::string& registry_path);
