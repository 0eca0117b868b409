// What a product with per-type REST endpoints tells the caching strategies:
// the endpoint (cache key) of a managed-object type, and the endpoint a path
// below the service's base path belongs to.
#pragma once

#include <cstdint>
#include <string>

namespace qvo {

class mobj_rest_endpoint_mapper {
public:
    virtual ~mobj_rest_endpoint_mapper() = default;
    virtual std::string endpoint_of_type(std::int32_t type) const = 0;
    virtual std::string endpoint_of_path(const std::string& path_below_base) const = 0;
};

}  // namespace qvo
