// The member operations of the REST forms, operation objects, and the
// management product's REST form against a scripted service.
#include "lib/qvo_mgmt/mgmt/mgmt_rest_api.h"
#include "lib/qvo_mgmt/rest/rest_gen_api.h"
#include "lib/qvo_mgmt/rest/rest_strategy_cached.h"
#include "rest_fixture.h"

namespace qvo {
namespace {

using test::answer;
using test::parse;

class rest_forms : public test::rest_fixture {
protected:
    rest_gen_api form{client, std::make_shared<rest_strategy>()};
    std::shared_ptr<rest_handle> handle(const std::string& id, const std::string& collection) {
        std::shared_ptr<rest_handle> h;
        form.strategy()->make_handle(client, h, id, collection, true);
        return h;
    }
};

TEST_F(rest_forms, members_are_read_by_kind_and_missing_ones_explained) {
    server.route("GET", "/kbl/dev/d1",
                 answer(200, parse(R"({"uuid": "d1", "name": "card", "size": 4096,
                                                              "temp": -3, "flag": true})")));
    auto h = handle("d1", "/kbl/dev");
    EXPECT_STREQ(form.get_text(h, "name", &err), "card");
    EXPECT_EQ(form.get_member(h, "size", member_kind::unsigned_int, &err).asUInt64(), 4096u);
    EXPECT_EQ(form.get_member(h, "temp", member_kind::signed_int, &err).asInt64(), -3);
    EXPECT_TRUE(form.has_attribute(h, "flag", &err));
    EXPECT_FALSE(form.has_attribute(h, "absent", &err));
    EXPECT_EQ(form.get_text(h, "hostname", &err), nullptr);
    EXPECT_EQ(err.code, 11u);
    EXPECT_EQ(std::string(err.message)
                  .rfind("Internal failure. hostname element missing from json "
                         "response. Containing JSON: {",
                         0),
              0u)
        << err.message;
    EXPECT_TRUE(form.get_member(h, "temp", member_kind::unsigned_int, &err).isNull());
    EXPECT_NE(
        std::string(err.message).find("temp not convertible to proper type. Containing JSON:{"),
        std::string::npos);
    EXPECT_EQ(form.get_text(h, "size", &err), nullptr) << "a number holds no text";
    EXPECT_EQ(server.count("GET", "/kbl/dev/d1"), 1u);
}

TEST_F(rest_forms, string_lists_and_iteration) {
    auto h = handle("x", "/kbl/dev");
    char** list = nullptr;
    std::uint16_t count = 0;
    h->store_string_list("paths", "a,,b,", &list, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "b");
    EXPECT_EQ(list[2], nullptr);
    h->store_string_list("paths", "c", &list, &count);
    EXPECT_EQ(count, 1);

    server.route("GET", "/kbl/dev", answer(200, parse(R"(["3", "1", "2"])")));
    std::shared_ptr<rest_handle> it;
    std::vector<std::string> ids;
    while (form.iterate(it, "/kbl/dev", true, &err)) ids.push_back(it->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "1", "2"}));
}

TEST_F(rest_forms, operation_objects_are_made_followed_and_deleted) {
    std::shared_ptr<rest_handle> op;
    server.route("POST", "/kbl/format", answer(201, parse("{}")));
    ASSERT_EQ(form.create_operation_object(op, "dev 1", "/kbl/format", &err), 0u);
    const Json::Value post = server.requests().back();
    EXPECT_EQ(post["path"].asString(), "/kbl/format");
    const Json::Value body = parse(post["body"].asString());
    EXPECT_EQ(body.getMemberNames(), (std::vector<std::string>{"op_parent_obj", "uuid"}));
    EXPECT_EQ(body["op_parent_obj"].asString(), "dev 1");
    EXPECT_EQ(op->path, "/kbl/format/" + op->id);

    Json::Value polls(Json::arrayValue);
    polls.append(answer(200, parse(R"({"progress_percent": 50})")));
    polls.append(answer(200, parse(R"({"progress_percent": 100, "result_code": 85})")));
    server.route("GET", op->path, polls);
    EXPECT_EQ(form.wait_for_operation(op, &err), 85u) << "each poll reads the service anew";
    EXPECT_EQ(server.count("GET", op->path), 2u);

    server.route("GET", op->path, answer(200, parse(R"({"progress_percent": 100})")));
    EXPECT_EQ(form.wait_for_operation(op, &err), 11u);
    server.route("GET", op->path, answer(200, parse(R"({"progress_percent": 10})")));
    EXPECT_EQ(form.wait_for_operation(op, &err, std::chrono::seconds(0)), 11u);
    EXPECT_NE(std::string(err.message).find("did not end within 0 seconds"), std::string::npos);

    server.route("DELETE", op->path, answer(204));
    const std::string path = op->path;
    form.strategy()->close_handle(client, op, &err);
    EXPECT_EQ(server.count("DELETE", path), 1u);
}

TEST_F(rest_forms, the_management_form_reads_through_one_bulk_get_and_writes_with_put) {
    mgmt_rest_api api(client, std::make_shared<rest_strategy_bulk_get>("/mgmt"));
    server.route("GET", "/mgmt", answer(404));
    EXPECT_EQ(api.mgmt_init(0, &err), 90014u);
    EXPECT_STREQ(err.message, "Product is not enabled.");
    server.route("GET", "/mgmt", answer(200, parse(R"({"retval": 0})")));
    EXPECT_EQ(api.mgmt_init(0, &err), 0u);

    server.route("GET", "/mgmt/host", answer(200, parse(R"(["h 1"])")));
    server.route("GET", "/mgmt/bulk", answer(200, parse(R"({"retval": 0, "host": [{"uuid": "h 1",
        "hostname": "sim-host", "agent_version": "3.12.0.60", "enabled_features": 51, "is_vm": 1,
        "zms_data": 9}]})")));
    mgmt_handle host = nullptr;
    ASSERT_EQ(api.mgmt_host_create(&host, &err), 0u);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(api.mgmt_hostname(host, &err), "sim-host");
    EXPECT_EQ(api.mgmt_enabled_features(host, &err), 51u);
    EXPECT_TRUE(api.mgmt_is_vm(host, &err));
    EXPECT_EQ(api.mgmt_zms_data(host, &err), 9u);
    EXPECT_FALSE(api.mgmt_has_os_name(host, &err));
    EXPECT_EQ(api.mgmt_os_name(host, &err), nullptr);
    EXPECT_EQ(server.count("GET", "/mgmt/bulk"), 1u);

    server.route("PUT", "/mgmt/host/h%201", answer(200, parse("{}")));
    server.route("GET", "/mgmt/host/h%201",
                 answer(200, parse(R"({"uuid": "h 1", "zms_enabled": 1})")));
    EXPECT_EQ(api.mgmt_set_zms_enabled(host, 1, &err), 0u);
    EXPECT_EQ(parse(server.requests()[server.requests().size() - 2]["body"].asString()),
              parse(R"({"zms_enabled": 1})"));
    EXPECT_EQ(api.mgmt_clear_zms_data(host, &err), 0u);
    EXPECT_TRUE(
        parse(server.requests()[server.requests().size() - 2]["body"].asString())["zms_data"]
            .isNull());

    api.update_starting();
    EXPECT_STREQ(api.mgmt_hostname(host, &err), "sim-host");
    EXPECT_EQ(server.count("GET", "/mgmt/bulk"), 2u);
    EXPECT_EQ(api.mgmt_destroy(&host, &err), 0u);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(api.is_rest(), 1);
}

}  // namespace
}  // namespace qvo
