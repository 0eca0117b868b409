#include "lib/qvo_mgmt_server/remote/esx_host_address.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <boost/regex.hpp>

namespace qvo {

namespace {

// Group 1 is the scheme with its colon when the URL is "<scheme>://<host>",
// group 2 the host.
const char* const url_pattern = "^(?:https{0,1}://)?([^/]+)(?:/?.*/?)/(.*)$";
const char* const tls_scheme = "https:";
constexpr int cim_tls_port = 5989;
constexpr int cim_plain_port = 5988;

}  // namespace

std::string get_host_ip_address(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return {};
    char text[32] = {};
    const int rc = ::getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0,
                                 NI_NUMERICHOST);
    ::freeaddrinfo(list);
    return rc == 0 ? std::string(text) : std::string();
}

cim_endpoint cim_endpoint_from_url(const std::string& url, const std::string& user,
                                   const std::string& password) {
    const boost::regex pattern(url_pattern);
    boost::smatch match;
    if (!boost::regex_search(url, match, pattern)) throw cim_bad_url(url);
    cim_endpoint endpoint;
    const std::string scheme = match[1].str();
    endpoint.tls = ::strcasecmp(scheme.c_str(), tls_scheme) == 0;
    endpoint.host = match[2].str();
    endpoint.port = endpoint.tls ? cim_tls_port : cim_plain_port;
    if (!endpoint.tls && (!user.empty() || !password.empty())) throw cim_plain_credentials(url);
    return endpoint;
}

}  // namespace qvo
