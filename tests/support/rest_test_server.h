// Starts tests/support/rest_test_server.py on a loopback port for the life of
// the object and reads what it logged. The script and the request log live in
// a temporary folder of their own.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qvo::test {

class rest_test_server {
public:
    // With `tls`, serves HTTPS with a fresh self-signed certificate for
    // "localhost" (made by openssl req), whose file cert_file() names.
    explicit rest_test_server(bool tls = false);
    ~rest_test_server();
    rest_test_server(const rest_test_server&) = delete;
    rest_test_server& operator=(const rest_test_server&) = delete;

    int port() const { return port_; }
    std::string cert_file() const;
    // Replaces the script ({"routes": [...]}, see the server's usage).
    void set_script(const Json::Value& script);
    // Adds one route answering with the given responses in turn.
    void route(const std::string& method, const std::string& path, const Json::Value& responses);
    // Every request logged so far, oldest first.
    std::vector<Json::Value> requests() const;
    // Requests with that method and path.
    std::size_t count(const std::string& method, const std::string& path) const;
    void clear_log();

private:
    temp_dir dir_{"rest-server"};
    Json::Value script_{Json::objectValue};
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace qvo::test
