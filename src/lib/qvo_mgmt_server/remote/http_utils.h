// Stateless HTTP helpers: media types and their content-type texts, content
// negotiation from an Accept header, the host check of a certificate, and
// whether a TCP port can be listened on.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

namespace qvo::http_utils {

enum media_type_t : int {
    none = 0,
    octet_stream = 1,
    protobuf_debug = 2,
    json = 3,
    html = 4,
    plain = 5,
    form_data = 6,
};

std::string content_type_to_string(media_type_t type);
// Case-blind; 0 when no type has that text.
media_type_t string_to_content_type(const std::string& text);
bool content_type_matches_prefix(media_type_t type, const std::string& prefix);
std::string content_types_to_string(const std::vector<media_type_t>& types);
// The first supported type (in the resource's order) that an entry of the
// header accepts; the client's order and quality values play no part.
media_type_t negotiate_content_type(const std::string& accept,
                                    const std::vector<media_type_t>& supported);
// Whether the certificate names `host`, by OpenSSL's own host check
// (subject alternative names, else the common name; a wildcard covers one
// left-most label only).
bool verify_cert_hostname(X509* certificate, const std::string& host);
// True when a listener could take `port` on every IPv4 address now.
bool is_port_free(int port);

}  // namespace qvo::http_utils
