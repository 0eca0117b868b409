// One update pass over 1,000 objects of a REST service on loopback: the plain
// strategy (one GET per object) against the bulk strategy (one GET of the
// bulk path), in the same run. Reports requests and time per pass; compare
// the two rows, not absolute times.
#include <benchmark/benchmark.h>

#include "lib/qvo_mgmt/conduit/http_client.h"
#include "lib/qvo_mgmt/rest/rest_strategy_cached.h"
#include "support/rest_test_server.h"

namespace {

constexpr int object_count = 1000;

struct service {
    qvo::test::rest_test_server server;
    std::shared_ptr<qvo::http_client> client;
    std::vector<std::string> ids;

    service() {
        Json::Value routes(Json::arrayValue);
        Json::Value bulk;
        bulk["status"] = 200;
        Json::Value listing(Json::arrayValue);
        for (int i = 0; i < object_count; ++i) {
            const std::string id = "obj" + std::to_string(i);
            ids.push_back(id);
            listing.append(id);
            Json::Value object;
            object["uuid"] = id;
            object["hostname"] = "host-" + id;
            object["enabled_features"] = i;
            bulk["json"]["host"].append(object);
            Json::Value one;
            one["method"] = "GET";
            one["path"] = "/mgmt/host/" + id;
            Json::Value reply;
            reply["status"] = 200;
            reply["json"] = object;
            one["responses"].append(reply);
            routes.append(one);
        }
        Json::Value bulk_route;
        bulk_route["method"] = "GET";
        bulk_route["path"] = "/mgmt/bulk";
        bulk_route["responses"].append(bulk);
        routes.append(bulk_route);
        Json::Value script;
        script["routes"] = routes;
        server.set_script(script);
        client = std::make_shared<qvo::production_http_client>(
            std::make_shared<qvo::conn_endpoint>("127.0.0.1", server.port(), "http", "/"),
            "application/json", true, false);
    }
};

service& the_service() {
    static service s;
    return s;
}

void run_passes(benchmark::State& state, qvo::rest_strategy& strategy) {
    service& s = the_service();
    std::vector<std::shared_ptr<qvo::rest_handle>> handles;
    for (const auto& id : s.ids) {
        std::shared_ptr<qvo::rest_handle> h;
        strategy.make_handle(s.client, h, id, "/mgmt/host", true);
        handles.push_back(h);
    }
    s.server.clear_log();
    std::int64_t passes = 0;
    for (auto _ : state) {
        strategy.update_starting();
        for (const auto& h : handles) {
            qvo_error err{};
            strategy.refresh(s.client, h, &err);
            benchmark::DoNotOptimize(h->cached_object);
        }
        ++passes;
    }
    state.counters["requests_per_pass"] =
        static_cast<double>(s.server.requests().size()) / static_cast<double>(passes);
    state.counters["objects"] = object_count;
}

void plain_strategy_pass(benchmark::State& state) {
    qvo::rest_strategy strategy;
    run_passes(state, strategy);
}

void bulk_strategy_pass(benchmark::State& state) {
    qvo::rest_strategy_bulk_get strategy("/mgmt");
    run_passes(state, strategy);
}

BENCHMARK(plain_strategy_pass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bulk_strategy_pass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
