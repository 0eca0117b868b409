#include "driver/control/param_requests.h"

#include <cerrno>
#include <memory>
#include <new>

#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver {

int param_req_count(card_control*, std::uint64_t user) {
    std::uint8_t r[8];
    const auto n = static_cast<std::uint32_t>(kqvo_param_row_count);
    le_put<std::uint32_t>(r, 0, n);
    le_put<std::uint32_t>(r, 4, n * param_name_bytes);
    return control_copy_to_user(user, r, sizeof r) != 0 ? -EFAULT : 0;
}

int param_req_get(card_control*, std::uint64_t user) {
    std::unique_ptr<kqvo_param_query> query(new (std::nothrow) kqvo_param_query);
    if (!query) return -ENOMEM;
    if (control_copy_from_user(query.get(), user, sizeof *query) != 0) return -EFAULT;
    query->registry_name[KQVO_PARAM_NAME_LEN - 1] = '\0';
    const int rc = kqvo_param_get_by_name(query.get());
    // The record goes back whatever the lookup found.
    if (control_copy_to_user(user, query.get(), sizeof *query) != 0) return -EFAULT;
    return rc;
}

int param_req_set(card_control*, std::uint64_t user) {
    std::unique_ptr<kqvo_param_set_request> request(new (std::nothrow) kqvo_param_set_request);
    if (!request) return -ENOMEM;
    if (control_copy_from_user(request.get(), user, sizeof *request) != 0) return -EFAULT;
    request->registry_name[KQVO_PARAM_NAME_LEN - 1] = '\0';
    return kqvo_param_set_by_name(request.get());
}

int param_req_list(card_control*, std::uint64_t user) {
    std::uint8_t header[8];
    if (control_copy_from_user(header, user, sizeof header) != 0) return -EFAULT;
    const auto names = static_cast<std::uint32_t>(kqvo_param_row_count) * param_name_bytes;
    if (le_get<std::uint32_t>(header, 0) != names) return -ENOMEM;
    std::unique_ptr<char[]> work(new (std::nothrow) char[names + sizeof header]());
    if (!work) return -ENOMEM;
    std::uint32_t length = 0;
    const int rc = kqvo_param_list_names(&length, work.get() + sizeof header, names);
    if (length > names) length = names;
    if (control_copy_to_user(user + sizeof header, work.get() + sizeof header, length) != 0)
        return -EFAULT;
    return rc;
}

}  // namespace qvo::driver
