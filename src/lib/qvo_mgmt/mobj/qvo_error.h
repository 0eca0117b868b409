// The error record every management API call fills. It is the device
// library's record, so a record passes unchanged between the two.
#pragma once

#include "kbl/qvo_error.h"
