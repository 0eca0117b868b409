// A URL text taken apart: scheme, user, password, host, port, path, query and
// fragment. The standard port of a scheme comes from the system's service
// database (getservbyname), through a small lookup interface that tests can
// replace.
//
// Parsing never fails except for a text without "://": a missing or
// non-numeric port falls back to the scheme's standard port, an unknown
// scheme has standard port 0. A bracketed IPv6 host is not recognised (the
// host ends at its first ":").
//
// Values: immutable after construction, no lock.
#pragma once

#include <netdb.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qvo {

class url {
public:
    // A text that is not a URL. The message never carries the text's
    // "user:password@" part.
    class bad_url : public std::runtime_error {
    public:
        explicit bad_url(const std::string& text);
    };

    // The service lookup: the port (host byte order) of a service name, or
    // nothing when the name is unknown.
    class network {
    public:
        virtual ~network() = default;
        virtual std::optional<int> service_port(const std::string& name) const = 0;
    };
    class production_network : public network {
    public:
        std::optional<int> service_port(const std::string& name) const override;
    };

    explicit url(const std::string& text,
                 std::shared_ptr<const network> lookup = std::make_shared<production_network>());

    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    int port = 0;
    bool standard_port = false;
    std::string path;
    std::string query;
    std::string fragment;
    std::shared_ptr<const network> lookup;
};

// The text with any "user:password@" of its authority replaced by "***@",
// for messages and logs.
std::string redact_url_credentials(const std::string& text);

}  // namespace qvo
