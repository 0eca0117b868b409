#include "lib/qvo_mgmt/exception_handler/mini_dumper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "platform/win32/event_log.h"
#include "platform/win32/modules.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> dumps() {
    std::vector<fs::path> out;
    const fs::path dir = mini_dumper::dump_dir();
    if (dir.empty() || !fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

std::string last_event_message() {
    const auto events = win32::read_event_journal();
    if (events.empty() || events.back().strings.size() != 2) return {};
    EXPECT_EQ(events.back().strings[0], "exception_handler");
    EXPECT_EQ(events.back().id, 0xC0000001u);
    EXPECT_EQ(events.back().source, "qvo-agent");
    return events.back().strings[1];
}

TEST(mini_dumper, exception_codes_have_names) {
    const struct {
        DWORD code;
        const char* name;
    } cases[] = {
        {0xC0000005, "Access violation"}, {0xC000008E, "Divide by zero"},
        {0xC0000094, "Divide by zero"},   {0xC0000091, "Overflow fault"},
        {0xC0000095, "Overflow fault"},   {0xC00000FD, "Stack overflow"},
        {0x80000003, "Breakpoint"},       {0xE06D7363, "Unknown exception"},
    };
    for (const auto& c : cases) EXPECT_STREQ(mini_dumper::exception_name(c.code), c.name);
}

TEST(mini_dumper, a_faulting_child_leaves_its_report_a_fatal_line_and_an_event) {
    test::temp_dir logs("dump-log");
    const fs::path log = logs / "qvo-agent.log";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static mini_dumper dumper("qvo-agent");
        mini_dumper::set_log_file(log);
        raise(SIGSEGV);
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    // The parent's own instance names the same private folder.
    static mini_dumper parent_view("qvo-agent");
    SetUnhandledExceptionFilter(nullptr);
    const fs::path dir = mini_dumper::dump_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name, "qvo-agent-" + std::to_string(child) + "-0.dmp");
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string report = test::read_file(files[0]);
    EXPECT_NE(report.find("exception code: 0xc0000005"), std::string::npos) << report;
    EXPECT_NE(report.find("stack:"), std::string::npos);

    const std::string expected =
        "Access violation (0xc0000005) in qvo-agent. Saved mini-dump file to '" +
        files[0].string() + "'. ";
    const std::string line = test::read_file(log);
    EXPECT_TRUE(std::regex_search(
        line, std::regex("^\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z FATAL exception_handler - ")))
        << line;
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    EXPECT_EQ(last_event_message(), expected);
}

TEST(mini_dumper, without_the_debug_library_nothing_is_written_and_the_search_goes_on) {
    static mini_dumper dumper("qvo-agent");
    SetUnhandledExceptionFilter(nullptr);
    test::temp_dir logs("dump-log");
    mini_dumper::set_log_file(logs / "qvo-agent.log");
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xE06D7363;
    EXCEPTION_POINTERS pointers{&record, nullptr};

    win32::set_module_present_for_test("DBGHELP.DLL", false);
    const auto before = dumps().size();
    EXPECT_EQ(mini_dumper::top_level_exception_filter(&pointers), 0);
    win32::set_module_present_for_test("DBGHELP.DLL", true);
    EXPECT_EQ(last_event_message(),
              "Unknown exception (0xe06d7363) in qvo-agent. Can't create mini-dump file: Unable to "
              "locate DBGHELP.DLL.");

    win32::set_module_export_missing_for_test("DBGHELP.DLL", "MiniDumpWriteDump");
    EXPECT_EQ(mini_dumper::top_level_exception_filter(&pointers), 0);
    win32::set_module_export_missing_for_test("DBGHELP.DLL", nullptr);
    EXPECT_NE(last_event_message().find("The DBGHELP.DLL located is too old."), std::string::npos);
    EXPECT_EQ(dumps().size(), before);

    // Two faults never share a file.
    EXPECT_EQ(mini_dumper::top_level_exception_filter(&pointers), 1);
    EXPECT_EQ(mini_dumper::top_level_exception_filter(&pointers), 1);
    EXPECT_EQ(dumps().size(), before + 2);
}

TEST(mini_dumper, a_planted_link_is_never_followed) {
    static mini_dumper dumper("qvo-agent");
    SetUnhandledExceptionFilter(nullptr);
    test::temp_dir elsewhere("victim");
    const fs::path victim = elsewhere / "victim";
    test::write_file(victim, "keep");
    // Plant links under every name the next faults could take.
    const fs::path dir = mini_dumper::dump_dir();
    for (int i = 0; i < 64; ++i)
        fs::create_symlink(victim, dir / ("qvo-agent-" + std::to_string(getpid()) + "-" +
                                          std::to_string(i) + ".dmp"));
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xC0000005;
    EXCEPTION_POINTERS pointers{&record, nullptr};
    EXPECT_EQ(mini_dumper::top_level_exception_filter(&pointers), 0);
    EXPECT_EQ(test::read_file(victim), "keep");
    EXPECT_NE(last_event_message().find("Failed to create mini-dump file '"), std::string::npos);
}

}  // namespace
}  // namespace qvo
