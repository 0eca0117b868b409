#include "driver/card/ctrl_params_load.h"

#include <cstring>

#include "driver/ctrl/ctrl_params.h"
#include "driver/port/kqvo_param.h"

namespace qvo::driver {

void ctrl_params_load_from_module_params() {
    ctrl_params& p = ctrl_params_current();
    p.force_minimal_mode = static_cast<std::uint32_t>(::force_minimal_mode);
    p.preallocate_memory.assign(::preallocate_memory, strnlen(::preallocate_memory, KQVO_PARAM_VALUE_LEN));
    p.preallocate_mb = static_cast<std::uint32_t>(::preallocate_mb);
    p.expected_io_size = static_cast<std::uint32_t>(::expected_io_size);
    p.capacity_warning_threshold = static_cast<std::uint32_t>(::capacity_warning_threshold);
    p.use_large_pcie_rx_buffer = static_cast<std::uint32_t>(::use_large_pcie_rx_buffer);
    p.enable_multq_at_load = static_cast<std::uint32_t>(::enable_multq_at_load);
    p.completion_poll_ms = static_cast<std::uint32_t>(::completion_poll_ms);
    p.max_requests = static_cast<std::uint32_t>(::max_requests);
    p.tarvex_load_eb_map = static_cast<std::uint32_t>(::tarvex_load_eb_map);
}

}  // namespace qvo::driver
