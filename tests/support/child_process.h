// Helper processes of the tests.
//
// A test program can hold named child entries: started with --child=<name>,
// the program runs that entry instead of its tests and exits with its result.
// A child that a test forks (a second process of the program, or the driver
// host) is tied to the test's life, so a test that crashes never leaves one
// running.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvo::test {

// Registers `run` as the child entry `name` (at static initialisation).
struct child_entry {
    child_entry(const char* name, int (*run)());
};

// In a forked child, before exec: the child is killed when `parent` (the
// test process that forked it) dies; exits at once when it already has.
void die_with_parent(pid_t parent);

// Starts the program args[0] with `args` (tied to this process, in this
// test's device and state folders); the child's pid, or -1.
pid_t start_program(const std::vector<std::string>& args);

// Sends `signal` to the child and waits for it: true when it exited with
// status 0.
bool end_program(pid_t pid, int signal);

// Starts this program as the child entry `name` (tied to this process);
// the child's pid, or -1.
pid_t start_child(const char* name);

// The entry named by a --child=<name> argument, run; -1 when there is no
// such argument, else the entry's exit code (127 for an unknown name).
int run_child_if_asked(int argc, char** argv);

}  // namespace qvo::test
