#include "lib/qvo_mgmt_server/remote/http_utils.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "platform/http/web_server.h"

namespace qvo::http_utils {

namespace {
log4cxx::LoggerPtr logger() {
    return log4cxx::Logger::getLogger("http_utils");
}

const char* const type_texts[] = {"",
                                  "application/octet-stream",
                                  "application/x-protobuf-debug",
                                  "application/json",
                                  "text/html",
                                  "text/plain",
                                  "multipart/form-data"};

std::string trim(const std::string& s) {
    const char* blanks = " \r\t\n\f";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

std::string content_type_to_string(media_type_t type) {
    return type >= 1 && type <= 6 ? type_texts[type] : "";
}

media_type_t string_to_content_type(const std::string& text) {
    for (int t = 1; t <= 6; ++t)
        if (lower(text) == type_texts[t]) return static_cast<media_type_t>(t);
    return none;
}

bool content_type_matches_prefix(media_type_t type, const std::string& prefix) {
    const auto text = content_type_to_string(type);
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(prefix[i])) !=
            std::toupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

std::string content_types_to_string(const std::vector<media_type_t>& types) {
    std::string out;
    for (auto t : types) out += (out.empty() ? "" : ", ") + content_type_to_string(t);
    return out;
}

media_type_t negotiate_content_type(const std::string& accept,
                                    const std::vector<media_type_t>& supported) {
    MSRV_LOG_DEBUG(logger(), "Client accepts: " + accept);
    if (supported.empty()) return none;
    if (accept.empty()) return supported.front();
    std::vector<std::string> entries;
    std::string entry;
    for (char c : accept + ",") {
        if (c != ',') {
            entry += c;
            continue;
        }
        if (!entry.empty()) entries.push_back(trim(entry.substr(0, entry.find(';'))));
        entry.clear();
    }
    for (auto type : supported) {
        for (const auto& e : entries) {
            if (e == "*/*" || string_to_content_type(e) == type) return type;
            const auto star = e.find("/*");
            if (star != std::string::npos && content_type_matches_prefix(type, e.substr(0, star)))
                return type;
        }
    }
    MSRV_LOG_DEBUG(logger(), "No acceptable media type. Client accepts: " + accept +
                                 ". Server supports: " + content_types_to_string(supported));
    return none;
}

bool verify_cert_hostname(X509* certificate, const std::string& host) {
    if (!certificate || host.empty()) return false;
    // OpenSSL's check instead of a hand-made pattern match: a "*" may not
    // span dots or stand anywhere but the left-most label.
    const bool ok = X509_check_host(certificate, host.c_str(), host.size(), 0, nullptr) == 1 ||
                    X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    if (ok) MSRV_LOG_DEBUG(logger(), "Hostname valid");
    return ok;
}

bool is_port_free(int port) {
    if (port < 1 || port > 65535) return false;
    try {
        http::scheduler sched;
        sched.set_num_threads(1);
        http::web_server probe(sched);
        probe.set_endpoint({boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port)});
        probe.start();
        const bool listening = probe.is_listening();
        probe.stop();
        if (!listening) report_error(logger(), "Port unavailable. Likely in use.");
        return listening;
    } catch (const std::exception& e) {
        report_error(logger(), std::string("Port unavailable due to: ") + e.what());
        return false;
    }
}

}  // namespace qvo::http_utils
