// A scripted REST service on loopback and a client and strategy for it.
#pragma once

#include <gtest/gtest.h>

#include "lib/qvo_mgmt/conduit/http_client.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/status_messages.h"
#include "lib/qvo_mgmt/rest/rest_strategy.h"
#include "support/rest_test_server.h"

namespace qvo::test {

inline Json::Value answer(int status, const Json::Value& json = Json::nullValue) {
    Json::Value r;
    r["status"] = status;
    if (!json.isNull()) r["json"] = json;
    return r;
}

inline Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(builder, in, &v, &errors);
    return v;
}

class rest_fixture : public testing::Test {
protected:
    void SetUp() override {
        init_error_messages();
        mgmt_status_messages_init();
        register_message_lookup(90000, mgmt_status_message);
    }
    rest_test_server server;
    std::shared_ptr<http_client> client = std::make_shared<production_http_client>(
        std::make_shared<conn_endpoint>("127.0.0.1", server.port(), "http", "/"),
        "application/json", true, false);
    qvo_error err{};
};

}  // namespace qvo::test
