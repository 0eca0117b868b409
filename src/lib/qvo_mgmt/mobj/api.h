// The root interface of every product API: the in-process facades over a
// product's library and their REST forms. The framework uses only these
// operations; the products' facades add their own.
#pragma once

#include <cstdint>

#include "lib/qvo_mgmt/mobj/qvo_error.h"

namespace qvo {

class api {
public:
    virtual ~api() = default;
    // Called on every registered product's API at the start of each update
    // pass; in-process APIs do nothing, REST forms tell their strategy.
    virtual void update_starting() {}
    // 1 for a REST form, 0 for an in-process one.
    virtual int is_rest() const { return 0; }
    // Operations a product does not offer answer 18.
    virtual std::uint64_t not_implemented(qvo_error* err);
    // Shuts the product's library or connection down.
    virtual void fini() {}
    // Releases one SDK handle (its address); 0 on success. `err` may be null.
    virtual std::uint64_t close_handle(void** handle, qvo_error* err) = 0;
};

}  // namespace qvo
