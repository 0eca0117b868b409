// The module parameters that controller bring-up reads. The driver's
// parameter table fills them at load; tests set them directly.
//
// Thread safety: written once at load, read afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace qvo::driver {

struct ctrl_params {
    std::uint32_t force_minimal_mode = 0;
    std::string preallocate_memory;  // comma-separated adapter serial numbers
    std::uint32_t preallocate_mb = 0;
    std::uint32_t expected_io_size = 0;
    std::uint32_t capacity_warning_threshold = 1000;
    std::uint32_t use_large_pcie_rx_buffer = 0;
    std::uint32_t enable_multq_at_load = 1;
    std::uint32_t completion_poll_ms = 10;
    std::uint32_t max_requests = 5000;  // slots of a request-carrying queue
    std::uint32_t tarvex_load_eb_map = 1;  // load the LEB map when the channel starts
};

ctrl_params& ctrl_params_current();

// True when `serial` is one whole item of the comma-separated `list`.
bool preallocate_listed(const std::string& list, const char* serial);

}  // namespace qvo::driver
