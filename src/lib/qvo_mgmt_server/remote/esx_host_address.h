// What the server needs to reach an ESX host's CIM server: the host's IPv4
// address as text, and where and how a CIM URL connects.
//
// A CIM URL is the scheme and the host name ("https://esx1"); its path, if
// any, plays no part. TLS goes to port 5989, plain HTTP to 5988. The scheme
// is compared without regard to case, so "HTTPS://esx1" also means TLS, and
// credentials are never sent in the clear: a plain URL with a user name or
// password is refused.
//
// Thread safety: every function may be called from any thread; no state.
#pragma once

#include <stdexcept>
#include <string>

namespace qvo {

// Numeric text of the first IPv4 address the resolver gives for `host`;
// empty when it has none or does not resolve.
std::string get_host_ip_address(const std::string& host);

struct cim_endpoint {
    std::string host;
    bool tls = false;
    int port = 0;
};

// A URL that names no host; the message is the URL itself.
class cim_bad_url : public std::runtime_error {
public:
    explicit cim_bad_url(const std::string& url) : std::runtime_error(url) {}
};

// Credentials asked to travel over plain HTTP.
class cim_plain_credentials : public std::runtime_error {
public:
    explicit cim_plain_credentials(const std::string& url)
        : std::runtime_error("Credentials are sent to a CIM server only over TLS: " + url) {}
};

// Where a client for `url` connects. Throws cim_bad_url when the URL has no
// "/" before the host, cim_plain_credentials when it is plain HTTP and a
// user name or password is given.
cim_endpoint cim_endpoint_from_url(const std::string& url, const std::string& user,
                                   const std::string& password);

}  // namespace qvo
