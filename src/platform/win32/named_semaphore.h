// Named semaphores shared between this user's processes (POSIX semaphores,
// "/dev/shm/sem.<name>" on Linux), opened so that no other user can plant or
// hold one in their place.
//
// A semaphore is created owner-only; an existing one is used only when this
// user owns it and no other user may open it. Waits are bounded, so a holder
// that died or never posts costs the waiter its time-out, not its life.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <semaphore.h>

#include <chrono>

namespace qvo::platform {

// Opens `name` ("/name"), creating it with count `initial` when missing.
// 0 with `*out` set; -EACCES when the existing semaphore belongs to another
// user or others may open it (it is left alone), another negative errno when
// it cannot be opened.
int open_private_semaphore(const char* name, unsigned initial, sem_t** out);

// Takes the semaphore, waiting at most `timeout`. 0; -ETIMEDOUT; another
// negative errno when the wait fails.
int wait_semaphore(sem_t* sem, std::chrono::milliseconds timeout);

}  // namespace qvo::platform
