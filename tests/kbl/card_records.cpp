// Typical driver answers for the device tests.
#include "card_records.h"

#include <cstring>

#include "kbl/info_area.h"

namespace kbl::test {

record_builder card_info_record() {
    return record_builder(904)
        .text(4, "zdv0")
        .text(37, card_serial)
        .text(166, card_uid)
        .at<std::uint8_t>(295, 3)
        .text(296, "data drive")
        .at<std::uint32_t>(568, 4)
        .at<std::int32_t>(572, 5)
        .at<std::uint8_t>(888, 1)
        .at<std::uint8_t>(889, 0)
        .at<std::uint8_t>(896, 1)
        .at<std::uint8_t>(897, 2)
        .at<std::uint8_t>(898, 1);
}

record_builder state_record(std::uint32_t code, bool minimal, std::uint32_t bits) {
    return record_builder(40)
        .at<std::uint32_t>(4, code)
        .at<std::uint32_t>(8, bits)
        .at<std::int32_t>(12, 0x10042)
        .at<std::uint32_t>(32, bits)
        .at<std::uint8_t>(36, minimal ? 1 : 0);
}

void stateful_beacon(fake_card& card, int* commands_seen) {
    auto state = std::make_shared<std::uint8_t>(0);
    card.handlers[17] = [state, commands_seen](std::uint8_t* r, std::uint32_t) {
        const std::uint32_t command = get<std::uint32_t>(r, 0);
        if (commands_seen) ++*commands_seen;
        if (command == 1) *state = 1;
        else if (command == 0) *state = 0;
        else if (command == 2) r[0] = *state;
        else return 87u;
        return 0u;
    };
}

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> info_record(std::uint8_t subtype,
                                      const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& fields) {
    std::vector<std::uint8_t> body;
    for (const auto& [id, value] : fields) {
        body.push_back(id);
        body.push_back(static_cast<std::uint8_t>(value.size()));
        body.insert(body.end(), value.begin(), value.end());
    }
    const auto length = static_cast<std::uint16_t>(body.size() + 2);
    std::vector<std::uint8_t> out{2, subtype, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    const std::uint16_t crc = crc16_ccitt_false(body.data(), body.size());
    out.push_back(static_cast<std::uint8_t>(crc));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

void information_areas(fake_card& card, const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
    card.answer(63, record_builder(128)
                        .at<std::uint64_t>(16, 2).at<std::uint64_t>(24, 0)
                        .at<std::uint64_t>(48, 1).at<std::uint64_t>(56, 0));
    card.handlers[38] = [first, second](std::uint8_t* r, std::uint32_t) {
        const std::uint64_t which = get<std::uint64_t>(r, 0);
        const std::vector<std::uint8_t>& chain = which == 1 ? first : second;
        if (get<std::uint64_t>(r, 16) != 0 || (which != 1 && which != 2)) return 87u;
        if (chain.empty()) return 1168u;  // no such area
        put<std::uint16_t>(r, 24, 1024);
        std::memcpy(r + 24 + 8, chain.data(), std::min<std::size_t>(chain.size(), 1024));
        return 0u;
    };
}

void typical_card(fake_card& card) {
    card.answer(23, record_builder(8).at<std::uint32_t>(0, 113).at<std::uint32_t>(4, 2));
    card.answer(27, card_info_record());
    card.answer(50, record_builder(1072)
                        .at<std::uint32_t>(20, 4)
                        .at<std::uint32_t>(24, 0)
                        .at<std::uint32_t>(28, 3)
                        .at<std::uint32_t>(32, 1234)
                        .at<std::uint8_t>(36, 1)
                        .at<std::uint8_t>(40, 0x5));
    // Current 5.5.1 revision 50000; supported 5.0.0 to 9.9.9.
    card.answer(32, record_builder(24)
                        .at<std::uint32_t>(0, (5u << 20) | (5u << 10) | 1u)
                        .at<std::uint32_t>(4, 50000)
                        .at<std::uint32_t>(8, 5u << 20)
                        .at<std::uint32_t>(12, (9u << 20) | (9u << 10) | 9u)
                        .at<std::uint32_t>(16, 40000));
    card.answer(21, state_record(6));
    card.answer(116, record_builder(16).at<std::uint64_t>(0, 1700000000).at<std::uint64_t>(8, 1700000500));
    card.answer(115, record_builder(8).at<std::uint8_t>(1, 1));
    card.answer(157, record_builder(16).at<std::uint32_t>(0, 0xCAFECAFE));
    stateful_beacon(card, nullptr);
    // Geometry: 100 LEBs of 16 MiB, 4 banks, 2 planes, 32+1 pads.
    card.answer(1, record_builder(320)
                       .at<std::uint16_t>(32, 100)
                       .at<std::uint32_t>(36, 2)
                       .at<std::uint32_t>(48, 4)
                       .at<std::uint32_t>(52, 32)
                       .at<std::uint32_t>(56, 1)
                       .at<std::uint32_t>(60, 33)
                       .at<std::uint64_t>(80, 16ull << 20)
                       .at<std::uint64_t>(96, 17ull << 20)
                       .at<std::uint32_t>(112, 256)
                       .at<std::uint32_t>(168, 512)
                       .at<std::uint32_t>(188, 4)
                       .at<std::uint32_t>(216, 512)
                       .at<std::uint32_t>(236, 500)
                       .at<std::uint32_t>(240, 1000)
                       .at<std::uint32_t>(244, 200)
                       .at<std::uint32_t>(248, 800)
                       .at<std::uint8_t>(269, 16));
    card.answer(25, record_builder(72)
                        .at<std::uint16_t>(0, 0x8000)
                        .at<std::uint16_t>(2, 0x8000)
                        .at<std::uint16_t>(4, 0x8000)
                        .at<std::uint32_t>(44, 2)
                        .at<std::uint32_t>(48, 78)
                        .at<std::uint32_t>(52, 45));
    card.answer(16, record_builder(16)
                        .at<std::uint8_t>(0, 4)
                        .at<std::uint8_t>(2, 1)
                        .at<std::uint16_t>(4, 0x1C2F)
                        .at<std::uint16_t>(8, 0x1005)
                        .at<std::uint16_t>(12, 0x1028));
    auto chain = info_record(1, {{1, text_bytes("Flash Drive 3200")}, {8, text_bytes("61759")}});
    const auto board = info_record(2, {{1, text_bytes("OTHER-SERIAL")}, {2, text_bytes("board-x")}, {3, {2}}});
    const auto capacity = info_record(3, {{1, {0x40, 0x06}}, {2, {0, 2}}, {3, {0x10, 0x27}}, {15, {0x0F}}});
    chain.insert(chain.end(), board.begin(), board.end());
    chain.insert(chain.end(), capacity.begin(), capacity.end());
    information_areas(card, chain);
    card.answer(97, record_builder(88).at<std::uint32_t>(28, 3).at<std::uint8_t>(32, 4).at<std::uint32_t>(36, 25000));
}

}  // namespace kbl::test
