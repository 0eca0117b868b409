// An HTTP(S) server on a scheduler: one listening endpoint, TLS on or off,
// services registered under base paths, an optional authentication hook.
//
// Routing: the resource without its query and with one trailing "/"
// removed goes to the service whose base path is the longest one that equals
// it or is followed in it by "/"; the base "/" takes every resource no other
// takes. No service: 404. A service that throws: 500 "Server Error" with the
// exception's text. The authentication hook runs first and may answer the
// request itself.
//
// TLS: TLS 1.2 or later only. start() binds and listens (throws a
// std::system_error when the endpoint cannot be bound); stop() closes the
// listener without waiting for open connections; wait() returns once the
// listener has stopped. Start may follow stop (a restart).
//
// Thread safety: registration happens before start; start, stop, wait and
// is_listening may be called from any thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/http_message.h"
#include "platform/http/scheduler.h"

namespace qvo::http {

// True when the request may go on; false when the hook answered it.
using authentication_hook = std::function<bool(http_request&, http_response&)>;

class web_server {
public:
    explicit web_server(scheduler& sched);
    ~web_server();
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    void set_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::endpoint get_endpoint();
    void set_ssl_flag(bool on);
    bool get_ssl_flag();
    // A fresh TLS server context (TLS 1.2 or later) for the next start.
    boost::asio::ssl::context& reset_ssl_context();
    boost::asio::ssl::context& get_ssl_context();
    void set_authentication(authentication_hook hook);
    void add_service(const std::string& base_path, std::shared_ptr<web_service> service);
    void clear();

    void start();
    void stop();
    bool is_listening();
    // The port bound by the running listener (useful with port 0); 0 when stopped.
    unsigned short listening_port();
    void wait();

    // Routing and dispatch of one request (also used by tests).
    void handle_request(http_request& request, http_response& response);
    static std::string strip_trailing_slash(const std::string& resource);
    // The largest request body read; 100 GiB.
    static constexpr std::uint64_t max_content_length = 107374182400ull;

private:
    class listener;
    std::shared_ptr<web_service> find_service(const std::string& resource);

    scheduler& scheduler_;
    std::mutex lock_;
    std::condition_variable stopped_;
    boost::asio::ip::tcp::endpoint endpoint_;
    bool ssl_ = false;
    std::shared_ptr<boost::asio::ssl::context> ssl_context_;
    authentication_hook auth_;
    std::map<std::string, std::shared_ptr<web_service>> services_;
    std::shared_ptr<listener> listener_;
};

}  // namespace qvo::http
