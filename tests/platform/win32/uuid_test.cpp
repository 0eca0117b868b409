#include "platform/win32/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

std::string text_of(const UUID& uuid) {
    RPC_CSTR text = nullptr;
    EXPECT_EQ(RPC_S_OK, UuidToStringA(&uuid, &text));
    std::string out(reinterpret_cast<char*>(text));
    EXPECT_EQ(RPC_S_OK, RpcStringFreeA(&text));
    EXPECT_EQ(nullptr, text);
    return out;
}

TEST(uuid, new_uuids_are_random_version_4_in_lower_case_text) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        UUID uuid{};
        ASSERT_EQ(RPC_S_OK, UuidCreate(&uuid));
        const std::string text = text_of(uuid);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(200u, seen.size());
    EXPECT_EQ(RPC_S_INVALID_ARG, UuidCreate(nullptr));
}

TEST(uuid, byte_orders_follow_the_text_and_the_record_layout) {
    const GUID guid{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
    EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", text_of(guid));

    const std::array<std::uint8_t, 16> rfc = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::array<std::uint8_t, 16> record = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(rfc, qvo::win32::guid_to_rfc_bytes(guid));
    EXPECT_EQ(record, qvo::win32::guid_to_record_bytes(guid));
    EXPECT_EQ(text_of(guid), text_of(qvo::win32::guid_from_rfc_bytes(rfc)));
    EXPECT_EQ(text_of(guid), text_of(qvo::win32::guid_from_record_bytes(record)));
}

}  // namespace
