#include "lib/qvo_mgmt/app/option_scanner.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvo {

int optind = 0;
char* optarg = nullptr;
int optopt = 0;

namespace {

// The rest of the current cluster of short options; null when none.
const char* next_char = nullptr;
// The block of non-options skipped so far: [first_nonopt, last_nonopt);
// last_nonopt is -1 while no option has followed the block.
int first_nonopt = -1;
int last_nonopt = -1;

option_message_style message_style = option_message_style::management;

// Writes one scanner message to standard error in the chosen style.
void report(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (message_style == option_message_style::utility) {
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        std::fprintf(stderr, "%s\n", text);
    } else {
        std::fputs(text, stderr);
    }
}

bool scan_position_empty() {
    return next_char == nullptr || *next_char == '\0';
}

// Moves the options [last_nonopt, end) in front of the block of non-options,
// each run keeping its order.
void exchange(char** argv, int end) {
    std::rotate(argv + first_nonopt, argv + last_nonopt, argv + end);
    first_nonopt += end - last_nonopt;
    last_nonopt = -1;
}

// At the end of the options: puts the skipped block behind the options
// scanned and leaves optind on its first element.
int finish_scan(char** argv) {
    next_char = nullptr;
    if (first_nonopt != -1) {
        if (last_nonopt != -1) exchange(argv, optind);
        optind = first_nonopt;
    }
    first_nonopt = last_nonopt = -1;
    return -1;
}

int long_option(int argc, char** argv, const char* text, const option* long_options,
                int* longindex) {
    ++optind;
    next_char = nullptr;
    if (*text == '\0') {
        if (first_nonopt != -1 && last_nonopt != -1) {
            const int block = last_nonopt - first_nonopt;
            exchange(argv, optind);
            optind -= block;
        }
        first_nonopt = last_nonopt = -1;
        return -1;
    }
    const char* equals = std::strchr(text, '=');
    const int name_len =
        equals ? static_cast<int>(equals - text) : static_cast<int>(std::strlen(text));
    const char* value = equals ? equals + 1 : nullptr;

    int chosen = -1;
    int matches = 0;
    for (int i = 0; long_options && long_options[i].name; ++i) {
        const char* name = long_options[i].name;
        if (std::strncmp(name, text, name_len) != 0) continue;
        if (static_cast<int>(std::strlen(name)) == name_len) {
            chosen = i;
            matches = 1;
            break;
        }
        if (matches++ == 0) chosen = i;
    }
    if (matches > 1) {
        report("ambiguous option -- %.*s", name_len, text);
        optopt = 0;
        return '?';
    }
    if (chosen == -1) {
        report("unknown option -- %s", text);
        optopt = 0;
        return '?';
    }
    const option& entry = long_options[chosen];
    const int error_optopt = entry.flag ? 0 : entry.val;
    if (entry.has_arg == no_argument && value) {
        report("option doesn't take an argument -- %.*s", name_len, text);
        optopt = error_optopt;
        return '?';
    }
    if (entry.has_arg != no_argument && value) {
        optarg = const_cast<char*>(value);
    } else if (entry.has_arg == required_argument) {
        if (optind >= argc) {
            report("option requires an argument -- %s", text);
            optopt = error_optopt;
            return '?';
        }
        optarg = argv[optind++];
    }
    if (longindex) *longindex = chosen;
    if (entry.flag) {
        *entry.flag = entry.val;
        return 0;
    }
    return entry.val;
}

}  // namespace

int getopt_long(int argc, char** argv, const char* options, const option* long_options,
                int* longindex) {
    optarg = nullptr;
    if (optind == 0) optind = 1;

    while (scan_position_empty()) {
        if (optind >= argc) return finish_scan(argv);
        const char* element = argv[optind];
        if (element[0] != '-' || element[1] == '\0') {
            if (std::getenv("POSIXLY_CORRECT")) return -1;
            if (first_nonopt == -1)
                first_nonopt = optind;
            else if (last_nonopt != -1)
                exchange(argv, optind);
            ++optind;
            continue;
        }
        if (first_nonopt != -1 && last_nonopt == -1) last_nonopt = optind;
        if (element[1] == '-') return long_option(argc, argv, element + 2, long_options, longindex);
        next_char = element + 1;
    }

    const char c = *next_char++;
    const bool cluster_done = *next_char == '\0';
    const char* spec = c == ':' ? nullptr : std::strchr(options, c);
    if (spec == nullptr) {
        if (cluster_done) ++optind;
        report("unknown option -- %c", c);
        optopt = static_cast<unsigned char>(c);
        return '?';
    }
    if (spec[1] != ':') {
        if (cluster_done) ++optind;
        return static_cast<unsigned char>(c);
    }
    const bool optional = spec[2] == ':';
    if (!cluster_done) {
        optarg = const_cast<char*>(next_char);
    } else if (!optional) {
        ++optind;
        if (optind >= argc) {
            next_char = nullptr;
            report("option requires an argument -- %c", c);
            optopt = static_cast<unsigned char>(c);
            return '?';
        }
        optarg = argv[optind];
    }
    next_char = nullptr;
    ++optind;
    return static_cast<unsigned char>(c);
}

void set_option_message_style(option_message_style style) {
    message_style = style;
}

void reset_option_scanner_for_test() {
    optind = 0;
    optarg = nullptr;
    optopt = 0;
    next_char = nullptr;
    first_nonopt = last_nonopt = -1;
}

}  // namespace qvo
