// The step runner: actions in order, cleanups of the steps done in reverse
// when one fails, and an early end that unwinds nothing.
#include <gtest/gtest.h>

#include <string>

#include "driver/port/kqvo_steps.h"

namespace qvo::driver {
namespace {

struct trail {
    std::string log;
    int fail_at = -1;  // the step whose action fails
    int done_at = -1;  // the step whose action ends the run early
};

template <int N>
int act(trail* t)
{
    t->log += "a" + std::to_string(N);
    if (t->fail_at == N)
        return -5;
    return t->done_at == N ? kqvo_steps_done : 0;
}

template <int N>
void undo(trail* t)
{
    t->log += "u" + std::to_string(N);
}

constexpr kqvo_step<trail> steps[] = {
    {"first", act<0>, undo<0>},
    {"second", act<1>, nullptr},
    {"third", act<2>, undo<2>},
    {"fourth", act<3>, undo<3>},
};

TEST(kqvo_steps, a_failure_unwinds_the_steps_done_in_reverse)
{
    struct row {
        int fail_at;
        int done_at;
        int result;
        const char* failed;
        const char* log;
    };
    const row rows[] = {
        {-1, -1, 0, nullptr, "a0a1a2a3"},
        {0, -1, -5, "first", "a0"},                 // nothing done, nothing undone
        {1, -1, -5, "second", "a0a1u0"},
        {3, -1, -5, "fourth", "a0a1a2a3u2u0"},      // the failing step's own cleanup does not run
        {-1, 1, 0, nullptr, "a0a1"},                // an early end keeps what was done
    };
    for (const row& r : rows) {
        trail t;
        t.fail_at = r.fail_at;
        t.done_at = r.done_at;
        const char* failed = "unset";
        EXPECT_EQ(kqvo_steps_run(steps, &t, &failed), r.result) << r.log;
        EXPECT_EQ(t.log, r.log);
        if (r.failed)
            EXPECT_STREQ(failed, r.failed);
        else
            EXPECT_EQ(failed, nullptr);
    }
}

}  // namespace
}  // namespace qvo::driver
