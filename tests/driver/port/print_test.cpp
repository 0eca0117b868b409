// The log sink: which records each class produces.
#include <gtest/gtest.h>

#include <string>

#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_print.h"

namespace {

using qvo::kernel::trace_capture_for_test;
using qvo::kernel::trace_record;

class print_sink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kqvo_event_provider_register(), 0);
        qvo::kernel::trace_capture_clear_for_test();
    }
    void TearDown() override {
        kqvo_event_provider_unregister();
        win_log_verbose = 1;
    }
    static std::vector<trace_record> events() {
        std::vector<trace_record> out;
        for (auto& r : trace_capture_for_test())
            if (!r.debugger) out.push_back(r);
        return out;
    }
};

TEST_F(print_sink, class_chooses_the_event) {
    kqvo_print("zdv0: info %d\n", 1, 1);
    kqvo_print("zdv0: warn\n", 2);
    kqvo_print("zdv0: error\n", 3);
    kqvo_print("zdv0: odd class\n", 7);
    const auto e = events();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].id, 4);
    EXPECT_EQ(e[0].level, 4);
    EXPECT_EQ(e[0].text, "zdv0: info 1\n");
    EXPECT_EQ(e[1].id, 5);
    EXPECT_EQ(e[1].level, 3);
    EXPECT_EQ(e[2].id, 6);
    EXPECT_EQ(e[2].level, 2);
    EXPECT_EQ(e[3].id, 4);
    EXPECT_EQ(e[0].provider, kqvo_event_provider_guid);
    EXPECT_EQ(e[0].keyword, KQVO_EVENT_KEYWORD);
}

TEST_F(print_sink, verbose_class_reaches_only_the_debugger_unless_asked) {
    win_log_verbose = 0;
    kqvo_print("quiet\n", 0);
    EXPECT_TRUE(events().empty());
    const auto all = trace_capture_for_test();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].debugger);
    win_log_verbose = 1;
    kqvo_print("loud\n", 0);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(print_sink, long_message_is_cut_to_4095_characters) {
    const std::string text(5000, 'x');
    kqvo_print("%s", 3, text.c_str());
    const auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text.size(), 4095u);
}

TEST_F(print_sink, no_events_without_the_provider) {
    kqvo_event_provider_unregister();
    kqvo_print("lost\n", 3);
    EXPECT_TRUE(events().empty());
}

TEST_F(print_sink, hex_lines) {
    const unsigned char data[] = {0x00, 0x01, 0xAB, 0xFF, 0x10};
    kqvo_print_hex(data, sizeof data, 2, " %02x", "%04x:", "dump%d ", 7);
    std::vector<std::string> lines;
    for (auto& r : trace_capture_for_test())
        if (r.debugger) lines.push_back(r.text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "dump7 0000: 00 01\n");
    EXPECT_EQ(lines[1], "dump7 0002: ab ff\n");
    EXPECT_EQ(lines[2], "dump7 0004: 10\n");
}

}  // namespace
