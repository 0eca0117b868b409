#include "platform/win32/event_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/last_error.h"

namespace {

using qvo::win32::read_event_journal;

TEST(event_log, reported_events_are_read_back_with_every_field) {
    HANDLE source = RegisterEventSourceW(nullptr, u"qvo-agent");
    ASSERT_NE(nullptr, source);
    LPCWSTR strings[] = {u"trace.handles.device", u"card \u00e9 went away"};
    unsigned char data[] = {0x00, 0xff, 0x10};
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 1001, nullptr, 2, sizeof data,
                             strings, data));
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 3, 1002, nullptr, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(DeregisterEventSource(source));

    const auto events = read_event_journal();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("qvo-agent", events[0].source);
    EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[0].type);
    EXPECT_EQ(1001u, events[0].id);
    EXPECT_EQ((std::vector<std::string>{"trace.handles.device", "card \xc3\xa9 went away"}),
              events[0].strings);
    EXPECT_EQ((std::vector<std::uint8_t>{0x00, 0xff, 0x10}), events[0].data);
    EXPECT_EQ(20u + 4u, events[0].time.size());  // 2026-12-17T18:00:00.123Z
    EXPECT_EQ(EVENTLOG_ERROR_TYPE, events[1].type);
    EXPECT_EQ(3u, events[1].category);
    EXPECT_TRUE(events[1].strings.empty());
}

TEST(event_log, remote_servers_and_bad_arguments_are_refused) {
    EXPECT_EQ(nullptr, RegisterEventSourceW(u"otherhost", u"qvo-agent"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(nullptr, RegisterEventSourceW(nullptr, nullptr));

    HANDLE source = RegisterEventSourceW(nullptr, u"qvo-agent");
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_FALSE(ReportEventW(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    DeregisterEventSource(source);
    EXPECT_TRUE(read_event_journal().empty());
}

TEST(event_log, lines_from_concurrent_processes_never_interleave) {
    constexpr int processes = 4, per_process = 50;
    const std::u16string long_text(2000, u'x');  // longer than one pipe-sized write
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HANDLE source = RegisterEventSourceW(nullptr, u"writer");
            LPCWSTR strings[] = {long_text.c_str()};
            for (int i = 0; i < per_process; ++i) {
                if (!ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0,
                                  static_cast<DWORD>(p * 100 + i), nullptr, 1, 0, strings,
                                  nullptr)) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto events = read_event_journal();
    ASSERT_EQ(static_cast<std::size_t>(processes * per_process), events.size());
    for (const auto& e : events) {
        ASSERT_EQ(1u, e.strings.size());
        EXPECT_EQ(2000u, e.strings[0].size());
    }
}

}  // namespace
