// The host object of a device-library REST service ("/kbl/host"), as the
// agent reads it in simulator mode to take the simulated host's identity.
#pragma once

#include <memory>
#include <string>

#include "lib/qvo_mgmt/app/conn_endpoint.h"

namespace qvo {

// The "uuid" text of the first host of `endpoint`'s "/kbl/host" listing;
// empty when the service cannot be reached, lists no host, or its host has no
// text uuid. Failures are not reported: the caller decides what empty means.
std::string kbl_rest_host_uuid(const std::shared_ptr<conn_endpoint>& endpoint);

}  // namespace qvo
