#include "lib/qvo_mgmt/mobj/sdk_product.h"

#include <algorithm>
#include <stdexcept>

namespace qvo {

namespace {
std::map<std::uint64_t, std::shared_ptr<sdk_product>>& registry() {
    static std::map<std::uint64_t, std::shared_ptr<sdk_product>> products;
    return products;
}
}  // namespace

void sdk_product::finalize() {
    if (api_) api_->fini();
}

void sdk_product::add_blacklisted_ip_addresses(std::set<std::string>&) const {}

void register_product(std::shared_ptr<sdk_product> product) {
    if (!product) return;
    const std::uint64_t type = product->get_type();
    registry()[type] = std::move(product);
}

const std::map<std::uint64_t, std::shared_ptr<sdk_product>>& registered_products() {
    return registry();
}

std::shared_ptr<std::vector<sdk_product_type>> order_products() {
    auto& products = registry();
    const std::size_t n = products.size();
    auto result = std::make_shared<std::vector<sdk_product_type>>();
    result->reserve(n);
    auto placed = [&](std::uint64_t type) {
        return std::any_of(result->begin(), result->end(),
                           [&](sdk_product_type t) { return t.value == type; });
    };
    for (std::size_t sweep = 0; sweep < n && result->size() < n; ++sweep) {
        for (const auto& [type, product] : products) {
            if (placed(type)) continue;
            auto deps = product->get_dependencies();
            bool ready = true;
            if (deps) {
                for (auto d : *deps) ready = ready && placed(d);
            }
            if (ready) result->push_back(type);
        }
    }
    if (result->size() < n) {
        products.clear();
        throw std::runtime_error("product dependency cycle detected");
    }
    return result;
}

void clear_product_registry() {
    registry().clear();
}

}  // namespace qvo
