// The media-event-log object: carries one card's media event log between a
// device and XML text. It reads the raw log from a device and renders it as
// XML, or takes XML text (a log saved from another card, or before an erase)
// and writes it into a device's driver, where its events are injected again
// and, unless told otherwise, made persistent.
//
// A write checks the whole document (parse, fit to the card, every event)
// before it resets the device's log, so a bad file never leaves the
// retired-block record half-written.
//
// Thread safety: none; one handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kbl/handle_base.h"

namespace kbl {

class nmx_mel_handle : public handle_base {
public:
    static std::uint64_t create(nmx_mel_handle** out, qvo_error* error);

    object_kind kind() const override { return object_kind::nmx_mel; }
    const char* type_name() const override { return "nmx_mel"; }
    std::uint64_t open(qvo_error* error) override;
    std::uint64_t close(qvo_error* error) override;
    bool is_open(qvo_error* error) override;
    std::uint64_t set_u8(std::uint32_t attribute, std::uint8_t value, qvo_error* error) override;
    std::uint64_t load_attribute_group(std::uint16_t, qvo_error*) override { return 0; }
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                  qvo_error* error) override;

    // Drops what is held and reads the device's raw log.
    std::uint64_t read_from_nmx(handle_base* device, qvo_error* error);
    // Drops what is held and keeps a copy of `text` (null keeps none); 0.
    std::uint64_t read_from_xml(const char* text);
    // Writes the held XML into the device: 36 when nothing is held.
    std::uint64_t write_to_nmx(handle_base* device, qvo_error* error);
    // The held XML, or the raw log rendered (and kept); 36 when nothing is held.
    std::uint64_t write_to_xml(const char** text, qvo_error* error);

private:
    nmx_mel_handle() = default;
    void drop();

    std::optional<std::string> xml_;  // engaged: XML held; the text itself may be absent
    bool xml_is_null_ = false;
    std::unique_ptr<std::uint8_t, void (*)(void*)> raw_{nullptr, std::free};
    std::uint32_t raw_length_ = 0;
    bool pretty_print_ = false;
    bool persist_to_device_ = true;
    bool ignore_incompatibility_ = false;
};

kind_tables& nmx_mel_tables();
bool nmx_mel_tables_init();
nmx_mel_handle* as_nmx_mel_handle(handle_base* h);

}  // namespace kbl
