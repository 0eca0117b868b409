// The in-memory driver used by the library's tests.
#include "kbl/fake_driver.h"

#include <cstdlib>
#include <strings.h>

namespace kbl::test {

fake_driver* fake_driver::current = nullptr;

fake_driver::fake_driver() : table_{open, control, close} {
    current = this;
    kbl::set_transport_for_test(&table_);
}

fake_driver::~fake_driver() {
    kbl::set_transport_for_test(nullptr);
    current = nullptr;
}

fake_card& fake_driver::add_card(unsigned number) { return cards_[number]; }

int fake_driver::open_handles() const { return static_cast<int>(handles_.size()); }

std::int32_t fake_driver::open(const char* path, std::uint32_t* win32_error) {
    fake_driver& d = *current;
    d.opened_.push_back(path);
    // Only the platform form names a control device: "\\.\zdvN".
    if (strncasecmp(path, "\\\\.\\zdv", 7) != 0 || path[7] < '0' || path[7] > '9') {
        *win32_error = 2;
        return -1;
    }
    const unsigned number = static_cast<unsigned>(std::atoi(path + 7));
    auto it = d.cards_.find(number);
    if (it == d.cards_.end()) {
        *win32_error = 2;
        return -1;
    }
    if (it->second.deny_open) {
        *win32_error = 5;
        return -1;
    }
    const std::int32_t handle = d.next_handle_++;
    d.handles_[handle] = number;
    it->second.open_handles += 1;
    return handle;
}

bool fake_driver::control(std::int32_t handle, std::uint32_t code, void* record, std::uint32_t in_length,
                          std::uint32_t out_length, std::uint32_t* returned, std::uint32_t* win32_error) {
    fake_driver& d = *current;
    auto h = d.handles_.find(handle);
    if (h == d.handles_.end()) {
        *win32_error = 6;
        return false;
    }
    auto c = d.cards_.find(h->second);
    if (c == d.cards_.end()) {  // the card went away
        *win32_error = 1167;
        return false;
    }
    fake_card& card = c->second;
    card.codes.push_back(code);
    const std::uint32_t nr = ((code >> 2) & 0xFFF) - 0x800;
    card.asked[nr] += 1;
    auto* r = static_cast<std::uint8_t*>(record);
    card.lengths.push_back(in_length);
    std::uint32_t error = 0;
    if (auto handler = card.handlers.find(nr); handler != card.handlers.end()) {
        error = handler->second(r, out_length);
    } else if (nr == 31) {
        kbl::put<std::uint32_t>(r, 4, card.kind);
        kbl::put<std::uint32_t>(r, 80, card.api_major);
        kbl::put<std::uint32_t>(r, 84, card.api_minor);
    } else {
        error = 1;  // unknown request
    }
    if (error) {
        *win32_error = error;
        return false;
    }
    *returned = 0;
    return true;
}

bool fake_driver::close(std::int32_t handle, std::uint32_t* win32_error) {
    fake_driver& d = *current;
    auto h = d.handles_.find(handle);
    if (h == d.handles_.end()) {
        *win32_error = 6;
        return false;
    }
    if (auto c = d.cards_.find(h->second); c != d.cards_.end()) c->second.open_handles -= 1;
    d.handles_.erase(h);
    return true;
}

}  // namespace kbl::test
