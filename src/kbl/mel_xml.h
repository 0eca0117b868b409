// The media event log as XML: written from the driver's raw log, found in a
// document, checked against a card, and played back into a card's driver as
// injected events.
//
// <media_event_log version major minor micro serial pads planes banks blocks
// program-time> holds one <event type="..."> per event, in log order, with
// their records as children ("correction", "failure"), their info as
// attributes (erase_count, written_bytes, timestamp, injected) and their
// actions as <action> children.
//
// Playback is planned whole before anything is sent: a document with any bad
// event injects nothing.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <vector>

#include "kbl/mel_raw.h"
#include "kbl/requests.h"

namespace kbl {

// Builds the log element and its events in `doc` from `raw`, a buffer of
// `length` bytes whose first word is the record's size: 0, or -1 after a
// message on standard error. Every entity and record count is bounded by the
// record, and the record by the buffer.
int uzdv_mel_parse_log(TiXmlDocument& doc, const std::uint8_t* raw, std::size_t length);

// The writer's steps: the declaration of a document without elements, the
// log element (the root, or the root's last child), its header attributes,
// one event, and the action and info entities of the current event (-1
// with a message when there is none).
void uzdv_mel_add_declaration(TiXmlDocument& doc);
TiXmlElement* uzdv_mel_add_log_element(TiXmlDocument& doc, std::uint32_t version);
void uzdv_mel_write_log_attributes(TiXmlElement* log, const mel_header& header);
TiXmlElement* uzdv_mel_write_event(const mel_entity_view& entity, TiXmlElement* log);
int parse_action(const mel_entity_view& entity, TiXmlElement* event);
int parse_info(const mel_entity_view& entity, TiXmlElement* event);

// The first "media_event_log" element, or the one nested directly in it.
TiXmlElement* uzdv_mel_find_log_element(TiXmlDocument& doc);

// 0 when the log fits the card open as `device`; -22 for a missing element
// or a malformed attribute, -9 for a log of another card or geometry, or
// the failing request's result.
int uzdv_mel_compatability_check(std::int32_t device, const TiXmlElement* log);

// One injected event, ready to send.
struct mel_injection {
    int kind = 0;  // 1 ECC, 2 erase, 3 program, 4 initialization, 5 user, 6 FPGA upset
    std::uint16_t leb = 0xFFFF;
    std::vector<std::uint8_t> payload;  // ECC counts (480), chip map (60) or PEBs (960)
    char tool[9] = {}, reason[9] = {};
    std::uint32_t pad = 0, bank = 0, slice = 0;
    std::uint64_t fpga[4] = {};  // timestamp, single-bit, fatal single-bit, multi-bit
    mel_location where{};
    bool injected = false;
    int line = 0;  // the event's line in the XML text
};

// The events of `log` as injections: 0, or -22 after a message naming the
// bad element's line.
int uzdv_mel_plan_playback(const TiXmlElement* log, std::vector<mel_injection>* plan);
// Sends a plan: 0, or the first failing injection's result.
int uzdv_mel_inject_plan(std::int32_t device, const std::vector<mel_injection>& plan);
// Plans and sends the events of `log`.
int uzdv_mel_playback_events(std::int32_t device, const TiXmlElement* log);

// Leading blanks, then decimal digits as an unsigned 64-bit number (0 for none).
std::uint64_t uzdv_mel_parse_u64(const char* text);

}  // namespace kbl
