#include "driver/port/kqvo_print.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/port/kqvo_mem.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_text.h"

const std::array<std::uint8_t, 16> kqvo_event_provider_guid = {
    0xD7, 0xA5, 0x56, 0xCA, 0x5E, 0x07, 0x69, 0x41,
    0xA6, 0x9C, 0x37, 0xEA, 0x24, 0x15, 0xE6, 0x67};

namespace {

constexpr std::size_t print_buffer_size = 4096;
std::atomic<qvo::kernel::trace_provider*> event_provider{nullptr};

std::uint8_t debugger_level(int log_class) {
    if (log_class == 0 || log_class == 1) return 4;  // informational
    if (log_class == 2) return 3;                    // warning
    return 2;                                        // error, and any other class
}

}  // namespace

int kqvo_event_provider_register() {
    qvo::kernel::trace_provider* provider = nullptr;
    const int rc = qvo::kernel::trace_register(kqvo_event_provider_guid, &provider);
    if (rc == 0) event_provider.store(provider);
    return rc;
}

void kqvo_event_provider_unregister() { qvo::kernel::trace_unregister(event_provider.exchange(nullptr)); }

bool kqvo_event_provider_registered() { return event_provider.load() != nullptr; }

void kqvo_print(const char* format, int log_class, ...) {
    char* text = static_cast<char*>(kqvo_malloc_tagged(print_buffer_size, KQVO_TAG_LOG));
    if (!text) return;  // no buffer, no message
    va_list args;
    va_start(args, log_class);
    kqvo_vsnprintf(text, print_buffer_size, format, args);
    va_end(args);
    qvo::kernel::debugger_print(debugger_level(log_class), text);
    if (log_class != 0 || win_log_verbose) {
        std::uint16_t id = KQVO_EVENT_INFO_ID;
        std::uint8_t level = 4;
        if (log_class == 2) {
            id = KQVO_EVENT_WARNING_ID;
            level = 3;
        } else if (log_class == 3) {
            id = KQVO_EVENT_ERROR_ID;
            level = 2;
        }
        const auto* provider = event_provider.load();
        if (qvo::kernel::trace_enabled(provider, level, KQVO_EVENT_KEYWORD))
            qvo::kernel::trace_write(provider, id, level, KQVO_EVENT_KEYWORD, text);
    }
    kqvo_free(text);
}

void kqvo_debug_print(const char* format, ...) {
    char text[print_buffer_size];
    va_list args;
    va_start(args, format);
    kqvo_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qvo::kernel::debugger_print(4, text);
}

// The byte, offset and header formats come from the driver's own callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void kqvo_print_hex(const void* data, std::size_t length, std::size_t bytes_per_line,
                    const char* byte_format, const char* offset_format, const char* header_format, ...) {
    constexpr std::size_t line_limit = 256;  // 255 characters and the NUL
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (bytes_per_line == 0) bytes_per_line = length ? length : 1;
    char header[line_limit] = "";
    if (header_format) {
        va_list args;
        va_start(args, header_format);
        kqvo_vsnprintf(header, sizeof header, header_format, args);
        va_end(args);
    }
    const bool by_address = offset_format && std::strcmp(offset_format, "%p") == 0;
    for (std::size_t at = 0; at < length; at += bytes_per_line) {
        char line[line_limit];
        std::size_t used = static_cast<std::size_t>(kqvo_snprintf(line, sizeof line, "%s", header));
        if (offset_format) {
            if (by_address)
                used += kqvo_snprintf(line + used, sizeof line - used, "%p",
                                      static_cast<const void*>(bytes + at));
            else
                used += kqvo_snprintf(line + used, sizeof line - used, offset_format,
                                      static_cast<unsigned>(at));
        }
        for (std::size_t i = at; i < length && i < at + bytes_per_line && used < sizeof line - 1; ++i)
            used += kqvo_snprintf(line + used, sizeof line - used, byte_format, bytes[i]);
        kqvo_print("%s\n", 0, line);
    }
}
#pragma GCC diagnostic pop
