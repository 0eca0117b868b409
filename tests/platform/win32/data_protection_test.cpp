// Data sealed for this machine: a fresh IV each time, nothing opens a
// changed blob, and the machine key is owner-only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/win32/data_protection.h"
#include "platform/win32/last_error.h"
#include "platform/places/places.h"

namespace {

std::string seal(const std::string& text) {
    DATA_BLOB in{static_cast<DWORD>(text.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_LOCAL_MACHINE, &out));
    std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

// The opened text, or "<failed N>" with the error code.
std::string open(const std::string& blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE,
                            &out))
        return "<failed " + std::to_string(GetLastError()) + ">";
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return text;
}

TEST(data_protection, each_seal_takes_a_fresh_iv_and_opens_to_the_same_text) {
    const auto a = seal("the server's key record");
    const auto b = seal("the server's key record");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a.substr(0, 12), b.substr(0, 12));
    EXPECT_EQ(open(a), "the server's key record");
    EXPECT_EQ(open(b), "the server's key record");

    struct stat st {};
    ASSERT_EQ(::stat((qvo::platform::state_dir() / "machine.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST(data_protection, changed_or_short_blobs_do_not_open) {
    const auto blob = seal("secret");
    const std::string invalid = "<failed " + std::to_string(ERROR_INVALID_DATA) + ">";
    for (std::size_t i : {std::size_t{0}, std::size_t{13}, blob.size() - 1}) {
        auto changed = blob;
        changed[i] ^= 0x01;
        EXPECT_EQ(open(changed), invalid) << i;
    }
    EXPECT_EQ(open(blob.substr(0, 27)), invalid);
    EXPECT_EQ(open(""), invalid);
}

}  // namespace
