// The raw media event log written as XML.
#include <cstdio>
#include <cstring>
#include <string>

#include "kbl/mel_raw.h"
#include "kbl/mel_xml.h"
#include "kbl/record.h"

namespace kbl {
namespace {

const char* const event_types[] = {
    nullptr,           "ecc correction",         "erase failure",
    "program failure", "initialization failure", "explicit retirement",
    "FPGA upset"};

void set_number(TiXmlElement* e, const char* name, std::uint64_t value) {
    e->SetAttribute(name, std::to_string(value));
}

// 16- and 32-bit fields are written as signed 32-bit numbers.
void set_field(TiXmlElement* e, const char* name, std::uint32_t value) {
    e->SetAttribute(name, static_cast<int>(value));
}

std::string name_text(const std::uint8_t* at) {
    return std::string(reinterpret_cast<const char*>(at),
                       strnlen(reinterpret_cast<const char*>(at), 8));
}

// The records of an event: `count` at `count_at`, each `width` bytes from
// `first`; false when they would reach past the entity.
bool records_fit(const mel_entity_view& v, std::size_t count_at, std::size_t first,
                 std::size_t width, std::uint32_t* count) {
    if (!v.holds(count_at, 4)) return false;
    *count = get<std::uint32_t>(v.at, count_at);
    return v.holds(first, static_cast<std::size_t>(*count) * width);
}

bool write_failures(TiXmlElement* event, const mel_entity_view& v, std::size_t count_at,
                    std::size_t first) {
    std::uint32_t n = 0;
    if (!records_fit(v, count_at, first, 4, &n)) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        TiXmlElement failure("failure");
        set_field(&failure, "chip", get<std::uint16_t>(v.at, first + 4 * i));
        set_field(&failure, "peb", get<std::uint16_t>(v.at, first + 4 * i + 2));
        event->InsertEndChild(failure);
    }
    return true;
}

// The event's attributes and records; false when a field lies past the entity.
bool write_event_body(TiXmlElement* event, const mel_entity_view& v) {
    switch (v.type()) {
        case 1: {
            std::uint32_t n = 0;
            if (!v.holds(4, 2) || !records_fit(v, 6, 10, 8, &n)) return false;
            set_field(event, "leb", get<std::uint16_t>(v.at, 4));
            for (std::uint32_t i = 0; i < n; ++i) {
                TiXmlElement correction("correction");
                set_field(&correction, "count", get<std::uint32_t>(v.at, 10 + 8 * i + 4));
                set_field(&correction, "chip", get<std::uint16_t>(v.at, 10 + 8 * i));
                set_field(&correction, "peb", get<std::uint16_t>(v.at, 10 + 8 * i + 2));
                event->InsertEndChild(correction);
            }
            return true;
        }
        case 2:
        case 3:
            if (!v.holds(4, 2)) return false;
            set_field(event, "leb", get<std::uint16_t>(v.at, 4));
            return write_failures(event, v, 6, 10);
        case 5: {
            if (!v.holds(4, 18)) return false;
            const std::uint16_t leb = get<std::uint16_t>(v.at, 4);
            if (leb != 0xFFFF) set_field(event, "leb", leb);
            event->SetAttribute("tool", name_text(v.at + 6));
            event->SetAttribute("reason", name_text(v.at + 14));
            return write_failures(event, v, 22, 26);
        }
        case 6:
            if (!v.holds(4, 20)) return false;
            set_field(event, "timestamp", get<std::uint32_t>(v.at, 4));
            set_field(event, "SBEU_count", get<std::uint32_t>(v.at, 12));
            set_field(event, "SBEU_fatal_count", get<std::uint32_t>(v.at, 16));
            set_field(event, "MBEU_count", get<std::uint32_t>(v.at, 20));
            return true;
        default: return true;  // initialization failures carry no body; unknown types none we know
    }
}

}  // namespace

mel_header mel_read_header(const std::uint8_t* raw) {
    mel_header h{};
    h.size = get<std::uint32_t>(raw, 0);
    h.pads = get<std::uint32_t>(raw, 4);
    h.planes = get<std::uint32_t>(raw, 8);
    h.banks = get<std::uint32_t>(raw, 12);
    h.blocks = get<std::uint32_t>(raw, 16);
    h.version = get<std::uint32_t>(raw, 20);
    h.program_time = get<std::uint32_t>(raw, 24);
    h.serial = get_text(raw, mel_serial_offset, mel_serial_size);
    return h;
}

void uzdv_mel_add_declaration(TiXmlDocument& doc) {
    if (!doc.RootElement()) doc.InsertEndChild(TiXmlDeclaration("1.0", "", ""));
}

TiXmlElement* uzdv_mel_add_log_element(TiXmlDocument& doc, std::uint32_t version) {
    TiXmlElement log("media_event_log");
    set_number(&log, "version", version);
    if (TiXmlElement* root = doc.RootElement()) return root->InsertEndChild(log)->ToElement();
    set_number(&log, "major", version >> 24 & 0xFF);
    set_number(&log, "minor", version >> 16 & 0xFF);
    set_number(&log, "micro", version >> 8 & 0xFF);
    return doc.InsertEndChild(log)->ToElement();
}

void uzdv_mel_write_log_attributes(TiXmlElement* log, const mel_header& h) {
    log->SetAttribute("serial", h.serial);
    set_number(log, "pads", h.pads);
    set_number(log, "planes", h.planes);
    set_number(log, "banks", h.banks);
    set_number(log, "blocks", h.blocks);
    set_number(log, "program-time", h.program_time);
}

TiXmlElement* uzdv_mel_write_event(const mel_entity_view& v, TiXmlElement* log) {
    TiXmlElement event("event");
    if (v.type() >= 1 && v.type() <= 6) {
        event.SetAttribute("type", event_types[v.type()]);
        if (!write_event_body(&event, v)) {
            std::fprintf(stderr, "Entity tag 0x%x reaches past its size in %s.\n", v.tag(),
                         "uzdv_mel_write_event");
            return nullptr;
        }
    }
    return log->InsertEndChild(event)->ToElement();
}

int parse_action(const mel_entity_view& v, TiXmlElement* event) {
    if (!event) {
        std::fprintf(stderr, "No containing event in %s.\n", "parse_action");
        return -1;
    }
    TiXmlElement action("action");
    if (v.type() == 1 && v.holds(4, 2)) {
        action.SetAttribute("type", "remove");
        set_field(&action, "leb", get<std::uint16_t>(v.at, 4));
    } else if (v.type() == 2 && v.holds(6, 60)) {
        action.SetAttribute("type", "retire_chips");
        for (unsigned chip = 0; chip < mel_chips; ++chip) {
            if (!(get<std::uint32_t>(v.at, 6 + 4 * (chip / 32)) & (1u << (chip % 32)))) continue;
            TiXmlElement part("part");
            set_field(&part, "chip", chip);
            action.InsertEndChild(part);
        }
    } else if (v.type() == 1 || v.type() == 2) {
        std::fprintf(stderr, "Entity tag 0x%x reaches past its size in %s.\n", v.tag(),
                     "parse_action");
        return -1;
    }
    event->InsertEndChild(action);
    return 0;
}

int parse_info(const mel_entity_view& v, TiXmlElement* event) {
    if (!event) {
        std::fprintf(stderr, "No containing event in %s.\n", "parse_info");
        return -1;
    }
    static const char* const names[] = {nullptr, "erase_count", "written_bytes", "timestamp"};
    if (v.type() >= 1 && v.type() <= 3) {
        if (!v.holds(4, 8)) {
            std::fprintf(stderr, "Entity tag 0x%x reaches past its size in %s.\n", v.tag(),
                         "parse_info");
            return -1;
        }
        set_number(event, names[v.type()], get<std::uint64_t>(v.at, 4));
    } else if (v.type() == 4) {
        event->SetAttribute("injected", "true");
    }
    return 0;
}

int uzdv_mel_parse_log(TiXmlDocument& doc, const std::uint8_t* raw, std::size_t length) {
    if (length < mel_header_size) {
        std::fprintf(stderr, "Media event log of %zu bytes is shorter than its header in %s.\n",
                     length, "uzdv_mel_parse_log");
        return -1;
    }
    const mel_header h = mel_read_header(raw);
    uzdv_mel_add_declaration(doc);
    TiXmlElement* log = uzdv_mel_add_log_element(doc, h.version);
    uzdv_mel_write_log_attributes(log, h);
    // The record's own size is believed only as far as the buffer reaches.
    const std::size_t end = h.size < length ? h.size : length;
    TiXmlElement* event = nullptr;
    for (std::size_t offset = mel_header_size; offset < end;) {
        if (end - offset < 4) {
            std::fprintf(stderr, "Truncated entity at offset %zu in %s.\n", offset,
                         "uzdv_mel_parse_log");
            return -1;
        }
        const std::uint16_t size = get<std::uint16_t>(raw, offset + 2);
        const mel_entity_view v{raw + offset, size};
        if (size == 0) {
            std::fprintf(stderr, "Invalid entity tag 0x%x size of 0 bytes in %s.\n", v.tag(),
                         "uzdv_mel_parse_log");
            return -1;
        }
        if (size < 4 || size > end - offset) {
            std::fprintf(stderr, "Entity tag 0x%x of %u bytes reaches past the log in %s.\n",
                         v.tag(), size, "uzdv_mel_parse_log");
            return -1;
        }
        switch (v.cls()) {
            case mel_event:
                event = uzdv_mel_write_event(v, log);
                if (!event) return -1;
                break;
            case mel_action:
                if (parse_action(v, event) != 0) return -1;
                break;
            case mel_info:
                if (parse_info(v, event) != 0) return -1;
                break;
            case mel_ignored: break;
            default:
                std::fprintf(stderr, "Unknown entity tag 0x%x in %s.\n", v.tag(),
                             "uzdv_mel_parse_log");
                return -1;
        }
        offset += size;
    }
    return 0;
}

}  // namespace kbl
