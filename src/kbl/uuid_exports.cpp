// UUID helpers over the platform's RPC UUID functions.
#include <cstring>

#include "kbl/kbl.h"
#include "platform/win32/uuid.h"

namespace {
static_assert(sizeof(UUID) == 16);

bool parse_text(const char* text, UUID* out) {
    // The 36-character form only: 8-4-4-4-12 hexadecimal digits, either case.
    if (!text || std::strlen(text) != 36) return false;
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    unsigned char bytes[16];
    int b = 0;
    // Every group has an even number of digits, so a pair never spans a hyphen.
    for (int i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        const int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[b++] = static_cast<unsigned char>(hi << 4 | lo);
        i += 2;
    }
    if (b != 16) return false;
    std::array<std::uint8_t, 16> rfc{};
    std::memcpy(rfc.data(), bytes, 16);
    *out = qvo::win32::guid_from_rfc_bytes(rfc);
    return true;
}

}  // namespace

extern "C" {

void qvo_uuid_generate(unsigned char uuid[16]) {
    UUID value{};
    UuidCreate(&value);
    std::memcpy(uuid, &value, 16);
}

int qvo_uuid_parse(const char* text, unsigned char uuid[16]) {
    UUID value{};
    if (!parse_text(text, &value)) return -1;
    std::memcpy(uuid, &value, 16);
    return 0;
}

int qvo_uuid_unparse(const unsigned char uuid[16], char* text) {
    UUID value;
    std::memcpy(&value, uuid, 16);
    RPC_CSTR out = nullptr;
    const RPC_STATUS status = UuidToStringA(&value, &out);
    if (status != RPC_S_OK || !out) {
        text[0] = '\0';
        return status != RPC_S_OK ? status : RPC_S_OUT_OF_MEMORY;
    }
    std::memcpy(text, out, 36);
    text[36] = '\0';
    return RpcStringFreeA(&out);
}

void qvo_uuid_copy(unsigned char dst[16], const unsigned char src[16]) { std::memcpy(dst, src, 16); }

void qvo_uuid_str_copy(char* dst, const char* src) { std::memcpy(dst, src, 37); }

int qvo_uuid_str_compare(const char* a, const char* b) { return std::memcmp(a, b, 37); }

}  // extern "C"
