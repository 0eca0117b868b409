#include "lib/qvo_mgmt/rest/rest_strategy.h"

#include "rest_fixture.h"

namespace qvo {
namespace {

using test::answer;
using test::parse;

class rest_strategy_test : public test::rest_fixture {
protected:
    rest_strategy strategy;
    std::shared_ptr<rest_handle> handle_at(const std::string& id, const std::string& collection) {
        std::shared_ptr<rest_handle> h;
        strategy.make_handle(client, h, id, collection, true);
        return h;
    }
};

TEST_F(rest_strategy_test, statuses_and_replies_map_to_codes) {
    const struct {
        Json::Value reply;
        std::uint64_t code;
        const char* message;
    } cases[] = {
        {answer(200, parse(R"({"retval": 0})")), 0, ""},
        {answer(201, parse(R"({"retval": 0})")), 0, ""},
        {answer(200, parse(R"({"name": "x"})")), 0, ""},
        {answer(200, parse("[1, 2]")), 0, ""},
        {answer(200), 11, "Internal failure."},
        {parse(R"({"status": 200, "raw": "{not json"})"), 11, "Internal failure."},
        {answer(500), 11, "Internal failure."},
        {answer(401), 3, "Permission denied."},
        {answer(403), 3, "Permission denied."},
        {answer(404), 85, "Object not found."},
        {answer(200, parse(R"({"retval": 85})")), 85, "Object not found."},
        {answer(200, parse(R"({"retval": 11})")), 11, "Internal failure. Error code 11."},
        {answer(200, parse(R"({"retval": "busy"})")), 11, "Internal failure. Error code \"busy\"."},
        {answer(200, parse(R"({"retval": 2.9})")), 2, nullptr},
        {answer(200, parse(R"({"retval": true})")), 1, "Invalid handle."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toStyledString());
        server.route("GET", "/kbl/x", c.reply);
        json_ptr reply;
        EXPECT_EQ(strategy.http_get(client, "/kbl/x", reply, &err), c.code);
        EXPECT_EQ(err.code, c.code);
        if (c.message) {
            EXPECT_STREQ(err.message, c.message);
        }
    }
}

TEST_F(rest_strategy_test, not_modified_leaves_the_reply_and_a_refused_connection_is_90013) {
    server.route("GET", "/kbl/x", answer(304));
    json_ptr reply = std::make_shared<Json::Value>("kept");
    EXPECT_EQ(strategy.http_get(client, "/kbl/x", reply, &err), 0u);
    EXPECT_EQ(reply->asString(), "kept");

    int closed_port = 0;
    {
        test::rest_test_server gone;
        closed_port = gone.port();
    }
    auto dead = std::make_shared<production_http_client>(
        std::make_shared<conn_endpoint>("127.0.0.1", closed_port, "http", "/"), "application/json",
        true, false);
    EXPECT_EQ(strategy.http_get(dead, "/kbl/x", reply, &err), 90013u);
    EXPECT_STREQ(err.message, "Connection to API failed.  Is API service running?");
}

TEST_F(rest_strategy_test, a_handle_is_fetched_once_per_update_pass) {
    server.route("GET", "/kbl/dev/a%20b", answer(200, parse(R"({"uuid": "a b", "n": 1})")));
    auto h = handle_at("a b", "/kbl/dev");
    EXPECT_EQ(h->path, "/kbl/dev/a%20b");
    EXPECT_EQ(strategy.refresh(client, h, &err), 0u);
    EXPECT_EQ(strategy.refresh(client, h, &err), 0u);
    EXPECT_EQ(server.count("GET", "/kbl/dev/a%20b"), 1u);
    strategy.update_starting();
    EXPECT_EQ(strategy.refresh(client, h, &err), 0u);
    EXPECT_EQ(server.count("GET", "/kbl/dev/a%20b"), 2u);
    EXPECT_EQ(strategy.refresh(client, nullptr, &err), 1u);
}

TEST_F(rest_strategy_test, iteration_lists_once_and_visits_in_listing_order) {
    server.route("GET", "/kbl/vsu", answer(200, parse(R"(["c", "a", "b"])")));
    std::shared_ptr<rest_handle> h;
    std::vector<std::string> seen;
    for (bool more = strategy.iterate_first(client, h, "/kbl/vsu", "/kbl/vsu", &err); more;
         more = strategy.iterate_next(client, h, "/kbl/vsu", true, &err))
        seen.push_back(h->id);
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(server.count("GET", "/kbl/vsu"), 1u);

    server.route("GET", "/kbl/vsu", answer(200, parse("[]")));
    EXPECT_FALSE(strategy.iterate_first(client, h, "/kbl/vsu", "/kbl/vsu", &err));
    EXPECT_EQ(err.code, 0u);
}

TEST_F(rest_strategy_test, staged_changes_wait_for_an_existing_object_and_survive_a_failed_put) {
    auto h = handle_at("7", "/mgmt/host");
    h->exists = false;
    ASSERT_TRUE(strategy.ensure_pending_changes(h, &err));
    (*h->pending_changes)["zms_enabled"] = 1;
    EXPECT_EQ(strategy.http_put_pending_changes(client, h, &err), 0u);
    EXPECT_TRUE(server.requests().empty());

    h->exists = true;
    server.route("PUT", "/mgmt/host/7", answer(500));
    EXPECT_EQ(strategy.http_put_pending_changes(client, h, &err), 11u);
    ASSERT_TRUE(h->pending_changes) << "a failed write keeps what was staged";
    (*h->pending_changes)["zms_data"] = 5;
    server.route("PUT", "/mgmt/host/7", answer(200, parse(R"({"retval": 0})")));
    EXPECT_EQ(strategy.http_put_pending_changes(client, h, &err), 0u);
    EXPECT_EQ(parse(server.requests().back()["body"].asString()),
              parse(R"({"zms_enabled": 1, "zms_data": 5})"));
    EXPECT_FALSE(h->pending_changes);
    EXPECT_FALSE(h->cached_object);
}

TEST_F(rest_strategy_test, closing_a_handle_made_for_it_deletes_the_object_whatever_the_answer) {
    auto h = std::make_shared<rest_handle>("op1", true, true);
    h->bind_paths(*client, "/kbl/op/", "op1");
    server.route("DELETE", "/kbl/op/op1", answer(500));
    EXPECT_EQ(strategy.close_handle(client, h, &err), 0u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(server.count("DELETE", "/kbl/op/op1"), 1u);
    EXPECT_EQ(strategy.invalidate_handle(nullptr, &err), 1u);
}

}  // namespace
}  // namespace qvo
