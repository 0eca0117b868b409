#include "lib/qvo_mgmt/mobj/app_exit_hold.h"

#include <atomic>
#include <map>
#include <mutex>

namespace qvo {

namespace {

struct exit_hold {
    std::mutex lock;
    std::map<std::string, std::size_t> holders;
    boost::signals2::signal<void(bool)> hold_changed;
    boost::signals2::signal<void()> holders_changed;
};

exit_hold& hold_registry() {
    static exit_hold registry;
    return registry;
}

std::atomic<bool> operations_blocked{false};

}  // namespace

void set_app_exit_hold(bool hold, const std::string& key) {
    auto& r = hold_registry();
    std::lock_guard<std::mutex> lock(r.lock);
    if (hold) {
        const bool was_empty = r.holders.empty();
        ++r.holders[key];
        if (was_empty) r.hold_changed(true);
    } else {
        auto it = r.holders.find(key);
        if (it == r.holders.end()) return;  // nothing held under this key
        if (--it->second == 0) r.holders.erase(it);
        if (r.holders.empty()) r.hold_changed(false);
    }
    r.holders_changed();
}

boost::signals2::connection connect_app_exit_hold_changed(std::function<void(bool)> slot) {
    return hold_registry().hold_changed.connect(std::move(slot));
}

boost::signals2::connection connect_app_exit_holders_changed(std::function<void()> slot) {
    return hold_registry().holders_changed.connect(std::move(slot));
}

bool app_exit_held() {
    auto& r = hold_registry();
    std::lock_guard<std::mutex> lock(r.lock);
    return !r.holders.empty();
}

bool new_operations_blocked() {
    return operations_blocked;
}
void block_new_operations() {
    operations_blocked = true;
}

void reset_app_exit_hold_for_test() {
    auto& r = hold_registry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.holders.clear();
    operations_blocked = false;
}

}  // namespace qvo
