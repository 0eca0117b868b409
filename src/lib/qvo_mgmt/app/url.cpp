#include "lib/qvo_mgmt/app/url.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace qvo {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Leading digits after an optional sign, 0 when there are none (atoi-like,
// without overflow).
int leading_int(const std::string& s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > 0x7FFFFFFFLL) return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

url::bad_url::bad_url(const std::string& text) : std::runtime_error(redact_url_credentials(text)) {}

std::optional<int> url::production_network::service_port(const std::string& name) const {
    // getservbyname keeps its answer in static storage.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const servent* entry = getservbyname(name.c_str(), nullptr);
    if (!entry) return std::nullopt;
    return static_cast<int>(ntohs(static_cast<std::uint16_t>(entry->s_port)));
}

url::url(const std::string& text, std::shared_ptr<const network> lookup_)
    : lookup(std::move(lookup_)) {
    const std::size_t sep = text.find("://");
    if (sep == std::string::npos) throw bad_url(text);
    scheme = lower(text.substr(0, sep));

    std::size_t a = sep + 3;
    std::size_t e = text.find_first_of("/?#", a);
    if (e == std::string::npos) e = text.size();

    const std::size_t at = text.find('@', a);
    if (at != std::string::npos && at < e) {
        const std::size_t colon = text.find(':', a);
        if (colon != std::string::npos && colon < at) {
            user = text.substr(a, colon - a);
            password = text.substr(colon + 1, at - colon - 1);
        } else {
            user = text.substr(a, at - a);
        }
        a = at + 1;
    }
    const std::size_t colon = text.find(':', a);
    std::string port_text;
    std::size_t host_end = e;
    if (colon != std::string::npos && colon < e) {
        host_end = colon;
        port_text = text.substr(colon + 1, e - colon - 1);
    }
    host = lower(text.substr(a, host_end - a));
    port = leading_int(port_text);

    int standard = 0;
    if (lookup) {
        if (auto p = lookup->service_port(scheme)) standard = *p;
    }
    if (port == 0 || port == standard) {
        standard_port = true;
        port = standard;
    }

    const std::size_t hash = text.find('#', e);
    const std::size_t frag_start = hash == std::string::npos ? text.size() : hash;
    if (hash != std::string::npos) fragment = text.substr(hash);
    const std::size_t q = text.find('?', e);
    const std::size_t query_start = (q != std::string::npos && q < frag_start) ? q : frag_start;
    if (query_start < frag_start) query = text.substr(query_start, frag_start - query_start);
    const std::size_t slash = text.find('/', e);
    if (slash != std::string::npos && slash < query_start)
        path = text.substr(slash, query_start - slash);
}

std::string redact_url_credentials(const std::string& text) {
    const std::size_t sep = text.find("://");
    if (sep == std::string::npos) {
        // No authority to find: hide everything up to the last "@".
        const std::size_t at = text.rfind('@');
        return at == std::string::npos ? text : "***@" + text.substr(at + 1);
    }
    const std::size_t a = sep + 3;
    std::size_t e = text.find_first_of("/?#", a);
    if (e == std::string::npos) e = text.size();
    const std::size_t at = text.find('@', a);
    if (at == std::string::npos || at >= e) return text;
    return text.substr(0, a) + "***@" + text.substr(at + 1);
}

}  // namespace qvo
