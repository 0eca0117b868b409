// The HTTP(S) client of the management programs, over one libcurl easy
// handle per client object. A client is bound to one endpoint and one default
// content type; it opens its handle lazily and, with keep-alive, keeps it
// open until a transfer fails. Result codes are libcurl's (0: the exchange
// completed, whatever the HTTP status); the status is the HTTP response code.
//
// Thread safety: each request holds the client's mutex from preparation to
// the end of the transfer. set_header, clear_headers, set_timeout_ms and the
// reply readers take no lock: a caller mixing them with requests on other
// threads serialises them itself.
#pragma once

#include <curl/curl.h>
#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/qvo_mgmt/app/conn_endpoint.h"

namespace qvo {

// The process-wide verbose switch (the agent's --verbose): requests are
// traced into the log.
extern bool g_verbose;

using reply_bytes = std::shared_ptr<unsigned char[]>;
using header_map = std::map<std::string, std::string>;

class http_client {
public:
    http_client() = default;
    http_client(const http_client&) = delete;
    http_client& operator=(const http_client&) = delete;
    virtual ~http_client() = default;

    virtual int get(const std::string& path, reply_bytes& reply, std::size_t& reply_length,
                    int& status) = 0;
    virtual int get_to_file(const std::string& path, FILE* out, int& status) = 0;
    virtual int http_delete(const std::string& path, int& status) = 0;
    virtual int request_to_file(const std::string& path, const void* body, std::size_t length,
                                FILE* out, const std::string& method, bool verbose,
                                int& status) = 0;
    virtual int request(const std::string& path, const void* body, std::size_t length,
                        reply_bytes& reply, std::size_t& reply_length, const std::string& method,
                        bool verbose, int& status) = 0;
    virtual void set_timeout_ms(int timeout) = 0;
    virtual std::string get_base_address() = 0;
    virtual std::string get_scheme() = 0;
    virtual void set_header(const std::string& name, const std::string& value) = 0;
    virtual void clear_headers() = 0;
    virtual std::string get_reply_header(const std::string& name) = 0;
    virtual header_map get_reply_headers() = 0;
    virtual int get_status() = 0;
    virtual std::string escape(const std::string& text) = 0;
};

class production_http_client : public http_client {
public:
    production_http_client(std::shared_ptr<conn_endpoint> endpoint, const std::string& content_type,
                           bool keep_alive, bool follow_redirects);
    ~production_http_client() override;

    int get(const std::string& path, reply_bytes& reply, std::size_t& reply_length,
            int& status) override;
    int get_to_file(const std::string& path, FILE* out, int& status) override;
    int http_delete(const std::string& path, int& status) override;
    int request_to_file(const std::string& path, const void* body, std::size_t length, FILE* out,
                        const std::string& method, bool verbose, int& status) override;
    int request(const std::string& path, const void* body, std::size_t length, reply_bytes& reply,
                std::size_t& reply_length, const std::string& method, bool verbose,
                int& status) override;
    void set_timeout_ms(int timeout) override { timeout_ms_ = timeout; }
    std::string get_base_address() override { return endpoint_->to_string(); }
    std::string get_scheme() override { return "http://"; }
    void set_header(const std::string& name, const std::string& value) override {
        headers_[name] = value;
    }
    void clear_headers() override { headers_.clear(); }
    std::string get_reply_header(const std::string& name) override;
    header_map get_reply_headers() override { return reply_headers_; }
    int get_status() override { return status_; }
    std::string escape(const std::string& text) override;

    virtual std::shared_ptr<conn_endpoint> get_endpoint() { return endpoint_; }

protected:
    virtual bool open_handle();
    virtual void close_handle();
    virtual void prepare_request(const std::string& path, bool verbose, const std::string& method,
                                 std::size_t body_length);
    virtual void end_verbose(bool verbose);

    CURL* handle_ = nullptr;

private:
    struct body_state {
        const unsigned char* body;
        std::size_t total;
        std::size_t remaining;
    };
    struct reply_state {
        reply_bytes* bytes;
        std::size_t* length;
    };

    int perform(const std::string& path, const void* body, std::size_t length, reply_state* reply,
                FILE* out, const std::string& method, bool verbose, int& status);
    void setup_proxy();
    curl_slist* copy_list(const curl_slist* base) const;

    static std::size_t read_callback(char* buffer, std::size_t size, std::size_t count,
                                     void* state);
    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* state);
    static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* map);
    static int debug_callback(CURL* handle, curl_infotype kind, char* data, std::size_t length,
                              void* logger);

    std::shared_ptr<conn_endpoint> endpoint_;
    bool keep_alive_;
    bool follow_redirects_;
    header_map headers_;
    header_map reply_headers_;
    int status_ = 0;
    curl_slist* get_list_ = nullptr;
    curl_slist* put_list_ = nullptr;
    curl_slist* post_list_ = nullptr;
    curl_slist* delete_list_ = nullptr;
    curl_slist* request_list_ = nullptr;
    std::mutex lock_;
    int timeout_ms_ = 60000;
    body_state body_{};
    log4cxx::LoggerPtr logger_;
};

class production_https_client : public production_http_client {
public:
    production_https_client(std::shared_ptr<conn_endpoint> endpoint, bool verify_peer,
                            std::shared_ptr<std::string> ca_file, bool verify_host,
                            const std::string& content_type, bool keep_alive,
                            bool follow_redirects);
    ~production_https_client() override = default;
    std::string get_scheme() override { return "https://"; }

protected:
    bool open_handle() override;

private:
    bool verify_peer_;
    bool verify_host_;
    std::shared_ptr<std::string> ca_file_;
};

// Turns a libcurl result and an HTTP status into the message to log:
// a non-zero result gives "Client: ..." and the result; a status below 300
// gives 0 and leaves `message` alone; any other status "HTTP: ..." and the
// status.
int http_client_error_text(int result, int status, std::string& message);

}  // namespace qvo
