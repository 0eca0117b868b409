// The media event log: the raw record rendered as XML (checked by xmllint),
// the fit of a saved log to a card, the playback of its events, and the
// media-event-log object that carries a log between a device and XML.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "device_fixture.h"
#include "kbl/kbl.h"
#include "kbl/mel_xml.h"
#include "kbl/nmx_handle.h"
#include "kbl/record.h"
#include "platform/places/places.h"

namespace kbl {
namespace {

// A raw log built entity by entity, for the typical card (33 pads, 2 planes,
// 4 banks, 100 blocks, its serial number).
struct raw_log {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(mel_header_size, 0);
    raw_log() {
        put<std::uint32_t>(bytes.data(), 4, 33);
        put<std::uint32_t>(bytes.data(), 8, 2);
        put<std::uint32_t>(bytes.data(), 12, 4);
        put<std::uint32_t>(bytes.data(), 16, 100);
        put<std::uint32_t>(bytes.data(), 20, 4);
        put<std::uint32_t>(bytes.data(), 24, 77);
        std::memcpy(bytes.data() + mel_serial_offset, test::card_serial,
                    std::strlen(test::card_serial));
    }
    raw_log& entity(std::uint8_t cls, std::uint8_t type, std::vector<std::uint8_t> body) {
        const auto size = static_cast<std::uint16_t>(body.size() + 4);
        bytes.insert(bytes.end(), {type, cls, static_cast<std::uint8_t>(size),
                                   static_cast<std::uint8_t>(size >> 8)});
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    const std::uint8_t* data() {
        put<std::uint32_t>(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size()));
        return bytes.data();
    }
};

std::vector<std::uint8_t> le(std::initializer_list<std::pair<int, std::uint64_t>> fields) {
    std::vector<std::uint8_t> out;
    for (auto [width, value] : fields)
        for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

std::string render(raw_log& log, int* rc = nullptr) {
    TiXmlDocument doc;
    const int result = uzdv_mel_parse_log(doc, log.data(), log.bytes.size());
    if (rc) *rc = result;
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    doc.Accept(&printer);
    return printer.CStr();
}

// xmllint's verdict on a document.
bool well_formed(const std::string& xml) {
    const auto file = std::filesystem::path(qvo::platform::state_dir()) / "mel.xml";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << xml;
    return std::system(("xmllint --noout " + file.string() + " 2>/dev/null").c_str()) == 0;
}

TEST(mel_parse, every_entity_kind_renders) {
    raw_log log;
    log.entity(0, 1, le({{2, 7}, {4, 2}, {2, 3}, {2, 90}, {4, 12}, {2, 479}, {2, 91}, {4, 1}}))
        .entity(2, 1, le({{8, 1500}}))
        .entity(2, 4, {})
        .entity(1, 1, le({{2, 7}}))
        .entity(0, 2, le({{2, 8}, {4, 1}, {2, 5}, {2, 95}}))
        .entity(3, 9, {1, 2, 3})
        .entity(0, 5,
                [] {
                    auto b = le({{2, 0xFFFF}});
                    for (const char* t : {"qvo-fmt\0", "worn\0\0\0\0"}) b.insert(b.end(), t, t + 8);
                    auto rest = le({{4, 1}, {2, 6}, {2, 60}});
                    b.insert(b.end(), rest.begin(), rest.end());
                    return b;
                }())
        .entity(1, 2,
                [] {
                    std::vector<std::uint8_t> b(62, 0);
                    b[2] = 0x01;      // chip 0
                    b[2 + 4] = 0x02;  // chip 33
                    return b;
                }())
        .entity(0, 6, le({{4, 1700000000}, {4, 0}, {4, 1}, {4, 2}, {4, 3}}))
        .entity(0, 4, {});
    int rc = -1;
    const std::string xml = render(log, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(
        xml,
        "<?xml version=\"1.0\" ?>"
        "<media_event_log version=\"4\" major=\"0\" minor=\"0\" micro=\"0\" serial=\"1234A5678\" "
        "pads=\"33\" "
        "planes=\"2\" banks=\"4\" blocks=\"100\" program-time=\"77\">"
        "<event type=\"ecc correction\" leb=\"7\" erase_count=\"1500\" injected=\"true\">"
        "<correction count=\"12\" chip=\"3\" peb=\"90\" /><correction count=\"1\" chip=\"479\" "
        "peb=\"91\" />"
        "<action type=\"remove\" leb=\"7\" /></event>"
        "<event type=\"erase failure\" leb=\"8\"><failure chip=\"5\" peb=\"95\" /></event>"
        "<event type=\"explicit retirement\" tool=\"qvo-fmt\" reason=\"worn\"><failure chip=\"6\" "
        "peb=\"60\" />"
        "<action type=\"retire_chips\"><part chip=\"0\" /><part chip=\"33\" /></action></event>"
        "<event type=\"FPGA upset\" timestamp=\"1700000000\" SBEU_count=\"1\" "
        "SBEU_fatal_count=\"2\" "
        "MBEU_count=\"3\" /><event type=\"initialization failure\" /></media_event_log>");
    EXPECT_TRUE(well_formed(xml));
}

TEST(mel_parse, a_header_alone_is_a_log_without_events) {
    raw_log log;
    int rc = -1;
    const std::string xml = render(log, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(xml.find("<media_event_log version=\"4\""), std::string::npos);
    EXPECT_EQ(xml.find("<event"), std::string::npos);
}

TEST(mel_parse, refused_records) {
    const struct {
        const char* what;
        raw_log log;
    } cases[] = {
        {"info before any event", raw_log().entity(2, 1, le({{8, 1}}))},
        {"unknown class", raw_log().entity(4, 1, {})},
        {"size 0",
         [] {
             raw_log l;
             l.bytes.insert(l.bytes.end(), {1, 0, 0, 0});
             return l;
         }()},
        {"entity past the record",
         [] {
             raw_log l;
             l.bytes.insert(l.bytes.end(), {1, 0, 0xFF, 0x7F, 0, 0});
             return l;
         }()},
        // A count of records that the entity cannot hold.
        {"records past the entity",
         raw_log().entity(0, 2, le({{2, 1}, {4, 1000000}, {2, 1}, {2, 2}}))},
    };
    for (auto c : cases) {
        int rc = 0;
        render(c.log, &rc);
        EXPECT_EQ(rc, -1) << c.what;
    }
}

TEST(mel_parse, the_record_is_believed_only_as_far_as_the_buffer) {
    raw_log log;
    log.entity(0, 4, {});
    const std::uint8_t* data = log.data();
    put<std::uint32_t>(log.bytes.data(), 0, 1u << 30);  // claims far more than was read
    TiXmlDocument doc;
    EXPECT_EQ(uzdv_mel_parse_log(doc, data, log.bytes.size()), 0);
    EXPECT_EQ(uzdv_mel_parse_log(doc, data, 100), -1);  // shorter than a header
}

// A document of one log element with `attributes` and `events`.
TiXmlDocument document(const std::string& attributes, const std::string& events = {}) {
    TiXmlDocument doc;
    doc.Parse(("<?xml version=\"1.0\" ?>\n<media_event_log " + attributes + ">\n" + events +
               "</media_event_log>")
                  .c_str());
    return doc;
}

class mel_card : public test::typical_device {
protected:
    void SetUp() override {
        test::typical_device::SetUp();
        card().handlers[4] = [this](std::uint8_t* r, std::uint32_t) {
            injected.emplace_back(r, r + sizeof(api::mel_event_record));
            return 0u;
        };
        for (std::uint32_t nr : {6u, 7u, 11u, 12u}) card().answer(nr, {});
        card().handlers[6] = [this](std::uint8_t* r, std::uint32_t) {
            holds.push_back(get<std::uint32_t>(r, 0));
            return 0u;
        };
        fresh();
        ASSERT_EQ(kbl_open(h, nullptr), 0u);
    }
    void TearDown() override {
        kbl_destroy(&mel, nullptr);
        test::typical_device::TearDown();
    }
    std::int32_t device_handle() { return as_nmx_handle(h)->device_handle(); }
    std::vector<std::vector<std::uint8_t>> injected;
    std::vector<std::uint32_t> holds;
    kbl_handle* mel = nullptr;
};

TEST_F(mel_card, fit_of_a_saved_log_to_the_card) {
    const struct {
        std::string attributes;
        int rc;
    } cases[] = {
        {"", 0},
        {"version=\"4\" serial=\"1234A5678\" pads=\"33\" planes=\"2\" banks=\"4\" blocks=\"100\"",
         0},
        {"version=\"5\"", -9},
        {"version=\"four\"", -22},
        {"serial=\"1234A5679\"", -9},
        {"blocks=\"4096\"", -9},
        {"pads=\"-1\"", -22},
    };
    for (const auto& c : cases) {
        TiXmlDocument doc = document(c.attributes);
        EXPECT_EQ(uzdv_mel_compatability_check(device_handle(), uzdv_mel_find_log_element(doc)),
                  c.rc)
            << c.attributes;
    }
    EXPECT_EQ(uzdv_mel_compatability_check(device_handle(), nullptr), -22);
}

TEST_F(mel_card, playback_plans_each_event) {
    TiXmlDocument doc = document(
        "",
        "<event type=\"erase failure\" leb=\"9\"><failure chip=\"0\"/><failure "
        "chip=\"33\"/></event>\n"
        "<event type=\"user failure\" reason=\"worn\"><failure chip=\"2\" peb=\"70\"/></event>\n"
        "<event type=\"resuscitation\"/>\n"
        "<event type=\"initialization failure\"><action type=\"quarantine\">"
        "<part pad=\"3\" bank=\"5\" slice=\"1\"/></action></event>\n");
    std::vector<mel_injection> plan;
    ASSERT_EQ(uzdv_mel_plan_playback(uzdv_mel_find_log_element(doc), &plan), 0);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0].kind, 2);
    EXPECT_EQ(plan[0].leb, 9);
    EXPECT_EQ(get<std::uint32_t>(plan[0].payload.data(), 0), 1u);
    EXPECT_EQ(get<std::uint32_t>(plan[0].payload.data(), 4), 2u);
    EXPECT_STREQ(plan[1].tool, "worn");
    EXPECT_STREQ(plan[1].reason, "unknown");
    EXPECT_EQ(plan[1].leb, 0xFFFF);
    EXPECT_EQ(get<std::uint16_t>(plan[1].payload.data(), 4), 70);
    EXPECT_EQ(plan[1].where.erase_count, ~0ull);
    EXPECT_EQ(plan[2].bank, 0u);
    EXPECT_EQ(plan[3].bank, 2u);
    EXPECT_EQ(plan[3].pad, 3u);
}

TEST_F(mel_card, bad_events_are_refused_with_their_line) {
    const char* cases[] = {
        "<event/>",
        "<event type=\"ecc correction\"/>",
        "<event type=\"ecc correction\" leb=\"1\"><correction count=\"1\" chip=\"480\"/></event>",
        "<event type=\"program failure\" leb=\"1\"><failure/></event>",
        "<event type=\"initialization failure\"><action type=\"remove\"/></event>",
        "<event type=\"FPGA upset\" timestamp=\"1\"/>",
        "<event type=\"melted\"/>",
    };
    for (const char* events : cases) {
        TiXmlDocument doc = document("", events);
        std::vector<mel_injection> plan;
        EXPECT_EQ(uzdv_mel_plan_playback(uzdv_mel_find_log_element(doc), &plan), -22) << events;
    }
}

TEST_F(mel_card, a_log_from_the_card_round_trips_through_xml) {
    raw_log raw;
    raw.entity(0, 2, le({{2, 8}, {4, 1}, {2, 5}, {2, 95}})).entity(2, 3, le({{8, 42}}));
    const std::vector<std::uint8_t> bytes(raw.data(), raw.data() + raw.bytes.size());
    card().handlers[14] = [bytes](std::uint8_t* r, std::uint32_t length) {
        if (length < bytes.size()) {
            put<std::uint32_t>(r, 0, static_cast<std::uint32_t>(bytes.size()));
            return 0x4000u + 28;
        }
        std::memcpy(r, bytes.data(), bytes.size());
        return 0u;
    };
    ASSERT_EQ(kbl_nmx_mel_create(&mel, nullptr), 0u);
    ASSERT_EQ(kbl_nmx_mel_read_from_nmx(mel, h, nullptr), 0u);
    const char* xml = nullptr;
    ASSERT_EQ(kbl_nmx_mel_write_to_xml(mel, &xml, nullptr), 0u);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(well_formed(xml));
    EXPECT_EQ(std::string(xml).find('\n'), std::string::npos);  // not pretty: one line

    kbl_handle* back = nullptr;
    ASSERT_EQ(kbl_nmx_mel_create(&back, nullptr), 0u);
    ASSERT_EQ(kbl_nmx_mel_read_from_xml(back, xml, nullptr), 0u);
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_mel_write_to_nmx(back, h, &e), 0u) << e.message;
    ASSERT_EQ(injected.size(), 1u);
    const auto& r = injected[0];
    EXPECT_EQ(get<std::uint32_t>(r.data(), 0), 8u);     // the LEB
    EXPECT_EQ(get<std::uint32_t>(r.data(), 4), 2u);     // an erase failure
    EXPECT_EQ(get<std::uint64_t>(r.data(), 984), 42u);  // its timestamp
    EXPECT_EQ(card().asked[7], 1);
    EXPECT_EQ(holds.back(), 0u);  // made persistent
    kbl_destroy(&back, nullptr);
}

TEST_F(mel_card, nothing_reaches_the_card_from_a_bad_document) {
    const struct {
        std::string xml;
        bool ignore;
        std::uint64_t code;
    } cases[] = {
        {"<media_event_log", false, 36},
        {"<media_event_log serial=\"OTHER\"/>", false, 63},
        {"<other/>", true, 36},
        // Good events, then a bad one: the log is not reset half-way.
        {"<media_event_log><event type=\"erase failure\" leb=\"1\"/><event "
         "type=\"melted\"/></media_event_log>",
         false, 64},
    };
    for (const auto& c : cases) {
        kbl_destroy(&mel, nullptr);
        ASSERT_EQ(kbl_nmx_mel_create(&mel, nullptr), 0u);
        ASSERT_EQ(kbl_nmx_mel_read_from_xml(mel, c.xml.c_str(), nullptr), 0u);
        ASSERT_EQ(kbl_nmx_mel_set_ignore_incompatibility(mel, c.ignore, nullptr), 0u);
        EXPECT_EQ(kbl_nmx_mel_write_to_nmx(mel, h, nullptr), c.code) << c.xml;
    }
    EXPECT_EQ(card().asked[7], 0);
    EXPECT_TRUE(injected.empty());
}

TEST_F(mel_card, another_cards_log_is_written_when_told_to_ignore_the_difference) {
    ASSERT_EQ(kbl_nmx_mel_create(&mel, nullptr), 0u);
    kbl_nmx_mel_read_from_xml(mel,
                              "<media_event_log serial=\"OTHER\"><event type=\"erase failure\" "
                              "leb=\"1\"/></media_event_log>",
                              nullptr);
    ASSERT_EQ(kbl_nmx_mel_set_ignore_incompatibility(mel, 1, nullptr), 0u);
    ASSERT_EQ(kbl_nmx_mel_set_persist_to_device(mel, 0, nullptr), 0u);
    EXPECT_EQ(kbl_nmx_mel_write_to_nmx(mel, h, nullptr), 0u);
    EXPECT_EQ(injected.size(), 1u);
    EXPECT_EQ(std::count(holds.begin(), holds.end(), 0u), 0);  // not made persistent
}

TEST_F(mel_card, an_empty_object_has_nothing_to_write) {
    ASSERT_EQ(kbl_nmx_mel_create(&mel, nullptr), 0u);
    const char* text = "untouched";
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_mel_write_to_xml(mel, &text, &e), 36u);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(kbl_nmx_mel_write_to_nmx(mel, h, &e), 36u);
    EXPECT_EQ(e.code, 0u);  // the record stays cleared
    EXPECT_EQ(kbl_nmx_mel_read_from_nmx(nullptr, h, &e), 1u);
    kbl_fini();
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    EXPECT_EQ(kbl_nmx_mel_set_pretty_print(mel, 1, &e), 17u);
}

}  // namespace
}  // namespace kbl
