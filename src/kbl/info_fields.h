// The fields of one board information record: {u8 id, u8 length n, n bytes}
// back to back after the 4-byte record header, the record's length L (the
// fields and the 2-byte CRC) at byte 2.
//
// The field offset is one byte wide, as the card's own reader keeps it, so
// fields past offset 255 are never reached; a field is taken only when it
// ends inside the record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace kbl {

struct info_field {
    std::uint8_t id;
    std::uint8_t length;
    const std::uint8_t* value;
};

// Texts are kept to their first 127 bytes; the walk still steps over all.
inline std::string info_field_text(const info_field& f) {
    const std::size_t n = f.length > 127 ? 127 : f.length;
    return std::string(reinterpret_cast<const char*>(f.value),
                       strnlen(reinterpret_cast<const char*>(f.value), n));
}

template <typename Visit>
void walk_info_fields(const std::uint8_t* record, std::uint16_t l, Visit visit) {
    const std::uint8_t* fields = record + 4;
    if (l <= 2) return;
    std::uint8_t o = 0;
    if (!(o + 2 + fields[o + 1] < l)) return;
    for (;;) {
        visit(info_field{fields[o], fields[o + 1], fields + o + 2});
        const unsigned n = fields[o + 1];
        if (o >= l - 2 || o + 2 + n >= l) return;
        const unsigned next = o + 2 + n;
        if (next > 0xFF) return;
        o = static_cast<std::uint8_t>(next);
        if (!(o < l - 2 && o + 2 + fields[o + 1] < l)) return;
    }
}

}  // namespace kbl
