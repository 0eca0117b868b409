#include "lib/qvo_mgmt/app/option_scanner.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qvo {
namespace {

constexpr char agent_short[] = "h::iufs::vro:c:t:d";
int verbose_flag = 0;

const qvo::option agent_long[] = {
    {"verbose", no_argument, &verbose_flag, 1},
    {"brief", no_argument, &verbose_flag, 0},
    {"help", optional_argument, nullptr, 'h'},
    {"install", no_argument, nullptr, 'i'},
    {"uninstall", no_argument, nullptr, 'u'},
    {"foreground", no_argument, nullptr, 'f'},
    {"sim", optional_argument, nullptr, 's'},
    {"version", no_argument, nullptr, 'v'},
    {"runonce", no_argument, nullptr, 'r'},
    {"outfile", required_argument, nullptr, 'o'},
    {"cfg-path", required_argument, nullptr, 'c'},
    {"runtime-data-path", required_argument, nullptr, 't'},
    {"debug", no_argument, nullptr, 'd'},
    {"verify-assert-is-disabled", no_argument, nullptr, 2},
    {nullptr, 0, nullptr, 0},
};

// The same table for the C library's scanner.
std::vector<::option> c_library_table() {
    std::vector<::option> out;
    for (const auto* o = agent_long;; ++o) {
        out.push_back({o->name, o->has_arg, o->flag, o->val});
        if (!o->name) break;
    }
    return out;
}

struct scan {
    std::vector<std::string> results;  // "f", "o=file", "?", "#2" ...
    std::vector<std::string> argv;     // after the scan
    int optind = 0;
    std::string messages;
};

std::string describe(int c, const char* arg) {
    std::string r = c == 0   ? "flag"
                    : c < 32 ? "#" + std::to_string(c)
                             : std::string(1, static_cast<char>(c));
    if (arg) r += "=" + std::string(arg);
    return r;
}

scan run_qvo(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    reset_option_scanner_for_test();
    scan out;
    testing::internal::CaptureStderr();
    for (int c; (c = qvo::getopt_long(static_cast<int>(words.size()), argv.data(), agent_short,
                                      agent_long, nullptr)) != -1;)
        out.results.push_back(describe(c, qvo::optarg));
    out.messages = testing::internal::GetCapturedStderr();
    out.optind = qvo::optind;
    for (std::size_t i = 0; i < words.size(); ++i) out.argv.push_back(argv[i]);
    return out;
}

scan run_c_library(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const auto table = c_library_table();
    ::optind = 0;
    ::opterr = 0;
    scan out;
    for (int c; (c = ::getopt_long(static_cast<int>(words.size()), argv.data(), agent_short,
                                   table.data(), nullptr)) != -1;)
        out.results.push_back(describe(c, ::optarg));
    out.optind = ::optind;
    for (std::size_t i = 0; i < words.size(); ++i) out.argv.push_back(argv[i]);
    return out;
}

using words = std::vector<std::string>;

TEST(option_scanner, agrees_with_the_c_library_apart_from_messages) {
    const words cases[] = {
        {"prog"},
        {"prog", "a", "-f", "b"},
        {"prog", "a", "-f", "--", "-r"},
        {"prog", "a", "--", "b"},
        {"prog", "-hprivate"},
        {"prog", "-h", "private"},
        {"prog", "-ofile", "x", "-o", "-d"},
        {"prog", "-fx", "y"},
        {"prog", "-frd", "-c", "cfg", "z", "-tdata"},
        {"prog", "--help=private", "--verb", "--brief", "w", "--cfg-path", "c1", "--cfg=c2"},
        {"prog", "--ver", "--foreground=yes", "--nosuch=1", "-x", "-:"},
        {"prog", "-", "-sbuild7:9060", "--sim", "--sim=h:1", "q"},
        {"prog", "a", "b", "-f", "c", "-r", "d", "e", "-i"},
        {"prog", "--verify-assert-is-disabled", "--runonce"},
        {"prog", "x", "--outfile"},
        {"prog", "-r", "-o"},
    };
    for (const auto& c : cases) {
        const scan mine = run_qvo(c), theirs = run_c_library(c);
        std::string label;
        for (const auto& w : c) label += w + " ";
        EXPECT_EQ(mine.results, theirs.results) << label;
        EXPECT_EQ(mine.argv, theirs.argv) << label;
        EXPECT_EQ(mine.optind, theirs.optind) << label;
    }
}

TEST(option_scanner, writes_its_messages_without_program_name_or_line_end) {
    const struct {
        words argv;
        std::string message;
        int optopt;
    } cases[] = {
        {{"prog", "-x"}, "unknown option -- x", 'x'},
        {{"prog", "-o"}, "option requires an argument -- o", 'o'},
        {{"prog", "--ver"}, "ambiguous option -- ver", 0},
        {{"prog", "--foreground=yes"}, "option doesn't take an argument -- foreground", 'f'},
        {{"prog", "--verbose=1"}, "option doesn't take an argument -- verbose", 0},
        {{"prog", "--outfile"}, "option requires an argument -- outfile", 'o'},
        {{"prog", "--nosuch=1"}, "unknown option -- nosuch=1", 0},
    };
    for (const auto& c : cases) {
        const scan s = run_qvo(c.argv);
        EXPECT_EQ(s.results, words{"?"}) << c.message;
        EXPECT_EQ(s.messages, c.message);
        EXPECT_EQ(qvo::optopt, c.optopt) << c.message;
    }
}

TEST(option_scanner, a_long_option_missing_its_argument_is_not_scanned_again) {
    words argv_words{"prog", "--outfile"};
    std::vector<char*> argv{argv_words[0].data(), argv_words[1].data(), nullptr};
    reset_option_scanner_for_test();
    testing::internal::CaptureStderr();
    EXPECT_EQ(qvo::getopt_long(2, argv.data(), agent_short, agent_long, nullptr), '?');
    EXPECT_EQ(qvo::getopt_long(2, argv.data(), agent_short, agent_long, nullptr), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(qvo::optind, 2);
}

TEST(option_scanner, posixly_correct_stops_at_the_first_non_option) {
    setenv("POSIXLY_CORRECT", "1", 1);
    const scan s = run_qvo({"prog", "a", "-f", "b"});
    unsetenv("POSIXLY_CORRECT");
    EXPECT_TRUE(s.results.empty());
    EXPECT_EQ(s.optind, 1);
    EXPECT_EQ(s.argv, (words{"prog", "a", "-f", "b"}));
}

TEST(option_scanner, flags_and_long_index) {
    words argv_words{"prog", "--verb", "--debug"};
    std::vector<char*> argv{argv_words[0].data(), argv_words[1].data(), argv_words[2].data(),
                            nullptr};
    reset_option_scanner_for_test();
    verbose_flag = 0;
    int index = -1;
    EXPECT_EQ(qvo::getopt_long(3, argv.data(), agent_short, agent_long, &index), 0);
    EXPECT_EQ(verbose_flag, 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(qvo::getopt_long(3, argv.data(), agent_short, agent_long, &index), 'd');
    EXPECT_EQ(index, 12);
    EXPECT_EQ(qvo::getopt_long(3, argv.data(), agent_short, agent_long, &index), -1);
}

}  // namespace
}  // namespace qvo
