// The media event log of a card of the driver host: read, rendered as XML,
// written back, and refused on another card unless told to ignore it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <tinyxml.h>

#include "driver_host_process.h"
#include "kbl/kbl.h"
#include "kbl/library_state.h"
#include "platform/places/places.h"

namespace {

class mel_host : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.start_attached(1));
        qvo_error e{};
        ASSERT_EQ(kbl_init(kbl::default_access_code, &e), 0u) << e.message;
        for (int n = 0; n < 1; ++n) {
            ASSERT_EQ(kbl_nmx_create_by_index(n, &cards[n], &e), 0u) << e.message;
            // A card's log is written while the card is detached.
            kbl_handle* detach = nullptr;
            ASSERT_EQ(kbl_nmx_detach_create(cards[n], &detach, &e), 0u);
            kbl_nmx_detach_set_force(detach, 1, nullptr);
            kbl_op_start(detach, nullptr);
            const std::uint64_t code = kbl_op_wait_for_result(detach, &e);
            EXPECT_TRUE(code == 0 || code == 26) << e.message;
            kbl_destroy(&detach, nullptr);
        }
    }
    void TearDown() override {
        for (auto& c : cards) kbl_destroy(&c, nullptr);
        kbl_fini();
        EXPECT_TRUE(host.stop());
    }
    // The card's log as XML.
    std::string read_log(kbl_handle* card) {
        kbl_handle* mel = nullptr;
        qvo_error e{};
        EXPECT_EQ(kbl_nmx_mel_create(&mel, &e), 0u);
        EXPECT_EQ(kbl_nmx_mel_set_pretty_print(mel, 1, &e), 0u);
        EXPECT_EQ(kbl_nmx_mel_read_from_nmx(mel, card, &e), 0u) << e.message;
        const char* xml = nullptr;
        EXPECT_EQ(kbl_nmx_mel_write_to_xml(mel, &xml, &e), 0u) << e.message;
        std::string text = xml ? xml : "";
        kbl_destroy(&mel, nullptr);
        return text;
    }
    std::uint64_t write_log(kbl_handle* card, const std::string& xml, bool ignore) {
        kbl_handle* mel = nullptr;
        qvo_error e{};
        EXPECT_EQ(kbl_nmx_mel_create(&mel, &e), 0u);
        kbl_nmx_mel_read_from_xml(mel, xml.c_str(), &e);
        kbl_nmx_mel_set_ignore_incompatibility(mel, ignore ? 1 : 0, &e);
        const std::uint64_t code = kbl_nmx_mel_write_to_nmx(mel, card, &e);
        kbl_destroy(&mel, nullptr);
        return code;
    }
    qvo::test::driver_host_process host;
    kbl_handle* cards[1] = {};
};

// The card's log with one retirement added.
std::string with_retirement(const std::string& xml) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    TiXmlElement* log = doc.FirstChildElement("media_event_log");
    if (!log) return {};
    TiXmlElement event("event");
    event.SetAttribute("type", "explicit retirement");
    event.SetAttribute("leb", 5);
    event.SetAttribute("tool", "qvo-test");
    event.SetAttribute("reason", "check");
    TiXmlElement failure("failure");
    failure.SetAttribute("chip", 3);
    failure.SetAttribute("peb", 17);
    event.InsertEndChild(failure);
    log->InsertEndChild(event);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.CStr();
}

TEST_F(mel_host, a_cards_log_round_trips_and_another_cards_log_is_refused) {
    const std::string xml = read_log(cards[0]);
    ASSERT_NE(xml.find("<media_event_log"), std::string::npos) << xml;
    const auto file = std::filesystem::path(qvo::platform::state_dir()) / "mel.xml";
    std::ofstream(file) << xml;
    EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);

    const std::string changed = with_retirement(xml);
    EXPECT_EQ(write_log(cards[0], changed, false), 0u);
    const std::string back = read_log(cards[0]);
    EXPECT_NE(
        back.find("type=\"explicit retirement\" leb=\"5\" tool=\"qvo-test\" reason=\"check\""),
        std::string::npos)
        << back;
    EXPECT_NE(back.find("<failure chip=\"3\" peb=\"17\" />"), std::string::npos) << back;

    // A log read from another card (another serial number) is refused and
    // leaves the card's log as it was, unless the difference is ignored.
    std::string other = changed;
    const std::size_t serial = other.find("serial=\"") + 8;
    other.replace(serial, other.find('"', serial) - serial, "9999X0001");
    other.replace(other.find("qvo-test"), 8, "qvo-othr");
    EXPECT_EQ(write_log(cards[0], other, false), 63u);
    EXPECT_EQ(read_log(cards[0]), back);
    EXPECT_EQ(write_log(cards[0], other, true), 0u);
    EXPECT_NE(read_log(cards[0]).find("qvo-othr"), std::string::npos);
}

}  // namespace
