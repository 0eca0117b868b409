// Requests and responses as the server's handlers see them: a method, the
// resource (path without query), the query text, headers by name (case
// blind), the body, the peer's address, and the user the authentication
// attached; a response with a status, a free reason phrase, headers and a
// body.
#pragma once

#include <boost/beast/http/fields.hpp>

#include <memory>
#include <string>

namespace qvo::http {

struct http_user {
    std::string name;
    virtual ~http_user() = default;
};

struct http_request {
    std::string method;
    std::string resource;  // the path as sent, without the query
    std::string query;
    boost::beast::http::fields headers;
    std::string body;
    std::string remote_address;
    bool secure = false;
    std::shared_ptr<http_user> user;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : std::string(it->value());
    }
};

struct http_response {
    unsigned status = 200;
    std::string reason = "OK";
    boost::beast::http::fields headers;
    std::string body;
    bool keep_alive = true;

    void set_status(unsigned code, std::string phrase) {
        status = code;
        reason = std::move(phrase);
    }
};

// A handler registered under a base path. Runs on a scheduler thread; it
// may throw, which answers 500.
class web_service {
public:
    virtual ~web_service() = default;
    virtual void handle(const http_request& request, http_response& response) = 0;
    // Called on every registered service before the listener starts.
    virtual void start() {}
    virtual void stop() {}
};

}  // namespace qvo::http
