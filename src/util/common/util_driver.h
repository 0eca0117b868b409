// Starting the device library and telling the administrator when the
// program and the running driver do not belong together.
#pragma once

#include <cstdint>

#include "kbl/control_device.h"

namespace qvo::util {

// The driver's version text from the first control device that answers:
// 0, or 14 when none opens or none answers. `text` holds 255 bytes.
int util_driver_version_text(char* text);
// Asks one open control device: 0, or -1 with "No version info provided".
int util_query_driver_version(kbl::control_device* device, char* text);
// The four-line "not compatible" message on standard error.
void util_report_driver_mismatch(const char* program);

// kbl_init with `access_code`. 0 when the library started; otherwise the
// program's exit status after its message: 3 for a driver that is not loaded
// (`not_loaded_text`, or the common one), 10 for any other failure.
int util_start_library(std::uint64_t access_code, const char* program,
                       const char* not_loaded_text = nullptr);

}  // namespace qvo::util
