// The management programs' command-line option scanner with the getopt_long
// interface: short options (clustered or not, ":" required and "::" attached
// optional arguments) and long options ("--name", "--name=value" or
// "--name value", matched by unambiguous prefix). Non-options are moved
// behind the options unless "POSIXLY_CORRECT" is in the environment; "--"
// ends the options.
//
// It lives in namespace qvo so that it never binds to the C library's
// getopt_long. Differences from the C library: the messages carry no program
// name and no line end. A long option missing its required argument is
// stepped over like any refused option, so a caller that scans on after "?"
// always comes to the end.
//
// Not reentrant: the state is process-wide, as the interface requires; the
// programs call it at start-up from one thread.
#pragma once

namespace qvo {

struct option {
    const char* name;  // without the leading "--"; null ends the table
    int has_arg;       // no_argument, required_argument or optional_argument
    int* flag;         // when set, val is stored here and 0 returned
    int val;
};

inline constexpr int no_argument = 0;
inline constexpr int required_argument = 1;
inline constexpr int optional_argument = 2;

// Index of the next element to scan (0 starts a scan; the first call makes it
// 1), the argument of the option just returned, the offending option after
// "?".
extern int optind;
extern char* optarg;
extern int optopt;

// Returns the option letter, a long option's val (or 0 after storing it
// through its flag), '?' after an error (message on standard error) and -1
// at the end, when optind indexes the first non-option.
int getopt_long(int argc, char** argv, const char* options, const option* long_options,
                int* longindex);

// How the scanner words its messages: the management programs' (lower case,
// no line end) or the maintenance utilities' (capitalised, one line each).
enum class option_message_style { management, utility };
void set_option_message_style(option_message_style style);

// Test hook: forgets the scan state (optind back to 0).
void reset_option_scanner_for_test();

}  // namespace qvo
