// Selection of the device transport.
#include "kbl/transport.h"

namespace kbl {
namespace {
const device_transport* installed = nullptr;
}

const device_transport& transport() { return installed ? *installed : win32_transport(); }

void set_transport_for_test(const device_transport* fake) { installed = fake; }

}  // namespace kbl
