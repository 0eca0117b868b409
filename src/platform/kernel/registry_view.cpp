#include "platform/kernel/registry_view.h"

#include <strings.h>

#include <exception>

#include "platform/kernel/event_trace.h"
#include "platform/win32/registry_store.h"

namespace qvo::kernel {

std::optional<std::string> registry_store_key(const std::string& kernel_path) {
    static const std::string root = "\\Registry\\Machine";
    if (kernel_path.size() < root.size() ||
        strncasecmp(kernel_path.c_str(), root.c_str(), root.size()) != 0)
        return std::nullopt;
    const std::string rest = kernel_path.substr(root.size());
    if (!rest.empty() && rest[0] != '\\') return std::nullopt;
    return qvo::win32::registry_store::normalise_path(rest);
}

int registry_read_key(const std::string& kernel_path, std::vector<registry_key_value>* values) {
    values->clear();
    const auto key = registry_store_key(kernel_path);
    if (!key || key->empty()) return -2;
    try {
        qvo::win32::registry_store store;
        if (!store.key_exists(*key)) return -2;
        for (auto& v : store.values(*key))
            values->push_back(registry_key_value{std::move(v.name), v.type, v.dword, std::move(v.strings)});
    } catch (const std::exception& e) {
        // A store that cannot be read or is damaged: the caller runs with its
        // defaults, and the host's log says why. The file is left as it is.
        debugger_print(2, std::string("registry: ") + e.what() + "\n");
        return -5;
    }
    return 0;
}

}  // namespace qvo::kernel
