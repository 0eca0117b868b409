#include "lib/qvo_mgmt/rest/rest_strategy_cached.h"

#include "log_capture.h"
#include "rest_fixture.h"

namespace qvo {
namespace {

using test::answer;
using test::parse;

class bulk_get_test : public test::rest_fixture {
protected:
    rest_strategy_bulk_get strategy{"/mgmt"};
    Json::Value bulk(const std::string& json, const std::string& etag = "") {
        Json::Value r = answer(200, parse(json));
        if (!etag.empty()) r["etag"] = etag;
        return r;
    }
};

TEST(bulk_get_cache, fills_keys_from_arrays_and_shares_objects) {
    bulk_get_cache cache;
    ASSERT_TRUE(
        cache.load_bulk(parse(R"({"retval": 0, "host": [{"uuid": "a"}, {"uuid": "b", "n": 1},
                                           {"uuid": 7}, {"name": "no id"}]})")));
    std::set<std::string> ids;
    cache.object_ids("host", ids);
    EXPECT_EQ(ids, (std::set<std::string>{"a", "b"}));
    auto b = cache.get_object("host", "b");
    cache.load_bulk(parse(R"({"host": [{"uuid": "b", "n": 2}]})"));
    ids.clear();
    cache.object_ids("host", ids);
    EXPECT_EQ(ids, (std::set<std::string>{"b"}));
    EXPECT_EQ((*b)["n"].asInt(), 2) << "a handle's object changes in place";
    EXPECT_TRUE(cache.get_object("host", "zz")->isNull());
    ids.clear();
    cache.object_ids("host", ids);
    EXPECT_EQ(ids.size(), 1u) << "a lookup stores nothing";
    EXPECT_FALSE(cache.load_bulk(parse("[1]")));
}

TEST_F(bulk_get_test, cache_keys_follow_the_collection_after_the_base_path) {
    EXPECT_EQ(strategy.cache_key("/mgmt/host/abc"), "host");
    EXPECT_EQ(strategy.cache_key("/other/x"), "");
    EXPECT_EQ(strategy.cache_key("/mgmt"), "");
    EXPECT_EQ(strategy.name(), "rest_strategy.cached.bulk_get");
}

TEST_F(bulk_get_test, one_bulk_get_per_update_pass_serves_every_handle) {
    server.route("GET", "/mgmt/bulk", bulk(R"({"host": [{"uuid": "h1", "hostname": "one"},
                                                        {"uuid": "h2", "hostname": "two"}]})"));
    std::shared_ptr<rest_handle> h;
    std::vector<std::string> names;
    for (bool more = strategy.iterate_first(client, h, "/mgmt/host", "/mgmt/host", &err); more;
         more = strategy.iterate_next(client, h, "/mgmt/host", true, &err)) {
        EXPECT_EQ(strategy.refresh(client, h, &err), 0u);
        names.push_back((*h->cached_object)["hostname"].asString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(server.requests().size(), 1u);
    strategy.update_starting();
    std::shared_ptr<rest_handle> again;
    strategy.make_handle(client, again, "h2", "/mgmt/host", true);
    EXPECT_EQ(strategy.refresh(client, again, &err), 0u);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(bulk_get_test, validators_are_sent_and_a_304_keeps_the_cache) {
    server.route("GET", "/mgmt/bulk", bulk(R"({"host": [{"uuid": "h1", "v": 1}]})", "\"e1\""));
    std::shared_ptr<rest_handle> h;
    strategy.make_handle(client, h, "h1", "/mgmt/host", true);
    ASSERT_EQ(strategy.refresh(client, h, &err), 0u);
    EXPECT_FALSE(server.requests().back()["headers"].isMember("If-None-Match"));
    strategy.update_starting();
    ASSERT_EQ(strategy.refresh(client, h, &err), 0u);
    EXPECT_EQ(server.requests().back()["headers"]["If-None-Match"].asString(), "\"e1\"");
    EXPECT_EQ((*h->cached_object)["v"].asInt(), 1);
    EXPECT_EQ(server.count("GET", "/mgmt/bulk"), 2u);
    // The validators are not left on the client for other requests.
    server.route("GET", "/mgmt", answer(200, parse("{}")));
    json_ptr reply;
    strategy.http_get(client, "/mgmt", reply, &err);
    EXPECT_FALSE(server.requests().back()["headers"].isMember("If-None-Match"));
}

TEST_F(bulk_get_test, a_reply_of_the_wrong_shape_leaves_the_cache_dirty) {
    server.route("GET", "/mgmt/bulk", answer(200, parse(R"(["not", "an", "object"])")));
    std::shared_ptr<rest_handle> h;
    strategy.make_handle(client, h, "h1", "/mgmt/host", true);
    EXPECT_EQ(strategy.refresh(client, h, &err), 11u);
    EXPECT_TRUE(strategy.is_cache_dirty("host"));
    server.route("GET", "/mgmt/bulk", bulk(R"({"host": [{"uuid": "h1", "v": 3}]})"));
    h->cached_object.reset();
    EXPECT_EQ(strategy.refresh(client, h, &err), 0u);
    EXPECT_EQ((*h->cached_object)["v"].asInt(), 3);
    EXPECT_EQ(server.count("GET", "/mgmt/bulk"), 2u);
}

TEST_F(bulk_get_test, post_dirties_and_put_reads_the_object_again) {
    server.route("GET", "/mgmt/bulk", bulk(R"({"host": [{"uuid": "7", "zms_enabled": 0}]})"));
    std::shared_ptr<rest_handle> h;
    strategy.make_handle(client, h, "7", "/mgmt/host", true);
    ASSERT_EQ(strategy.refresh(client, h, &err), 0u);

    server.route("PUT", "/mgmt/host/7", answer(200, parse("{}")));
    server.route("GET", "/mgmt/host/7", answer(200, parse(R"({"uuid": "7", "zms_enabled": 1})")));
    strategy.ensure_pending_changes(h, &err);
    (*h->pending_changes)["zms_enabled"] = 1;
    EXPECT_EQ(strategy.http_put_pending_changes(client, h, &err), 0u);
    EXPECT_FALSE(strategy.is_cache_dirty("host"));
    EXPECT_EQ((*strategy.cache()->get_object("host", "7"))["zms_enabled"].asInt(), 1);

    test::log_capture warn("rest_strategy.cached.bulk_get.host");
    server.route("GET", "/mgmt/host/7", answer(404));
    strategy.ensure_pending_changes(h, &err);
    (*h->pending_changes)["zms_enabled"] = 0;
    EXPECT_EQ(strategy.http_put_pending_changes(client, h, &err), 0u);
    EXPECT_TRUE(warn.contains(
        "WARN", "HTTP PUT, get '/mgmt/host/7' did not return success. err: Object not found."));
    EXPECT_TRUE(strategy.is_cache_dirty("host"));

    strategy.set_cache_dirty("", false);
    server.route("POST", "/mgmt/host", answer(201, parse("{}")));
    json_ptr reply;
    strategy.http_post_json(client, "/mgmt/host", std::make_shared<Json::Value>(Json::objectValue),
                            reply, &err);
    EXPECT_TRUE(strategy.is_cache_dirty("host"));

    strategy.set_cache_dirty("", false);
    server.route("DELETE", "/mgmt/host/7", answer(500));
    strategy.http_delete(client, "/mgmt/host/7", &err);
    EXPECT_TRUE(strategy.is_cache_dirty("host")) << "dirty whatever the answer";
}

TEST_F(bulk_get_test, per_type_fills_one_key_and_refuses_paths_outside_its_base) {
    rest_strategy_trelm trelm("/kbl_trelm");
    server.route("GET", "/kbl_trelm/lun?detail=true", answer(200, parse(R"([{"uuid": "l1"}])")));
    std::shared_ptr<rest_handle> h;
    trelm.make_handle(client, h, "l1", "/kbl_trelm/lun", true);
    EXPECT_EQ(trelm.refresh(client, h, &err), 0u);
    EXPECT_EQ((*h->cached_object)["uuid"].asString(), "l1");
    EXPECT_FALSE(trelm.is_cache_dirty("lun"));
    EXPECT_TRUE(trelm.is_cache_dirty("pool"));
    EXPECT_EQ(trelm.refresh_cache_if_necessary(client, "/other/x", &err), 12u);
    EXPECT_EQ(server.requests().size(), 1u);

    trelm.set_cache_dirty("pool", false);
    trelm.set_cache_dirty("raid", false);
    trelm.set_cache_dirty("pool_profile", false);
    trelm.set_cache_dirty("pool_profile", true);
    EXPECT_TRUE(trelm.is_cache_dirty("pool"));
    EXPECT_TRUE(trelm.is_cache_dirty("raid"));
    EXPECT_FALSE(trelm.reload_after_put("pool_profile"));
    trelm.set_cache_dirty("", false);
    EXPECT_TRUE(trelm.is_cache_dirty("lun")) << "the empty key makes every key dirty";
}

}  // namespace
}  // namespace qvo
