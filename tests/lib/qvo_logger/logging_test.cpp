#include <gtest/gtest.h>
#include <json/json.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <sstream>
#include <thread>

#include "lib/qvo_logger/audit_initiator.h"
#include "lib/qvo_logger/audit_layouts.h"
#include "lib/qvo_logger/logging_setup.h"
#include "lib/qvo_logger/tracer.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

const char* properties =
    "log4j.defaultLogLevel=info\n"
    "log4j.appender.rootRollingFile.File=/nowhere/else.log\n"
    "log4j.appender.rootRollingFile.layout=org.apache.log4j.PatternLayout\n"
    "log4j.appender.rootRollingFile.layout.ConversionPattern=%p %c %m%n\n"
    "log4j.appender.rootConsole.layout=org.apache.log4j.PatternLayout\n"
    "log4j.appender.rootConsole.layout.ConversionPattern=%m%n\n"
    "log4j.logger.audit=debug, elsewhere\n"
    "log4j.appender.auditRollingFile.layout=qvo.audit_layout\n"
    "log4j.appender.auditRollingFile.layout.ConversionPattern=%c %m\n";

std::vector<Json::Value> json_lines(const fs::path& file) {
    std::vector<Json::Value> out;
    std::istringstream in(test::read_file(file));
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, line)) {
        Json::Value v;
        std::string errors;
        EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &v, &errors)) << line;
        out.push_back(v);
    }
    return out;
}

class logging_setup_test : public testing::Test {
protected:
    void SetUp() override {
        runtime = dir / "qvo";
        fs::create_directories(runtime);
        test::write_file(dir / "logcfg_agent.properties", properties);
    }
    fs::path logs() const { return dir / "qvo-logs"; }

    test::temp_dir dir;
    fs::path runtime;
};

TEST_F(logging_setup_test, file_mode_writes_the_main_and_both_audit_logs) {
    ASSERT_TRUE(setup_logging(dir / "logcfg_agent.properties", runtime, "qvo-agent", false,
                              log_level_from_file));
    EXPECT_EQ(default_audit_initiator, "qvo-agent");
    LOG4CXX_INFO(log4cxx::Logger::getLogger("service"), "agent started");
    LOG4CXX_DEBUG(log4cxx::Logger::getLogger("service"), "below the file's level");
    LOG4CXX_INFO(log4cxx::Logger::getLogger("audit.command"), "ran \"format\"\tnow\x01!");

    const auto main_log = test::read_file(logs() / "qvo-agent.log");
    EXPECT_NE(main_log.find("INFO service agent started"), std::string::npos);
    EXPECT_EQ(main_log.find("below the file's level"), std::string::npos);
    EXPECT_EQ(main_log.find("ran"), std::string::npos);  // audit stays out of the main log

    auto records = json_lines(logs() / "qvo-agent.audit.log.json");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["initiator"].asString(), "qvo-agent");
    EXPECT_EQ(records[0]["level"].asString(), "INFO");
    EXPECT_EQ(records[0]["subsystem"].asString(), "command");
    EXPECT_EQ(records[0]["message"].asString(), "ran \"format\"\tnow\x01!");
    EXPECT_TRUE(records[0]["timestamp"].isInt64());
    EXPECT_EQ(records[0].getMemberNames(),
              (std::vector<std::string>{"initiator", "level", "message", "subsystem", "thread",
                                        "timestamp"}));

    EXPECT_EQ(test::read_file(logs() / "qvo-agent.audit.log"),
              "audit.command ran \"format\"\tnow\x01!. Initiator: qvo-agent.\r\n");
    EXPECT_EQ(current_log_dir(runtime), logs());
    EXPECT_FALSE(fs::exists("/nowhere/else.log"));
    EXPECT_EQ(fs::status(logs()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(logging_setup_test, console_mode_keeps_the_default_log_dir) {
    ASSERT_TRUE(setup_logging(dir / "logcfg_agent.properties", runtime, "qvo-agent", true,
                              log_level_debug));
    EXPECT_EQ(current_log_dir(runtime), logs());
    EXPECT_TRUE(log4cxx::Logger::getRootLogger()->isDebugEnabled());
    EXPECT_FALSE(fs::exists(logs() / "qvo-agent.log"));
}

TEST_F(logging_setup_test, a_missing_property_file_is_reported) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setup_logging(dir / "absent.properties", runtime, "qvo-agent", true, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Missing required file: " + (dir / "absent.properties").string() + "\n");
}

log4cxx::spi::LoggingEventPtr event(const std::string& logger, const std::string& message) {
    return std::make_shared<log4cxx::spi::LoggingEvent>(logger, log4cxx::Level::getWarn(), message,
                                                        LOG4CXX_LOCATION);
}

TEST(audit_layouts_test, json_strings_escape_controls_and_keep_utf8) {
    struct row {
        std::string in, out;
    } rows[] = {
        {"plain/slash", "\"plain/slash\""},    {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""}, {"\x01\x1f", "\"\\u0001\\u001F\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},    {std::string("cut\0here", 8), "\"cut\""},
    };
    for (const auto& r : rows) EXPECT_EQ(audit_json_string(r.in), r.out);
}

TEST(audit_layouts_test, subsystem_drops_six_characters_and_thread_initiators_win) {
    default_audit_initiator = "qvo-agent";
    audit_json_layout json;
    log4cxx::helpers::Pool pool;
    struct row {
        const char* logger;
        const char* subsystem;
    } rows[] = {{"audit.command", "command"},
                {"audit.a.b", "a.b"},
                {"other.thing", "thing"},
                {"short", ""}};
    for (const auto& r : rows) {
        std::string out;
        json.format(out, event(r.logger, "m"), pool);
        EXPECT_NE(out.find(std::string("\"subsystem\":\"") + r.subsystem + "\""), std::string::npos)
            << out;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_EQ(out.find('\r'), std::string::npos);
    }

    std::thread([&] {
        audit_initiator.reset(new std::string(""));  // empty, not the default
        std::string out;
        json.format(out, event("audit.x", "m"), pool);
        EXPECT_NE(out.find("{\"initiator\":\"\",\"level\":\"WARN\""), std::string::npos) << out;
        audit_layout plain;
        plain.setConversionPattern("%m");
        log4cxx::helpers::Pool p2;
        plain.activateOptions(p2);
        std::string line;
        plain.format(line, event("audit.x", "done."), p2);
        EXPECT_EQ(line, "done. Initiator: .\r\n");
    }).join();
}

TEST(audit_layouts_test, plain_lines_end_with_one_full_stop_and_the_initiator) {
    default_audit_initiator = "qvo-agent";
    audit_layout plain;
    plain.setConversionPattern("%m");
    log4cxx::helpers::Pool pool;
    plain.activateOptions(pool);
    struct row {
        const char* message;
        const char* line;
    } rows[] = {{"saved", "saved. Initiator: qvo-agent.\r\n"},
                {"saved.", "saved. Initiator: qvo-agent.\r\n"},
                {"saved!", "saved!. Initiator: qvo-agent.\r\n"},
                {"", ". Initiator: qvo-agent.\r\n"}};
    for (const auto& r : rows) {
        std::string out;
        plain.format(out, event("audit.x", r.message), pool);
        EXPECT_EQ(out, r.line);
    }
}

TEST(tracer_test, nested_tracers_log_in_stack_order_only_at_trace_level) {
    auto logger = log4cxx::Logger::getLogger("trace_me");
    std::ostringstream sink;
    struct capture : log4cxx::AppenderSkeleton {
        std::vector<std::string> lines;
        void append(const log4cxx::spi::LoggingEventPtr& e, log4cxx::helpers::Pool&) override {
            lines.push_back(e->getRenderedMessage());
        }
        void close() override {}
        bool requiresLayout() const override { return false; }
    };
    auto appender = std::make_shared<capture>();
    logger->addAppender(appender);
    logger->setLevel(log4cxx::Level::getDebug());
    { tracer quiet(logger, "quiet"); }
    EXPECT_TRUE(appender->lines.empty());
    logger->setLevel(log4cxx::Level::getTrace());
    {
        tracer outer(logger, "modify_object");
        tracer inner(logger, "update_data_cache");
    }
    EXPECT_EQ(appender->lines,
              (std::vector<std::string>{"Enter modify_object", "Enter update_data_cache",
                                        "Leave update_data_cache", "Leave modify_object"}));
    logger->removeAppender(appender);
}

}  // namespace
}  // namespace qvo
