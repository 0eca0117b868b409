// Named step tables for multi-step set-up: each step has an action and an
// optional cleanup. The steps run in order; the first action that fails
// stops the run, and the cleanups of the steps already done run in reverse,
// so a failed set-up leaves nothing behind.
//
// An action returns 0 to go on, a negative errno to fail the run, or
// kqvo_steps_done to end it early with success (the remaining steps do not
// apply, and nothing is unwound).
#pragma once

#include <cstddef>

namespace qvo::driver {

template <typename Context>
struct kqvo_step {
    const char* name;
    int (*action)(Context* context);
    void (*cleanup)(Context* context);  // may be null
};

inline constexpr int kqvo_steps_done = 1;

// 0, or the failing action's result after unwinding. With `failed`, the
// failing step's name (null on success).
template <typename Context, std::size_t N>
int kqvo_steps_run(const kqvo_step<Context> (&steps)[N], Context* context, const char** failed = nullptr)
{
    if (failed)
        *failed = nullptr;
    for (std::size_t i = 0; i < N; ++i) {
        const int rc = steps[i].action(context);
        if (rc == kqvo_steps_done)
            return 0;
        if (rc == 0)
            continue;
        if (failed)
            *failed = steps[i].name;
        for (std::size_t j = i; j-- > 0;)
            if (steps[j].cleanup)
                steps[j].cleanup(context);
        return rc;
    }
    return 0;
}

}  // namespace qvo::driver
