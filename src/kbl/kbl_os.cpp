// Start and stop of the storage layer and its message provider.
#include "kbl/kbl_os.h"

#include <map>
#include <vector>

#include "kbl/error_table.h"
#include "kbl/kbl_os_layer.h"

namespace kbl_os {
namespace {

bool started = false;
std::uint64_t layer_access_code = 0;

std::map<std::uint64_t, const char*>& messages() {
    static std::map<std::uint64_t, const char*> table;
    return table;
}

const char* layer_message(std::uint64_t code) {
    auto it = messages().find(code);
    return it == messages().end() ? nullptr : it->second;
}

std::vector<void (*)()>& cleanups() {
    static std::vector<void (*)()> list;
    return list;
}

}  // namespace

bool layer_started() { return started; }
std::uint64_t access_code() { return layer_access_code; }
void register_cleanup(void (*callback)()) { cleanups().push_back(callback); }

}  // namespace kbl_os

extern "C" {

std::uint64_t kbl_os_init(std::uint64_t access_code, qvo_error* error) {
    kbl::clear_error(error);
    if (kbl_os::started) return 0;
    auto& m = kbl_os::messages();
    m[30000] = "";
    m[30001] = "Cache of system data (LVM, blkid, etc) is not ready";
    kbl_os::layer_access_code = access_code;
    if (!kbl::base_messages_filled()) {
        kbl::init_error_messages();
        kbl::set_base_messages_filled(true);
    }
    kbl::register_message_provider(kbl_os::layer_message, 30000);
    kbl_os::started = true;
    return 0;
}

void kbl_os_fini() {
    if (!kbl_os::started) return;
    kbl_os::layer_access_code = 0;
    std::vector<void (*)()> pass;
    pass.swap(kbl_os::cleanups());
    for (auto callback : pass) callback();
    kbl::set_base_messages_filled(false);
    kbl_os::started = false;
}

}  // extern "C"
