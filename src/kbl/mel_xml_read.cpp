// A media event log read back from XML: found, checked against a card, and
// played back into the card's driver.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kbl/control_device.h"
#include "kbl/mel_xml.h"
#include "kbl/record.h"

namespace kbl {
namespace {

constexpr const char* check_name = "uzdv_mel_compatability_check";
constexpr const char* playback_name = "uzdv_mel_playback_events";
constexpr std::uint32_t supported_version = 4;

// An unsigned decimal attribute; false with `*malformed` when present and
// not a number.
bool unsigned_attribute(const TiXmlElement* e, const char* name, std::uint32_t* value,
                        bool* malformed) {
    const char* text = e->Attribute(name);
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v > UINT32_MAX || std::strchr(text, '-')) {
        std::fprintf(stderr, "Malformed '%s' attribute '%s' in %s.\n", name, text, check_name);
        *malformed = true;
        return false;
    }
    *value = static_cast<std::uint32_t>(v);
    return true;
}

bool int_attribute(const TiXmlElement* e, const char* name, int* value) {
    return e->QueryIntAttribute(name, value) == TIXML_SUCCESS;
}

// Prints a message about a bad element; -22.
__attribute__((format(printf, 1, 2))) int bad(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return -22;
}

// The chip map of an erase or program failure.
int plan_failure_map(const TiXmlElement* event, bool erase, mel_injection* m) {
    int leb = 0;
    if (!int_attribute(event, "leb", &leb))
        return bad(erase ? "Missing LEB attribute on erase failure event at line %d in %s.\n"
                         : "Missing LEB attribute on program failure event at line %d in %s.\n",
                   event->Row(), playback_name);
    m->kind = erase ? 2 : 3;
    m->leb = static_cast<std::uint16_t>(leb);
    m->payload.assign(mel_chips / 8, 0);
    for (const TiXmlElement* f = event->FirstChildElement("failure"); f;
         f = f->NextSiblingElement("failure")) {
        int chip = 0;
        if (!int_attribute(f, "chip", &chip))
            return bad(
                erase ? "Erase failure element missing required 'chip' tag at line %d in %s.\n"
                      : "Program failure element missing required 'chip' tag at line %d in %s.\n",
                f->Row(), playback_name);
        if (chip < 0 || chip >= static_cast<int>(mel_chips))
            return bad(erase ? "Invalid chip '%d' in erase failure element at line %d in %s.\n"
                             : "Invalid chip '%d' in program failure element at line %d in %s.\n",
                       chip, f->Row(), playback_name);
        // Chip c is bit c mod 32 of little-endian word c / 32.
        m->payload[(chip / 32) * 4 + (chip % 32) / 8] |=
            static_cast<std::uint8_t>(1u << (chip % 8));
    }
    return 0;
}

int plan_ecc(const TiXmlElement* event, mel_injection* m) {
    int leb = 0;
    if (!int_attribute(event, "leb", &leb))
        return bad("Missing LEB attribute on ECC event at line %d in %s.\n", event->Row(),
                   playback_name);
    m->kind = 1;
    m->leb = static_cast<std::uint16_t>(leb);
    m->payload.assign(mel_chips, 0);
    for (const TiXmlElement* c = event->FirstChildElement("correction"); c;
         c = c->NextSiblingElement("correction")) {
        int count = 0, chip = 0;
        if (!int_attribute(c, "count", &count) || !int_attribute(c, "chip", &chip))
            return bad(
                "ECC event correction element missing required 'count' or 'chip' tag at line %d in "
                "%s.\n",
                c->Row(), playback_name);
        if (chip < 0 || chip >= static_cast<int>(mel_chips))
            return bad("Invalid chip '%d' in ECC event correction element at line %d in %s.\n",
                       chip, c->Row(), playback_name);
        m->payload[chip] = static_cast<std::uint8_t>(count);
    }
    return 0;
}

int plan_user_failure(const TiXmlElement* event, mel_injection* m) {
    int leb = 0xFFFF;
    int_attribute(event, "leb", &leb);
    m->kind = 5;
    m->leb = static_cast<std::uint16_t>(leb);
    const char* tool = event->Attribute("tool");
    const char* reason = event->Attribute("reason");
    const char* first = tool ? tool : reason ? reason : "unknown";
    const char* second = tool && reason ? reason : "unknown";
    std::strncpy(m->tool, first, 8);
    std::strncpy(m->reason, second, 8);
    m->payload.assign(mel_chips * 2, 0xFF);
    for (const TiXmlElement* f = event->FirstChildElement("failure"); f;
         f = f->NextSiblingElement("failure")) {
        int chip = 0, peb = 0;
        if (!int_attribute(f, "chip", &chip) || !int_attribute(f, "peb", &peb))
            return bad("User failure element missing required 'chip' tag at line %d in %s.\n",
                       f->Row(), playback_name);
        if (chip < 0 || chip >= static_cast<int>(mel_chips))
            return bad("Invalid chip '%d' in user failure element at line %d in %s.\n", chip,
                       f->Row(), playback_name);
        put<std::uint16_t>(m->payload.data(), 2u * chip, static_cast<std::uint16_t>(peb));
    }
    return 0;
}

// One injection per bank bit of the quarantined part.
int plan_init_failure(const TiXmlElement* event, const mel_injection& info,
                      std::vector<mel_injection>* plan) {
    const TiXmlElement* action = event->FirstChildElement("action");
    if (!action)
        return bad("Missing action in initalization error at line %d in %s.\n", event->Row(),
                   playback_name);
    const char* type = action->Attribute("type");
    if (!type || std::strcmp(type, "quarantine") != 0)
        return bad("Unexpected action type in initalization error at line %d in %s.\n",
                   action->Row(), playback_name);
    const TiXmlElement* part = action->FirstChildElement("part");
    if (!part)
        return bad("Missing part in initalization error at line %d in %s.\n", action->Row(),
                   playback_name);
    int values[3] = {};
    const char* names[3] = {"pad", "bank", "slice"};
    for (int i = 0; i < 3; ++i) {
        if (!int_attribute(part, names[i], &values[i])) {
            std::fprintf(
                stderr,
                "initialization failure part element missing required '%s' tag at line %d in %s.\n",
                names[i], part->Row(), playback_name);
            return -22;
        }
    }
    const auto banks = static_cast<std::uint32_t>(values[1]);
    for (std::uint32_t b = 0; b < 32; ++b) {
        if (!(banks & (1u << b))) continue;
        mel_injection m = info;
        m.kind = 4;
        m.pad = static_cast<std::uint32_t>(values[0]);
        m.bank = b;
        m.slice = static_cast<std::uint32_t>(values[2]);
        plan->push_back(std::move(m));
    }
    return 0;
}

int plan_fpga_upset(const TiXmlElement* event, mel_injection* m) {
    const char* names[4] = {"timestamp", "SBEU_count", "SBEU_fatal_count", "MBEU_count"};
    m->kind = 6;
    for (int i = 0; i < 4; ++i) {
        int v = 0;
        if (!int_attribute(event, names[i], &v)) {
            std::fprintf(stderr, "FPGA upset event missing required '%s' tag at line %d in %s.\n",
                         names[i], event->Row(), playback_name);
            return -22;
        }
        m->fpga[i] = static_cast<std::uint32_t>(v);
    }
    return 0;
}

int plan_event(const TiXmlElement* event, std::vector<mel_injection>* plan) {
    const char* type = event->Attribute("type");
    if (!type)
        return bad("No type attribute on Event element at line %d in %s.\n", event->Row(),
                   playback_name);
    mel_injection m;
    m.line = event->Row();
    int erase_count = 0;
    m.where.erase_count = int_attribute(event, "erase_count", &erase_count)
                              ? static_cast<std::uint64_t>(erase_count)
                              : ~0ull;
    m.where.bytes_written = uzdv_mel_parse_u64(event->Attribute("written_bytes"));
    m.where.timestamp = uzdv_mel_parse_u64(event->Attribute("timestamp"));
    const char* injected = event->Attribute("injected");
    m.injected = injected && std::strcmp(injected, "true") == 0;
    const std::string t = type;
    int rc = 0;
    if (t == "ecc correction") {
        rc = plan_ecc(event, &m);
    } else if (t == "erase failure" || t == "program failure") {
        rc = plan_failure_map(event, t == "erase failure", &m);
    } else if (t == "explicit retirement" || t == "user failure") {
        rc = plan_user_failure(event, &m);
    } else if (t == "resuscitation") {
        return 0;
    } else if (t == "initialization failure") {
        return plan_init_failure(event, m, plan);
    } else if (t == "FPGA upset") {
        rc = plan_fpga_upset(event, &m);
    } else {
        std::fprintf(stderr, "Unknown Event type '%s' at line %d in %s.\n", type, event->Row(),
                     playback_name);
        return -22;
    }
    if (rc == 0) plan->push_back(std::move(m));
    return rc;
}

int inject(std::int32_t device, const mel_injection& m) {
    switch (m.kind) {
        case 1: return ioctl_mel_inject_ecc(device, m.leb, m.payload.data(), &m.where, m.injected);
        case 2:
            return ioctl_mel_inject_erase_failure(device, m.leb, m.payload.data(), &m.where,
                                                  m.injected);
        case 3:
            return ioctl_mel_inject_program_failure(device, m.leb, m.payload.data(), &m.where,
                                                    m.injected);
        case 4:
            return ioctl_mel_inject_init_failure(device, m.pad, m.bank, m.slice, &m.where,
                                                 m.injected);
        case 5:
            return ioctl_mel_inject(device, m.tool, m.reason, m.leb, m.payload.data(), &m.where,
                                    m.injected);
        default:
            return ioctl_mel_inject_fpga_upset(
                device, m.fpga[0], static_cast<std::uint32_t>(m.fpga[1]),
                static_cast<std::uint32_t>(m.fpga[2]), static_cast<std::uint32_t>(m.fpga[3]));
    }
}

void report_failure(const mel_injection& m) {
    switch (m.kind) {
        case 1:
            std::fprintf(stderr, "Error adding ecc failure at line %d in %s.\n", m.line,
                         playback_name);
            break;
        case 2:
            std::fprintf(stderr, "Error adding erase failure at line %d in %s.\n", m.line,
                         playback_name);
            break;
        case 3:
            std::fprintf(stderr, "Error adding program failure at line %d in %s.\n", m.line,
                         playback_name);
            break;
        case 4:
            std::fprintf(stderr, "Error adding init failure at line %d in %s.\n", m.line,
                         playback_name);
            break;
        case 5:
            std::fprintf(stderr, "Error adding user failure at line %d in %s.\n", m.line,
                         playback_name);
            break;
        default: break;  // an FPGA upset fails without a message
    }
}

}  // namespace

std::uint64_t uzdv_mel_parse_u64(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    std::uint64_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        v = v * 10 + static_cast<unsigned>(*text - '0');
    return v;
}

TiXmlElement* uzdv_mel_find_log_element(TiXmlDocument& doc) {
    TiXmlElement* outer = doc.FirstChildElement("media_event_log");
    if (!outer) return nullptr;
    TiXmlElement* inner = outer->FirstChildElement("media_event_log");
    return inner ? inner : outer;
}

int uzdv_mel_compatability_check(std::int32_t device, const TiXmlElement* log) {
    if (!log) {
        std::fprintf(stderr, "No root element in %s.\n", check_name);
        return -22;
    }
    bool malformed = false;
    std::uint32_t version = 0;
    if (unsigned_attribute(log, "version", &version, &malformed) && version > supported_version) {
        std::fprintf(
            stderr, "This Media Event Log has version %u; this tool supports version %u or less.\n",
            version, supported_version);
        return -9;
    }
    if (malformed) return -22;
    if (const char* serial = log->Attribute("serial")) {
        api::card_info_record info{};
        if (const int rc = request(device, req::get_card_info, &info); rc < 0) {
            std::fprintf(stderr, "Unable to retrieve serial number from device in %s.\n",
                         check_name);
            return rc;
        }
        const std::string card = get_text(info.serial);
        if (card != serial) {
            std::fprintf(stderr,
                         "This Media Event Log was retrieved from the card with serial number %s; "
                         "the selected card "
                         "has serial number %s.\n",
                         serial, card.c_str());
            return -9;
        }
    }
    api::geometry_record g{};
    if (const int rc = request(device, req::get_geometry, &g); rc < 0) {
        std::fprintf(stderr, "Unable to determine channel geometry in %s.\n", check_name);
        return rc;
    }
    const struct {
        const char* attribute;
        std::uint32_t card;
        const char* what;
    } fields[] = {{"pads", g.geometry.total_pads, "pads"},
                  {"planes", g.geometry.planes, "planes"},
                  {"banks", g.geometry.banks, "banks"},
                  {"blocks", g.geometry.erase_blocks, "erase blocks"}};
    for (const auto& f : fields) {
        std::uint32_t value = 0;
        if (!unsigned_attribute(log, f.attribute, &value, &malformed)) {
            if (malformed) return -22;
            continue;
        }
        if (value != f.card) {
            std::fprintf(stderr,
                         "This Media Event Log was retrieved from a card with %u %s; the selected "
                         "card has %u %s.\n",
                         value, f.what, f.card, f.what);
            return -9;
        }
    }
    return 0;
}

int uzdv_mel_plan_playback(const TiXmlElement* log, std::vector<mel_injection>* plan) {
    plan->clear();
    for (const TiXmlElement* e = log->FirstChildElement("event"); e;
         e = e->NextSiblingElement("event"))
        if (const int rc = plan_event(e, plan)) return rc;
    return 0;
}

int uzdv_mel_inject_plan(std::int32_t device, const std::vector<mel_injection>& plan) {
    for (const mel_injection& m : plan) {
        if (const int rc = inject(device, m); rc < 0) {
            report_failure(m);
            return rc;
        }
    }
    return 0;
}

int uzdv_mel_playback_events(std::int32_t device, const TiXmlElement* log) {
    std::vector<mel_injection> plan;
    if (const int rc = uzdv_mel_plan_playback(log, &plan)) return rc;
    return uzdv_mel_inject_plan(device, plan);
}

}  // namespace kbl
