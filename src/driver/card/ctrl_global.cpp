#include "driver/card/ctrl_global.h"

#include <cerrno>
#include <mutex>

#include "driver/ctrl/ctrl_bringup.h"
#include "driver/port/kinfo.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"

#ifndef QVO_CONFIG_HASH
#define QVO_CONFIG_HASH "0000000000000000000000000000000000000000"
#endif

std::uint8_t* ctrl_csr_dump_buffer = nullptr;
kqvo_cache kqvo_user_ll_request_cache{};
const char kqvo_config_hash[] = QVO_CONFIG_HASH;

namespace {

// Stages of ctrl_global_init marked done.
constexpr std::uint32_t stage_lists = 1u << 0;
constexpr std::uint32_t stage_dump = 1u << 1;
constexpr std::uint32_t stage_controllers = 1u << 2;
std::uint32_t ctrl_stages = 0;

// Driver-wide records of controller management started here: the card
// record list under its mutex and the CSR dump record's flags word.
std::mutex card_record_mutex;
std::uint32_t csr_dump_flags = 0;

}  // namespace

int ctrl_global_init() {
    {
        std::lock_guard lock(card_record_mutex);
        csr_dump_flags = 0;
    }
    ctrl_stages |= stage_lists;
    ctrl_csr_dump_buffer = static_cast<std::uint8_t*>(kqvo_zalloc_tagged(CTRL_CSR_DUMP_BUFFER_SIZE, KQVO_TAG_LARGE));
    if (!ctrl_csr_dump_buffer) {
        ctrl_global_fini();
        return -ENOMEM;
    }
    ctrl_stages |= stage_dump;
    // Controller management's own driver-wide services (its part of this
    // start under the name its subsystem gives it).
    if (const int rc = qvo::driver::ctrl_driver_init(); rc != 0) {
        ctrl_global_fini();
        return rc < 0 ? rc : -rc;
    }
    ctrl_stages |= stage_controllers;
    return 0;
}

void ctrl_global_fini() {
    if (ctrl_stages & stage_controllers) qvo::driver::ctrl_driver_fini();
    if (ctrl_stages & stage_dump) {
        kqvo_free(ctrl_csr_dump_buffer);
        ctrl_csr_dump_buffer = nullptr;
    }
    ctrl_stages = 0;
}

int driver_config_hash_init() {
    kqvo_print("KBL configuration hash: %s\n", 1, kqvo_config_hash);
    const int rc = __kqvo_create_cache(&kqvo_user_ll_request_cache, "veltra_user_ll_request-nimbrel_kbl4",
                                       KQVO_USER_LL_REQUEST_SIZE);
    if (rc != 0) return rc;
    if (const int tree = qvo::driver::kinfo_init(); tree != 0) {
        kqvo_destroy_cache(&kqvo_user_ll_request_cache);
        return tree;
    }
    kqvo_param_table_init();
    return 0;
}

void driver_config_hash_fini() {
    kqvo_param_table_free();
    qvo::driver::kinfo_fini();
    kqvo_destroy_cache(&kqvo_user_ll_request_cache);
}
