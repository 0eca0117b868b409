// What each product tells the framework about its managed-object types when it
// initialises: how to make an empty writable record of a type, which of its
// types are operations, and how often objects of a type are re-listed. Each
// product registers one function of each kind under its product type; a later
// registration for the same product replaces the earlier one. The questions
// are asked of the products in registration order.
//
// Thread safety: registration happens during product initialisation on the
// start-up thread; afterwards the tables are only read.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include "lib/qvo_mgmt/app/ini_parser.h"
#include "lib/qvo_mgmt/mobj/mobj_bucket.h"
#include "lib/qvo_mgmt/mobj/object_types.h"

namespace qvo {

using bucket_factory = std::function<std::shared_ptr<mobj_bucket>(managed_object_type)>;
using operation_types_fn = std::function<void(std::shared_ptr<std::set<managed_object_type>>)>;
using recache_interval_fn =
    std::function<unsigned(managed_object_type, std::shared_ptr<ini_parser>)>;

void register_bucket_factory(sdk_product_type product, bucket_factory factory);
// Stores the function and calls it at once with the process-wide set.
void register_operation_types(sdk_product_type product, operation_types_fn fill);
void register_recache_interval(sdk_product_type product, recache_interval_fn interval);

// A fresh, empty record of the type from the first factory that makes one.
std::shared_ptr<mobj_bucket> create_bucket_for_type(managed_object_type type);
// The first non-zero answer of the products' recache-interval functions; 0
// when none answers (no timed re-listing).
unsigned get_recache_interval(managed_object_type type, std::shared_ptr<ini_parser> settings);
// The operation types the products declared.
bool is_operation_type(managed_object_type type);

// Test hook: forgets every registration.
void clear_object_type_services_for_test();

}  // namespace qvo
