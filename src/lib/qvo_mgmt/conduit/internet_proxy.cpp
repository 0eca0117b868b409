#include "lib/qvo_mgmt/conduit/internet_proxy.h"

#include <vector>

#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"

namespace qvo {

namespace {

constexpr char16_t internet_settings_key[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The largest proxy text taken, in bytes, as read and as converted.
constexpr DWORD proxy_text_limit = 2048;

// Closes the key when the reading ends, whichever way.
struct key_closer {
    HKEY key;
    ~key_closer() { RegCloseKey(key); }
};

std::optional<std::string> read_proxy_server(HKEY key, const log4cxx::LoggerPtr& logger) {
    std::vector<char16_t> buffer(proxy_text_limit / sizeof(char16_t) + 1, u'\0');
    DWORD size = proxy_text_limit;
    DWORD type = 0;
    if (RegQueryValueExW(key, u"ProxyServer", nullptr, &type,
                         reinterpret_cast<LPBYTE>(buffer.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        LOG4CXX_DEBUG(logger, "Failed to open proxy server registry key");
        return std::nullopt;
    }
    std::string text =
        win32::to_narrow(std::u16string_view(buffer.data(), size / sizeof(char16_t)));
    text = text.substr(0, text.find('\0'));
    if (text.size() > proxy_text_limit) text.resize(proxy_text_limit);
    return text;
}

}  // namespace

std::optional<std::string> read_internet_proxy(const log4cxx::LoggerPtr& logger) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, internet_settings_key, 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        LOG4CXX_DEBUG(logger, "Failed to open internet settings registry key");
        return std::nullopt;
    }
    key_closer closer{key};
    DWORD enabled = 0;
    DWORD size = sizeof enabled;
    DWORD type = 0;
    if (RegQueryValueExW(key, u"ProxyEnable", nullptr, &type, reinterpret_cast<LPBYTE>(&enabled),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        LOG4CXX_DEBUG(logger, "Failed to open proxy enable registry key");
        return std::nullopt;
    }
    if (enabled == 0) {
        LOG4CXX_DEBUG(logger, "Proxy NOT enabled");
        return std::nullopt;
    }
    LOG4CXX_DEBUG(logger, "Proxy enabled");
    return read_proxy_server(key, logger);
}

std::string proxy_text_for_log(const std::string& proxy) {
    // Each entry of a list ("http=u:p@h:1;https=h:2") may carry its own login.
    std::string out;
    std::size_t start = 0;
    while (start <= proxy.size()) {
        std::size_t end = proxy.find(';', start);
        if (end == std::string::npos) end = proxy.size();
        std::string entry = proxy.substr(start, end - start);
        const std::size_t at = entry.rfind('@');
        if (at != std::string::npos) {
            const std::size_t scheme = entry.find("://");
            const std::size_t equals = entry.find('=');
            std::size_t login = 0;
            if (scheme != std::string::npos && scheme < at)
                login = scheme + 3;
            else if (equals != std::string::npos && equals < at)
                login = equals + 1;
            entry.erase(login, at + 1 - login);
        }
        out += entry;
        if (end < proxy.size()) out += ';';
        start = end + 1;
    }
    return out;
}

}  // namespace qvo
