// The driver-wide services of controller management that driver entry and
// the driver-wide start-up call. What is defined in ctrl_global.cpp is the
// part driver entry needs now (locks, lists, the register dump buffer, the
// configuration hash and the user request cache).
#pragma once

#include <cstdint>

#include "driver/port/kqvo_mem.h"

// Driver-wide start of controller management: the register dump buffer
// (614400 bytes), then controller management's own driver-wide services
// (ctrl_driver_init). 0, or the failure (-12 without the buffer) after
// undoing what it started.
int ctrl_global_init();
// Undoes whatever stages of ctrl_global_init are marked done.
void ctrl_global_fini();

// Logs the configuration hash, creates the user low-level request cache,
// starts the information tree and its driver root, and builds the parameter
// table again. 0 or the cache's or the tree's error.
int driver_config_hash_init();
// Frees the parameter table, the information tree and the user low-level
// request cache.
void driver_config_hash_fini();

inline constexpr std::size_t CTRL_CSR_DUMP_BUFFER_SIZE = 614400;
inline constexpr std::size_t KQVO_USER_LL_REQUEST_SIZE = 4264;

extern std::uint8_t* ctrl_csr_dump_buffer;
extern kqvo_cache kqvo_user_ll_request_cache;
// The build's configuration hash, 40 hexadecimal digits.
extern const char kqvo_config_hash[];
