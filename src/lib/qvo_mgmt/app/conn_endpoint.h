// The peer of a network client: scheme, host, port and base path, with the
// TLS choices and the access-key reader that server connections attach.
// Made from its parts or from a URL text.
//
// Immutable once shared: the maker sets the TLS fields and the key reader
// right after construction, before handing the endpoint to a client.
#pragma once

#include <memory>
#include <string>

namespace qvo {

class agent_key_accessor;

class conn_endpoint {
public:
    conn_endpoint(const std::string& host, int port, const std::string& scheme,
                  const std::string& path);
    virtual ~conn_endpoint() = default;

    // Whether `port` (or 0) is the standard port of `scheme` in the service
    // database.
    static bool is_standard_port(const std::string& scheme, int port);
    // "host:port".
    std::string to_string() const;

    std::string scheme;
    std::string host;
    int port;
    bool standard_port;
    std::string path;
    std::shared_ptr<agent_key_accessor> key_accessor;
    bool verify_peer = true;
    std::shared_ptr<std::string> ca_file;
    bool verify_host = false;
    std::string extra_text;
};

// The endpoint of a URL text (user, password, query and fragment dropped).
// Throws url::bad_url for a text without "://".
std::shared_ptr<conn_endpoint> make_endpoint_from_url(const std::string& text);
// make_endpoint_from_url("http://" + text): "host:port" as given on a command
// line; never fails.
std::shared_ptr<conn_endpoint> make_http_endpoint(const std::string& text);

}  // namespace qvo
