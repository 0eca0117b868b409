#include "lib/qvo_mgmt/conduit/http_client.h"

#include <cstring>
#include <vector>

#include "lib/qvo_mgmt/conduit/http_constants.h"
#include "lib/qvo_mgmt/conduit/internet_proxy.h"

namespace qvo {

bool g_verbose = false;

namespace {

// libcurl's global state, set up once before the first handle.
void init_curl_once() {
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

std::string host_line(const conn_endpoint& endpoint) {
    std::string line = std::string(http::header_host) + ": " + endpoint.host;
    if (!endpoint.standard_port) line += ":" + std::to_string(endpoint.port);
    return line;
}

}  // namespace

production_http_client::production_http_client(std::shared_ptr<conn_endpoint> endpoint,
                                               const std::string& content_type, bool keep_alive,
                                               bool follow_redirects)
    : endpoint_(std::move(endpoint)),
      keep_alive_(keep_alive),
      follow_redirects_(follow_redirects),
      logger_(log4cxx::Logger::getLogger("production_http_client")) {
    init_curl_once();
    const std::string host = host_line(*endpoint_);
    const std::string type = std::string(http::header_content_type) + ": " + content_type;
    get_list_ = curl_slist_append(get_list_, host.c_str());
    delete_list_ = curl_slist_append(delete_list_, host.c_str());
    if (!content_type.empty()) {
        post_list_ = curl_slist_append(post_list_, type.c_str());
        put_list_ = curl_slist_append(put_list_, type.c_str());
    } else {
        // Keeps libcurl from adding its form type to a POST.
        post_list_ = curl_slist_append(post_list_, "Content-Type:");
    }
    post_list_ = curl_slist_append(post_list_, host.c_str());
    put_list_ = curl_slist_append(put_list_, host.c_str());
    put_list_ = curl_slist_append(put_list_, "Expect:");
}

production_http_client::~production_http_client() {
    close_handle();
    for (curl_slist* list : {get_list_, put_list_, post_list_, delete_list_, request_list_})
        curl_slist_free_all(list);
}

int production_http_client::get(const std::string& path, reply_bytes& reply,
                                std::size_t& reply_length, int& status) {
    return request(path, nullptr, 0, reply, reply_length, http::method_get, false, status);
}

int production_http_client::get_to_file(const std::string& path, FILE* out, int& status) {
    return request_to_file(path, nullptr, 0, out, http::method_get, false, status);
}

int production_http_client::http_delete(const std::string& path, int& status) {
    reply_bytes dropped;
    std::size_t dropped_length = 0;
    return request(path, nullptr, 0, dropped, dropped_length, http::method_delete, false, status);
}

int production_http_client::request(const std::string& path, const void* body, std::size_t length,
                                    reply_bytes& reply, std::size_t& reply_length,
                                    const std::string& method, bool verbose, int& status) {
    reply_state state{&reply, &reply_length};
    return perform(path, body, length, &state, nullptr, method, verbose, status);
}

int production_http_client::request_to_file(const std::string& path, const void* body,
                                            std::size_t length, FILE* out,
                                            const std::string& method, bool verbose, int& status) {
    return perform(path, body, length, nullptr, out, method, verbose, status);
}

int production_http_client::perform(const std::string& path, const void* body, std::size_t length,
                                    reply_state* reply, FILE* out, const std::string& method,
                                    bool verbose, int& status) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool effective_verbose = verbose && !g_verbose;
    prepare_request(path, effective_verbose, method, length);
    if (method != http::method_get) {
        body_ = {static_cast<const unsigned char*>(body), length, length};
        curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &production_http_client::read_callback);
        curl_easy_setopt(handle_, CURLOPT_READDATA, &body_);
    }
    if (reply) {
        *reply->length = 0;
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &production_http_client::write_callback);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, reply);
    } else {
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, nullptr);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, out);
    }
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &production_http_client::header_callback);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &reply_headers_);

    const CURLcode result = curl_easy_perform(handle_);
    curl_slist_free_all(request_list_);
    request_list_ = nullptr;
    if (result == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
        status_ = static_cast<int>(code);
        status = status_;
    }
    // The callbacks' state lives on this stack frame only.
    if (handle_) {
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(handle_, CURLOPT_READDATA, nullptr);
    }
    if (!keep_alive_ || result != CURLE_OK) close_handle();
    end_verbose(effective_verbose);
    return static_cast<int>(result);
}

bool production_http_client::open_handle() {
    if (handle_) return false;
    handle_ = curl_easy_init();
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms_));
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, follow_redirects_ ? 1L : 0L);
    // Only the HTTP and HTTPS schemes, also when following a redirect.
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setup_proxy();
    if (g_verbose) {
        curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &production_http_client::debug_callback);
        curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, &logger_);
    }
    return true;
}

void production_http_client::close_handle() {
    if (!handle_) return;
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
}

// The proxy comes from the user's internet settings, read at every new
// handle. Without one, no proxy is used: the proxy variables of the
// environment are not taken either. A login in the proxy text is not logged.
void production_http_client::setup_proxy() {
    LOG4CXX_DEBUG(logger_, "About to connect, checking for proxy server.");
    const std::optional<std::string> proxy = read_internet_proxy(logger_);
    if (proxy)
        LOG4CXX_INFO(logger_, "Connecting through proxy server " << proxy_text_for_log(*proxy));
    curl_easy_setopt(handle_, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
}

curl_slist* production_http_client::copy_list(const curl_slist* base) const {
    curl_slist* out = nullptr;
    for (const curl_slist* line = base; line; line = line->next)
        out = curl_slist_append(out, line->data);
    for (const auto& [name, value] : headers_)
        out = curl_slist_append(out, (name + ": " + value).c_str());
    return out;
}

void production_http_client::prepare_request(const std::string& path, bool verbose,
                                             const std::string& method, std::size_t body_length) {
    open_handle();
    const std::string address =
        get_scheme() + endpoint_->host + ":" + std::to_string(endpoint_->port) + path;
    curl_easy_setopt(handle_, CURLOPT_URL, address.c_str());
    if (verbose) {
        curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &production_http_client::debug_callback);
        curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, &logger_);
    }
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    const curl_off_t size = static_cast<curl_off_t>(body_length);
    if (method == http::method_get) {
        request_list_ = copy_list(get_list_);
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, request_list_);
    } else if (method == http::method_put) {
        request_list_ = copy_list(put_list_);
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, request_list_);
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 0L);
        curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, size);
    } else if (method == http::method_post) {
        request_list_ = copy_list(post_list_);
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, request_list_);
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 0L);
        curl_easy_setopt(handle_, CURLOPT_POST, 1L);
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, size);
    } else if (method == http::method_delete) {
        request_list_ = copy_list(delete_list_);
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, request_list_);
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 0L);
        curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, http::method_delete);
    }
    reply_headers_.clear();
    status_ = 0;
}

void production_http_client::end_verbose(bool verbose) {
    if (!verbose || !handle_) return;
    curl_easy_setopt(handle_, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, nullptr);
}

std::string production_http_client::get_reply_header(const std::string& name) {
    const auto it = reply_headers_.find(name);
    return it == reply_headers_.end() ? std::string() : it->second;
}

std::string production_http_client::escape(const std::string& text) {
    init_curl_once();
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    if (!escaped) return text;
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

std::size_t production_http_client::read_callback(char* buffer, std::size_t size, std::size_t count,
                                                  void* state) {
    auto* body = static_cast<body_state*>(state);
    if (!body || body->remaining == 0) return 0;
    const std::size_t n = std::min(size * count, body->remaining);
    std::memcpy(buffer, body->body + (body->total - body->remaining), n);
    body->remaining -= n;
    return n;
}

std::size_t production_http_client::write_callback(char* data, std::size_t size, std::size_t count,
                                                   void* state) {
    auto* reply = static_cast<reply_state*>(state);
    const std::size_t n = size * count;
    if (n == 0 || !reply) return 0;
    const std::size_t old_length = *reply->length;
    reply_bytes grown(new unsigned char[old_length + n]);
    if (old_length) std::memcpy(grown.get(), reply->bytes->get(), old_length);
    std::memcpy(grown.get() + old_length, data, n);
    *reply->bytes = std::move(grown);
    *reply->length = old_length + n;
    return n;
}

std::size_t production_http_client::header_callback(char* data, std::size_t size, std::size_t count,
                                                    void* map) {
    const std::size_t n = size * count;
    std::string line(data, n);
    if (n > 1 && line[n - 2] == '\r') line.resize(n - 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string value = line.substr(colon + 1);
    const std::size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? std::string() : value.substr(start);
    (*static_cast<header_map*>(map))[line.substr(0, colon)] = value;
    return n;
}

int production_http_client::debug_callback(CURL*, curl_infotype kind, char* data,
                                           std::size_t length, void* logger_ptr) {
    const char* prefix = nullptr;
    switch (kind) {
        case CURLINFO_TEXT: prefix = "(text) "; break;
        case CURLINFO_HEADER_IN: prefix = "(header in) "; break;
        case CURLINFO_HEADER_OUT: prefix = "(header out) "; break;
        case CURLINFO_END: prefix = "(end) "; break;
        default: return 0;  // bodies and TLS data are never logged
    }
    const auto& logger = *static_cast<log4cxx::LoggerPtr*>(logger_ptr);
    const std::string text(data, length);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            const std::string piece = text.substr(start, end - start);
            LOG4CXX_INFO(logger, prefix << (piece.find("Authorization") != std::string::npos
                                                ? std::string("*** Private content filtered ***")
                                                : piece));
        }
        start = end + 1;
    }
    return 0;
}

production_https_client::production_https_client(std::shared_ptr<conn_endpoint> endpoint,
                                                 bool verify_peer,
                                                 std::shared_ptr<std::string> ca_file,
                                                 bool verify_host, const std::string& content_type,
                                                 bool keep_alive, bool follow_redirects)
    : production_http_client(std::move(endpoint), content_type, keep_alive, follow_redirects),
      verify_peer_(verify_peer),
      verify_host_(verify_host),
      ca_file_(std::move(ca_file)) {}

bool production_https_client::open_handle() {
    if (!production_http_client::open_handle()) return false;
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, verify_peer_ ? 1L : 0L);
    if (verify_peer_ && ca_file_) curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_file_->c_str());
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, verify_host_ ? 2L : 0L);
    return true;
}

int http_client_error_text(int result, int status, std::string& message) {
    if (result != 0) {
        switch (result) {
            case 6:
                message =
                    "Client: Failed to resolve host; likely causes: DNS server failure or "
                    "server was configured with unreachable hostname";
                break;
            case 7:
                message =
                    "Client: Could not connect; likely causes: server not running or not "
                    "reachable at given address, or this server lacks network connectivity";
                break;
            case 28:
                message =
                    "Client: Operation timed out; likely causes: server is not running or "
                    "not reachable, or too busy to answer the request";
                break;
            case 51:
                message =
                    "Client: SSL peer verification error; likely cause: client is configured "
                    "to validate the hostname in the SSL certificate matches server's "
                    "hostname, but it does not.";
                break;
            case 60:
                message =
                    "Client: SSL CA certificate validation failed; likely cause: server's ssl "
                    "certificate does not have CA chain and cannot be verified";
                break;
            default:
                message = "Client: Unanticipated client error (" + std::to_string(result) + ")";
        }
        return result;
    }
    if (static_cast<unsigned>(status) < 300) return 0;
    switch (status) {
        case 401: message = "HTTP: Unable to authenticate."; break;
        case 502:
            message =
                "HTTP: Bad Gateway; likely cause: proxy server in use is not properly "
                "configured";
            break;
        case 503:
            message = "HTTP: Service Unavailable; likely cause: server is temporarily busy";
            break;
        default: message = "HTTP: Unanticipated HTTP response (" + std::to_string(status) + ")";
    }
    return status;
}

}  // namespace qvo
