#include "lib/qvo_mgmt/app/conn_endpoint.h"

#include "lib/qvo_mgmt/app/url.h"

namespace qvo {

conn_endpoint::conn_endpoint(const std::string& host_, int port_, const std::string& scheme_,
                             const std::string& path_)
    : scheme(scheme_),
      host(host_),
      port(port_),
      standard_port(is_standard_port(scheme_, port_)),
      path(path_) {}

bool conn_endpoint::is_standard_port(const std::string& scheme, int port) {
    return url(scheme + "://localhost:" + std::to_string(port)).standard_port;
}

std::string conn_endpoint::to_string() const {
    return host + ":" + std::to_string(port);
}

std::shared_ptr<conn_endpoint> make_endpoint_from_url(const std::string& text) {
    const url parsed(text);
    return std::make_shared<conn_endpoint>(parsed.host, parsed.port, parsed.scheme, parsed.path);
}

std::shared_ptr<conn_endpoint> make_http_endpoint(const std::string& text) {
    return make_endpoint_from_url("http://" + text);
}

}  // namespace qvo
