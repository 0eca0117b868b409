#include "lib/qvo_mgmt/app/service_config.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "lib/qvo_logger/audit_initiator.h"
#include "lib/qvo_mgmt/app/smtp_settings.h"
#include "log_capture.h"
#include "platform/win32/event_log.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

class recording_reader : public service_config_base {
public:
    bool read_config_from_xml(const TiXmlHandle& root) override {
        ++calls;
        root_name = root.ToElement()->Value();
        if (auto smtp = root.FirstChildElement("smtp-settings").ToElement())
            smtp_ = std::make_shared<smtp_settings>(*smtp);
        return answer;
    }
    int calls = 0;
    std::string root_name;
    bool answer = true;
    std::shared_ptr<smtp_settings> smtp_;
};

TEST(service_config, bad_files_are_reported_and_refused) {
    default_audit_initiator = "qvo-agent";
    test::temp_dir dir;
    struct row {
        const char* name;
        const char* content;  // null: no file
        const char* report;
    } rows[] = {
        {"missing.xml", nullptr, "Unable to open service config file: "},
        {"empty.xml", "", "Unable to open service config file: "},
        {"truncated.xml", "<cfg><a>1</a>", "Unable to open service config file: "},
        {"bare.xml", "<?xml version=\"1.0\"?>\n<!-- nothing here -->\n",
         "Unable to get root element"},
    };
    std::size_t events = 0;
    for (const auto& r : rows) {
        const auto path = (dir / r.name).string();
        if (r.content) test::write_file(path, r.content);
        test::log_capture capture("service_config_base");
        recording_reader reader;
        EXPECT_FALSE(reader.read_config(path)) << r.name;
        EXPECT_EQ(reader.calls, 0);
        const bool names_path = std::string(r.report).find("open") != std::string::npos;
        const std::string expected = r.report + (names_path ? path : std::string());
        EXPECT_TRUE(capture.contains("ERROR", expected)) << r.name;
        auto journal = win32::read_event_journal();
        ASSERT_EQ(journal.size(), ++events);
        EXPECT_EQ(journal.back().id, 0xC0000001u);
        EXPECT_EQ(journal.back().source, "qvo-agent");
    }
}

TEST(service_config, any_root_goes_to_the_derived_reader) {
    test::temp_dir dir;
    test::write_file(dir / "cfg.xml", "<?xml version=\"1.0\"?><!-- c --><anything a=\"1\"/>");
    recording_reader reader;
    EXPECT_TRUE(reader.read_config((dir / "cfg.xml").string()));
    EXPECT_EQ(reader.root_name, "anything");
    reader.answer = false;
    test::log_capture capture("service_config_base");
    EXPECT_FALSE(reader.read_config((dir / "cfg.xml").string()));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(reader.calls, 2);
}

std::shared_ptr<smtp_settings> smtp_from(const std::string& inner) {
    test::temp_dir dir;
    test::write_file(dir / "cfg.xml", "<cfg><smtp-settings>" + inner + "</smtp-settings></cfg>");
    recording_reader reader;
    EXPECT_TRUE(reader.read_config((dir / "cfg.xml").string()));
    return reader.smtp_;
}

TEST(smtp_settings_test, defaults_and_full_settings) {
    auto empty = smtp_from("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->sender_name());
    EXPECT_FALSE(empty->auth_password());
    EXPECT_EQ(empty->server_port(), 25);
    EXPECT_TRUE(empty->use_ssl());

    auto full = smtp_from(
        "<sender><name>Agent</name><email>agent@example.org</email></sender>"
        "<server><hostname>mail.example.org</hostname><port>587</port><use-ssl>false</use-ssl>"
        "</server><server><hostname>second</hostname></server>"
        "<auth><username>u</username><password> p&amp;w </password></auth>");
    EXPECT_EQ(*full->sender_name(), "Agent");
    EXPECT_EQ(*full->sender_email(), "agent@example.org");
    EXPECT_EQ(*full->server_hostname(), "mail.example.org");  // only the first server counts
    EXPECT_EQ(full->server_port(), 587);
    EXPECT_FALSE(full->use_ssl());
    EXPECT_EQ(*full->auth_username(), "u");
    EXPECT_EQ(*full->auth_password(), " p&w ");  // exactly as written

    auto partial = smtp_from("<sender><email>a@b</email><name/></sender>");
    EXPECT_FALSE(partial->sender_name());
    EXPECT_EQ(*partial->sender_email(), "a@b");
}

TEST(smtp_settings_test, port_and_ssl_texts) {
    struct row {
        const char* port;
        int expected;
    } ports[] = {{"587", 587}, {"+587", 587}, {"587 ", 25},       {"abc", 25},
                 {"", 25},     {"-", 25},     {"99999999999", 25}};
    for (const auto& r : ports) {
        auto s = smtp_from(std::string("<server><port>") + r.port + "</port></server>");
        EXPECT_EQ(s->server_port(), r.expected) << "'" << r.port << "'";
    }
    struct ssl_row {
        const char* text;
        bool expected;
    } ssl[] = {{"TRUE", true}, {"tRuE", true},   {"yes", false},
               {"1", false},   {" true", false}, {"", true}};
    for (const auto& r : ssl) {
        auto s = smtp_from(std::string("<server><use-ssl>") + r.text + "</use-ssl></server>");
        EXPECT_EQ(s->use_ssl(), r.expected) << "'" << r.text << "'";
    }
}

}  // namespace
}  // namespace qvo
