#include "lib/qvo_mgmt/mobj/object_type_services.h"

#include <utility>
#include <vector>

namespace qvo {

namespace {

template <typename F>
struct registrations {
    std::vector<std::pair<std::uint64_t, F>> entries;

    void put(std::uint64_t product, F f) {
        for (auto& e : entries) {
            if (e.first == product) {
                e.second = std::move(f);
                return;
            }
        }
        entries.emplace_back(product, std::move(f));
    }
};

struct services {
    registrations<bucket_factory> factories;
    registrations<operation_types_fn> operation_fns;
    registrations<recache_interval_fn> intervals;
    std::shared_ptr<std::set<managed_object_type>> operation_types =
        std::make_shared<std::set<managed_object_type>>();
};

services& all() {
    static services s;
    return s;
}

}  // namespace

void register_bucket_factory(sdk_product_type product, bucket_factory factory) {
    all().factories.put(product, std::move(factory));
}

void register_operation_types(sdk_product_type product, operation_types_fn fill) {
    all().operation_fns.put(product, fill);
    if (fill) fill(all().operation_types);
}

void register_recache_interval(sdk_product_type product, recache_interval_fn interval) {
    all().intervals.put(product, std::move(interval));
}

std::shared_ptr<mobj_bucket> create_bucket_for_type(managed_object_type type) {
    for (const auto& [product, factory] : all().factories.entries) {
        if (!factory) continue;
        if (auto bucket = factory(type)) return bucket;
    }
    return nullptr;
}

unsigned get_recache_interval(managed_object_type type, std::shared_ptr<ini_parser> settings) {
    for (const auto& [product, interval] : all().intervals.entries) {
        if (!interval) continue;
        if (auto seconds = interval(type, settings)) return seconds;
    }
    return 0;
}

bool is_operation_type(managed_object_type type) {
    return all().operation_types->count(type) > 0;
}

void clear_object_type_services_for_test() {
    all() = services{};
}

}  // namespace qvo
