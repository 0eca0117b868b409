#include "lib/qvo_mgmt/mobj/error_messages.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace qvo {

namespace {

struct base_row {
    std::uint64_t code;
    const char* text;
};

// The device library's base table, carried here so that management programs
// give the same texts without loading it.
constexpr base_row base_rows[] = {
    {0, ""},
    {1, "Invalid handle."},
    {2, "Device not found."},
    {3, "Permission denied."},
    {4, "Invalid attribute %u specified for object %s."},
    {5, "Attribute %u is not settable for object %s."},
    {6, "Out of memory."},
    {7, "Generic failure."},
    {11, "Internal failure. %s"},
    {12, "Missing %s required to perform function. %s."},
    {13, "Initialization failed."},
    {14, "Synchronization failed."},
    {15, "Not supported on current OS."},
    {16, "Failed to write file to disk."},
    {17, "%s is not available."},
    {18, "This capability is not currently implemented."},
    {19, "The %s feature is not supported by the hardware, no changes were made to the hardware."},
    {20, "The object does not support this interface method."},
    {21, "A shared library was unavailable or could not be loaded."},
    {23, "Canceled."},
    {25,
     "The requested operation is not supported on this device. No changes were made to this "
     "device."},
    {27, "The driver is not loaded."},
    {28, "The driver is loaded."},
    {32, "The device is busy."},
    {34, "SDK was not initialized."},
    {35, "Failed to read from or write to the device."},
    {36, "Invalid input."},
    {73, "The caller did not allocate a large enough buffer for the return."},
    {85, "Object not found."},
    {101, "The system cannot find the file or directory %s."},
};

std::map<std::uint64_t, std::string>& base_table() {
    static std::map<std::uint64_t, std::string> table;
    return table;
}

std::array<std::pair<std::uint64_t, message_lookup>, message_lookup_slots>& slots() {
    static std::array<std::pair<std::uint64_t, message_lookup>, message_lookup_slots> table{};
    return table;
}

void erase_all(std::string& text, const std::string& word) {
    for (auto pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos))
        text.erase(pos, word.size());
}

void store(qvo_error* err, std::uint64_t code, const std::string& text) {
    err->code = code;
    const auto n = std::min(text.size(), sizeof(err->message) - 1);
    std::memcpy(err->message, text.data(), n);
    err->message[n] = '\0';
}

}  // namespace

void init_error_messages() {
    auto& table = base_table();
    for (const auto& row : base_rows) table[row.code] = row.text;
}

void register_message_lookup(std::uint64_t key, message_lookup lookup) {
    for (auto& slot : slots()) {
        if (slot.first == 0 || slot.first == key) {
            slot = {key, lookup};
            return;
        }
    }
}

std::string error_message(std::uint64_t code) {
    const auto& table = base_table();
    if (auto it = table.find(code); it != table.end()) return it->second;
    for (const auto& [key, lookup] : slots()) {
        if (key == 0 || lookup == nullptr) continue;
        if (const char* text = lookup(code)) return text;
    }
    return "Unrecognized internal error.";
}

std::uint64_t set_error(std::uint64_t code, qvo_error* err) {
    if (!err) return code;
    auto text = error_message(code);
    erase_all(text, " '%s'");
    erase_all(text, " %s");
    store(err, code, text);
    return code;
}

std::uint64_t set_error_formatted(std::uint64_t code, qvo_error* err, ...) {
    if (!err) return code;
    const auto format = error_message(code);
    char buffer[sizeof(err->message)];
    va_list args;
    va_start(args, err);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(buffer, sizeof(buffer), format.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
    store(err, code, buffer);
    return code;
}

void clear_error(qvo_error* err) {
    if (err) std::memset(err, 0, sizeof(*err));
}

void clear_message_lookups_for_test() {
    slots().fill({0, nullptr});
}

}  // namespace qvo
