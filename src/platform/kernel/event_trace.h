// Event tracing and the debugger output of the kernel stand-in.
//
// A driver registers a provider by GUID and writes events with an id, a level
// and a keyword; kernel debugger prints are records too (debugger = true).
// Every record goes to the sink that the driver host installs (its log file
// and stderr) and to an in-memory capture of the most recent 4096 records that
// tests read. All providers are enabled at every level unless a test turns
// them off.
//
// Thread safety: every function may be called from any thread; the sink is
// called under no lock of the caller's, one record at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::kernel {

struct trace_record {
    std::array<std::uint8_t, 16> provider{};  // zero for debugger prints
    std::uint16_t id = 0;
    std::uint8_t level = 0;  // 1 critical .. 5 verbose
    std::uint64_t keyword = 0;
    bool debugger = false;
    std::string text;
};

struct trace_provider;

// Registers a provider; 0, or -12 when memory is short. `*provider` stays
// valid until trace_unregister.
int trace_register(const std::array<std::uint8_t, 16>& guid, trace_provider** provider);
void trace_unregister(trace_provider* provider);
bool trace_enabled(const trace_provider* provider, std::uint8_t level, std::uint64_t keyword);
void trace_write(const trace_provider* provider, std::uint16_t id, std::uint8_t level,
                 std::uint64_t keyword, std::string_view text);

// Kernel debugger output; `level` as above.
void debugger_print(std::uint8_t level, std::string_view text);

// The host's sink; an empty function drops records (the default).
void trace_set_sink(std::function<void(const trace_record&)> sink);

// Test hooks.
std::vector<trace_record> trace_capture_for_test();
void trace_capture_clear_for_test();
void trace_set_enabled_for_test(bool enabled);
// Providers registered and not yet unregistered.
int trace_provider_count_for_test();

}  // namespace qvo::kernel
