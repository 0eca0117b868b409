#include "platform/win32/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/file_store.h"
#include "platform/places/places.h"
#include "platform/win32/wide_text.h"

namespace {

using qvo::win32::to_narrow;
using qvo::win32::to_wide;

const char16_t* const params_path =
    u"SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters";

// Opens (creating) the driver's parameters key, closed at scope end.
class open_key {
public:
    explicit open_key(const char16_t* path = params_path) {
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key_, &disposition_));
    }
    ~open_key() { RegCloseKey(key_); }
    HKEY get() const { return key_; }
    DWORD disposition() const { return disposition_; }

private:
    HKEY key_ = nullptr;
    DWORD disposition_ = 0;
};

LSTATUS set_dword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

LSTATUS set_text(HKEY key, const char16_t* name, DWORD type, const std::u16string& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size() * sizeof(char16_t)));
}

std::vector<BYTE> query_bytes(HKEY key, const char16_t* name, DWORD* type) {
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, type, nullptr, &size));
    std::vector<BYTE> data(size);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, type, data.data(), &size));
    EXPECT_EQ(size, data.size());
    return data;
}

DWORD query_dword(HKEY key, const char16_t* name) {
    DWORD value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(REG_DWORD, type);
    return value;
}

TEST(registry, every_value_type_round_trips_as_the_platform_lays_it_out) {
    struct row {
        const char16_t* name;
        DWORD type;
        std::u16string written;   // wide data as the caller passes it
        std::u16string expected;  // wide data as a query returns it
    };
    const std::vector<row> rows = {
        {u"Text", REG_SZ, std::u16string(u"hello\0", 6), std::u16string(u"hello\0", 6)},
        {u"Unterminated", REG_SZ, u"abc", std::u16string(u"abc\0", 4)},
        {u"Empty", REG_SZ, std::u16string(u"\0", 1), std::u16string(u"\0", 1)},
        {u"Accents", REG_SZ, std::u16string(u"d\u00e9j\u00e0 \U0001F600\0", 8),
         std::u16string(u"d\u00e9j\u00e0 \U0001F600\0", 8)},
        {u"List", REG_MULTI_SZ, std::u16string(u"one\0two\0\0", 9),
         std::u16string(u"one\0two\0\0", 9)},
        {u"EmptyList", REG_MULTI_SZ, std::u16string(u"\0", 1), std::u16string(u"\0", 1)},
    };
    open_key key;
    for (const auto& r : rows) {
        ASSERT_EQ(ERROR_SUCCESS, set_text(key.get(), r.name, r.type, r.written))
            << to_narrow(r.name);
    }
    ASSERT_EQ(ERROR_SUCCESS, set_dword(key.get(), u"Number", 0xDEADBEEF));

    open_key again;  // a fresh handle reads the store from the file
    for (const auto& r : rows) {
        DWORD type = 0;
        const auto bytes = query_bytes(again.get(), r.name, &type);
        EXPECT_EQ(r.type, type) << to_narrow(r.name);
        ASSERT_EQ(r.expected.size() * 2, bytes.size()) << to_narrow(r.name);
        EXPECT_EQ(0, std::memcmp(r.expected.data(), bytes.data(), bytes.size()))
            << to_narrow(r.name);
    }
    EXPECT_EQ(0xDEADBEEFu, query_dword(again.get(), u"Number"));
}

TEST(registry, narrow_query_returns_utf8_text_and_its_size) {
    open_key key;
    ASSERT_EQ(ERROR_SUCCESS, set_text(key.get(), u"Name", REG_SZ, u"caf\u00e9"));
    DWORD type = 0, size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.get(), "Name", nullptr, &type, nullptr, &size));
    EXPECT_EQ(6u, size);  // "caf" + two bytes of e-acute + NUL
    char text[16] = {};
    size = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.get(), "name", nullptr, &type,
                                              reinterpret_cast<BYTE*>(text), &size));
    EXPECT_STREQ("caf\xc3\xa9", text);
    EXPECT_EQ(REG_SZ, type);
}

TEST(registry, buffer_too_small_answers_more_data_and_the_required_size) {
    open_key key;
    ASSERT_EQ(ERROR_SUCCESS, set_text(key.get(), u"Long", REG_SZ, u"0123456789"));
    BYTE buffer[8] = {};
    DWORD size = sizeof buffer, type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key.get(), u"Long", nullptr, &type, buffer, &size));
    EXPECT_EQ(22u, size);  // ten units and the NUL
    EXPECT_EQ(REG_SZ, type);

    DWORD small = 0, small_size = 2;
    ASSERT_EQ(ERROR_SUCCESS, set_dword(key.get(), u"Dword", 7));
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key.get(), u"Dword", nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(&small), &small_size));
    EXPECT_EQ(4u, small_size);
}

TEST(registry, missing_keys_and_values_are_file_not_found) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\nowhere", 0, KEY_READ, &key));
    EXPECT_EQ(nullptr, key);

    open_key params;
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(params.get(), u"Absent", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(params.get(), "Absent", nullptr, nullptr, nullptr, &size));
}

TEST(registry, the_current_users_hive_is_apart_from_the_machines_and_owner_only) {
    const char16_t* const settings = u"Software\\Example\\Internet Settings";
    const std::filesystem::path hive =
        qvo::platform::state_dir() / "users" / std::to_string(::getuid());
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, settings, 0, KEY_READ, &key));
    EXPECT_FALSE(std::filesystem::exists(hive)) << "a read made the user's hive";

    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, settings, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, set_dword(key, u"ProxyEnable", 1));
    RegCloseKey(key);

    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, settings, 0, KEY_READ, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, settings, 0, KEY_READ, &key));
    EXPECT_EQ(1u, query_dword(key, u"ProxyEnable"));
    RegCloseKey(key);
    struct stat st {};
    ASSERT_EQ(0, ::stat(hive.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST(registry, keys_are_created_with_their_parents_and_matched_without_case) {
    open_key created;
    EXPECT_EQ(REG_CREATED_NEW_KEY, created.disposition());
    open_key again(u"system\\currentcontrolset\\services\\NIMBREL_KBL4\\parameters");
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, again.disposition());

    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ,
                            &parent));
    HKEY child = nullptr;
    EXPECT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(parent, u"nimbrel_kbl4\\Parameters", 0, KEY_READ, &child));
    RegCloseKey(child);
    RegCloseKey(parent);
}

TEST(registry, values_are_enumerated_in_the_order_set_and_replaced_in_place) {
    open_key key;
    ASSERT_EQ(ERROR_SUCCESS, set_dword(key.get(), u"First", 1));
    ASSERT_EQ(ERROR_SUCCESS, set_text(key.get(), u"Second", REG_SZ, u"two"));
    ASSERT_EQ(ERROR_SUCCESS, set_dword(key.get(), u"FIRST", 11));  // same value, other case

    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[64];
        DWORD name_length = 64, type = 0;
        const LSTATUS status =
            RegEnumValueW(key.get(), index, name, &name_length, nullptr, &type, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(ERROR_SUCCESS, status);
        EXPECT_EQ(std::char_traits<char16_t>::length(name), name_length);
        names.push_back(to_narrow(name));
    }
    EXPECT_EQ((std::vector<std::string>{"First", "Second"}), names);
    EXPECT_EQ(11u, query_dword(key.get(), u"First"));

    // The name "Second" needs six characters plus its terminator: a buffer of exactly the
    // name's length has no room for the terminator and must answer "more data".
    struct {
        DWORD buffer_length;
        LSTATUS expected;
    } const cases[] = {{3, ERROR_MORE_DATA}, {6, ERROR_MORE_DATA}, {7, ERROR_SUCCESS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer_length);
        char16_t name[8] = {};
        DWORD name_length = c.buffer_length;
        EXPECT_EQ(c.expected, RegEnumValueW(key.get(), 1, name, &name_length, nullptr, nullptr,
                                            nullptr, nullptr));
    }
}

TEST(registry, bad_arguments_are_refused_without_touching_the_store) {
    open_key key;
    const DWORD value = 5;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(key.get(), u"Short", 0, REG_DWORD,
                                                      reinterpret_cast<const BYTE*>(&value), 2));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegSetValueExW(key.get(), u"Binary", 0, 3, reinterpret_cast<const BYTE*>(&value), 4));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(key.get(), u"Short", nullptr, nullptr, nullptr, &size));
}

TEST(registry, the_store_file_is_owner_only) {
    open_key key;
    ASSERT_EQ(ERROR_SUCCESS, set_dword(key.get(), u"X", 1));
    struct stat st {};
    ASSERT_EQ(0, ::stat((qvo::platform::state_dir() / "registry.json").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat(qvo::platform::state_dir().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST(registry, a_crash_between_write_and_rename_leaves_the_old_store_whole) {
    {
        open_key key;
        ASSERT_EQ(ERROR_SUCCESS, set_dword(key.get(), u"Kept", 42));
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qvo::platform::set_before_rename_hook_for_test([] { _exit(3); });
        open_key key;
        set_dword(key.get(), u"Lost", 1);
        _exit(0);  // not reached: the hook ends the process first
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(3, WEXITSTATUS(status));

    open_key key;
    EXPECT_EQ(42u, query_dword(key.get(), u"Kept"));
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(key.get(), u"Lost", nullptr, nullptr, nullptr, &size));
    // The next writer sweeps away the dead writer's temporary file.
    ASSERT_EQ(ERROR_SUCCESS, set_dword(key.get(), u"After", 2));
    for (const auto& entry : std::filesystem::directory_iterator(qvo::platform::state_dir())) {
        EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
    }
}

TEST(registry, two_processes_writing_at_once_lose_nothing) {
    constexpr int per_process = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            open_key key;
            for (int i = 0; i < per_process; ++i) {
                const auto name = to_wide("p" + std::to_string(p) + "_" + std::to_string(i));
                if (set_dword(key.get(), name.c_str(), static_cast<DWORD>(p * 1000 + i)) !=
                    ERROR_SUCCESS) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    open_key key;
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < per_process; ++i) {
            const auto name = to_wide("p" + std::to_string(p) + "_" + std::to_string(i));
            EXPECT_EQ(static_cast<DWORD>(p * 1000 + i), query_dword(key.get(), name.c_str()));
        }
    }
}

// Damaged stores: not JSON, or JSON whose records have the wrong shape or type.
// Every reader and writer gets the store's error, and the file stays as it was.
const std::string damaged_stores[] = {
    "{ not json",
    "[]",
    R"({"format":2,"keys":[]})",
    R"({"format":"1","keys":[]})",
    R"({"format":1,"keys":"SYSTEM"})",
    R"({"format":1,"keys":[7]})",
    R"({"format":1,"keys":[{"path":3,"values":[]}]})",
    R"({"format":1,"keys":[{"path":"A","values":{"x":1}}]})",
    R"({"format":1,"keys":[{"path":"A","values":["v"]}]})",
    R"({"format":1,"keys":[{"path":"A","values":[{"name":"X","type":"REG_DWORD","data":-1}]}]})",
    R"({"format":1,"keys":[{"path":"A","values":[{"name":"X","type":"REG_DWORD","data":4294967296}]}]})",
    R"({"format":1,"keys":[{"path":"A","values":[{"name":"X","type":"REG_DWORD","data":"1"}]}]})",
    R"({"format":1,"keys":[{"path":"A","values":[{"name":"X","type":"REG_SZ","data":[1]}]}]})",
    R"({"format":1,"keys":[{"path":"A","values":[{"name":"X","type":"REG_MULTI_SZ","data":"a"}]}]})",
    R"({"format":1,"keys":[{"path":"A","values":[{"name":"X","type":"REG_MULTI_SZ","data":["a",2]}]}]})",
    R"({"format":1,"keys":[{"path":"A","values":[{"name":"X","type":"REG_BINARY","data":""}]}]})",
    R"({"format":1,"keys":[{"path":"A","values":[{"name":1,"type":"REG_SZ","data":""}]}]})",
    // Nested deeper than the JSON reader goes.
    std::string(2000, '[') + std::string(2000, ']'),
};

TEST(registry, a_damaged_store_is_reported_not_silently_emptied) {
    open_key key;
    ASSERT_EQ(ERROR_SUCCESS, set_dword(key.get(), u"X", 1));
    const auto file = qvo::platform::state_dir() / "registry.json";
    for (const std::string& text : damaged_stores) {
        SCOPED_TRACE(text);
        ASSERT_FALSE(qvo::platform::replace_file_atomically(file, text));
        DWORD size = 0;
        EXPECT_EQ(ERROR_GEN_FAILURE,
                  RegQueryValueExW(key.get(), u"X", nullptr, nullptr, nullptr, &size));
        EXPECT_EQ(ERROR_GEN_FAILURE, set_dword(key.get(), u"Y", 2));
        // The damaged file is left for inspection, not overwritten.
        EXPECT_EQ(text, *qvo::platform::read_whole_file(file));
    }
}

}  // namespace
