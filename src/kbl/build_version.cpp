// The library's own build version text.
#include "kbl/nmx_groups.h"

#ifndef QVO_KBL_VERSION
#define QVO_KBL_VERSION "0.0.0"
#endif

namespace kbl {
const char* library_build_version() { return "kbl " QVO_KBL_VERSION; }
}  // namespace kbl
