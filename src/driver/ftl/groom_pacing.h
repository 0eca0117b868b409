// Pacing of host writes against the groomer. While a block is groomed, each
// host packet written earns the groomer a credit step and each packet the
// groomer reads or writes pays 100; the balance says which side is behind.
// The step grows with the share of valid data in the block (copying a full
// block costs more) and steeply as free space nears the wall.
//
// Thread safety: the step is recomputed by the groom thread; the balance is
// updated from completion context without a lock.
#pragma once

#include <cstdint>

#include "driver/ftl/groom_control.h"

namespace qvo::driver {

struct nand_request;

// Recomputes and returns the credit step for `block`, as the groom thread
// starts it.
std::uint32_t groom_write_credit(groom_control* gc, std::uint16_t block);
// Accounts one completed request of the log (`force`: whatever the balance).
void groom_throttle_account(qvo_log* log, const nand_request* req, bool force);
// The step while host writes are ahead (balance positive), its negative
// otherwise; 0 without a groomer.
std::int32_t groom_throttle_sign(qvo_log* log);
// Host bytes written, for the groom selector's idle test.
void groom_note_host_bytes(qvo_log* log, std::uint64_t bytes);

}  // namespace qvo::driver
