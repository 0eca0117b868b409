// An in-memory driver behind the library's transport, for tests that need no
// driver host: cards by control device number, each answering requests from
// per-request handlers, with counts of what was asked.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "kbl/ioctl_code.h"
#include "kbl/record.h"
#include "kbl/transport.h"

namespace kbl::test {

// Handler of one request: fills the record (of the buffer's real length) and
// returns a Win32 error (0 ok).
using request_handler = std::function<std::uint32_t(std::uint8_t* record, std::uint32_t length)>;

struct fake_card {
    std::uint32_t api_major = 113;
    std::uint32_t api_minor = 2;
    std::uint32_t kind = 2;            // 2: a control device
    bool deny_open = false;            // opens fail with access denied
    std::map<std::uint32_t, request_handler> handlers;  // by request nr
    std::map<std::uint32_t, int> asked;                 // requests seen, by nr
    std::vector<std::uint32_t> codes;                   // control codes seen, in order
    std::vector<std::uint32_t> lengths;                 // input lengths seen, in order
    int open_handles = 0;

    // Answers request `nr` with a copy of `bytes` laid over the record.
    void answer(std::uint32_t nr, std::vector<std::uint8_t> bytes) {
        handlers[nr] = [bytes](std::uint8_t* r, std::uint32_t length) {
            if (!bytes.empty() && r) std::memcpy(r, bytes.data(), std::min<std::size_t>(length, bytes.size()));
            return 0u;
        };
    }
    // Fails request `nr` with a Win32 error.
    void fail(std::uint32_t nr, std::uint32_t win32_error) {
        handlers[nr] = [win32_error](std::uint8_t*, std::uint32_t) { return win32_error; };
    }
};

// A record of `size` bytes built field by field.
struct record_builder {
    std::vector<std::uint8_t> bytes;
    explicit record_builder(std::size_t size) : bytes(size, 0) {}
    template <typename T>
    record_builder& at(std::size_t offset, T value) {
        kbl::put<T>(bytes.data(), offset, value);
        return *this;
    }
    record_builder& text(std::size_t offset, const std::string& value) {
        std::memcpy(bytes.data() + offset, value.data(), value.size());
        return *this;
    }
    operator std::vector<std::uint8_t>() const { return bytes; }
};

// Installs itself as the transport for its lifetime.
class fake_driver {
public:
    fake_driver();
    ~fake_driver();
    fake_driver(const fake_driver&) = delete;
    fake_driver& operator=(const fake_driver&) = delete;

    fake_card& add_card(unsigned number);
    void remove_card(unsigned number) { cards_.erase(number); }
    fake_card& card(unsigned number) { return cards_.at(number); }
    // Names passed to open, in order.
    const std::vector<std::string>& opened_names() const { return opened_; }
    int open_handles() const;

private:
    static fake_driver* current;
    static std::int32_t open(const char* path, std::uint32_t* win32_error);
    static bool control(std::int32_t handle, std::uint32_t code, void* record, std::uint32_t in_length,
                        std::uint32_t out_length, std::uint32_t* returned, std::uint32_t* win32_error);
    static bool close(std::int32_t handle, std::uint32_t* win32_error);

    std::map<unsigned, fake_card> cards_;
    std::map<std::int32_t, unsigned> handles_;
    std::int32_t next_handle_ = 3;
    std::vector<std::string> opened_;
    kbl::device_transport table_;
};

}  // namespace kbl::test
