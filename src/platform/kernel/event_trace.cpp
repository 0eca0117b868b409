#include "platform/kernel/event_trace.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>

namespace qvo::kernel {

struct trace_provider {
    std::array<std::uint8_t, 16> guid;
};

namespace {

constexpr std::size_t capture_limit = 4096;

struct trace_state {
    std::mutex mutex;
    std::function<void(const trace_record&)> sink;  // protected by mutex
    std::deque<trace_record> capture;               // protected by mutex
    std::atomic<bool> enabled{true};
    std::atomic<int> providers{0};
};

trace_state& state() {
    static trace_state* s = new trace_state;  // never destroyed: late prints stay safe
    return *s;
}

void emit(trace_record record) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) s.sink(record);
    s.capture.push_back(std::move(record));
    if (s.capture.size() > capture_limit) s.capture.pop_front();
}

}  // namespace

int trace_register(const std::array<std::uint8_t, 16>& guid, trace_provider** provider) {
    auto* p = new (std::nothrow) trace_provider{guid};
    if (!p) return -12;
    ++state().providers;
    *provider = p;
    return 0;
}

void trace_unregister(trace_provider* provider) {
    if (!provider) return;
    --state().providers;
    delete provider;
}

bool trace_enabled(const trace_provider* provider, std::uint8_t, std::uint64_t) {
    return provider && state().enabled.load();
}

void trace_write(const trace_provider* provider, std::uint16_t id, std::uint8_t level,
                 std::uint64_t keyword, std::string_view text) {
    if (!trace_enabled(provider, level, keyword)) return;
    trace_record r;
    r.provider = provider->guid;
    r.id = id;
    r.level = level;
    r.keyword = keyword;
    r.text = std::string(text);
    emit(std::move(r));
}

void debugger_print(std::uint8_t level, std::string_view text) {
    trace_record r;
    r.level = level;
    r.debugger = true;
    r.text = std::string(text);
    emit(std::move(r));
}

void trace_set_sink(std::function<void(const trace_record&)> sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

std::vector<trace_record> trace_capture_for_test() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return {s.capture.begin(), s.capture.end()};
}

void trace_capture_clear_for_test() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.capture.clear();
}

void trace_set_enabled_for_test(bool enabled) { state().enabled.store(enabled); }

int trace_provider_count_for_test() { return state().providers.load(); }

}  // namespace qvo::kernel
