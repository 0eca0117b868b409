// The driver's log sink.
//
// kqvo_print(format, class, ...) prints on the kernel debugger and, for
// classes 1 to 3 (class 0 only with WIN_LOG_VERBOSE set), writes the text as
// the one string of an event of the driver's event provider: class 2 the
// warning event, class 3 the error event, any other class the information
// event. Messages begin with the device name ("zdv??" when none is known).
//
// Thread safety: callable from any thread at or below dispatch level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/event_trace.h"

inline constexpr int KQVO_PRINT_VERBOSE = 0;
inline constexpr int KQVO_PRINT_INFO = 1;
inline constexpr int KQVO_PRINT_WARNING = 2;
inline constexpr int KQVO_PRINT_ERROR = 3;

// The driver's event provider {CA56A5D7-075E-4169-A69C-37EA2415E667}.
extern const std::array<std::uint8_t, 16> kqvo_event_provider_guid;
inline constexpr std::uint16_t KQVO_EVENT_INFO_ID = 4;
inline constexpr std::uint16_t KQVO_EVENT_WARNING_ID = 5;
inline constexpr std::uint16_t KQVO_EVENT_ERROR_ID = 6;
inline constexpr std::uint64_t KQVO_EVENT_KEYWORD = 0x8000000000000000ull;

// Registration (driver entry) and removal (unload) of the provider; register
// returns 0 or a negative errno. Events are written only while registered.
int kqvo_event_provider_register();
void kqvo_event_provider_unregister();
bool kqvo_event_provider_registered();

void kqvo_print(const char* format, int log_class, ...) __attribute__((format(printf, 1, 3)));
// Kernel debugger only, at informational level.
void kqvo_debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints `length` bytes in lines of `bytes_per_line` (one line when 0): each
// line is header_format (with the extra arguments; empty when null), then
// offset_format with the line's address when it is "%p" or its offset
// otherwise, then each byte with byte_format; at most 255 characters a line,
// each line through kqvo_print("%s\n", 0).
void kqvo_print_hex(const void* data, std::size_t length, std::size_t bytes_per_line,
                    const char* byte_format, const char* offset_format, const char* header_format, ...);
