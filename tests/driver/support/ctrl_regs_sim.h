// Register access straight to a function on the simulated bus (BAR 0), for
// tests that run controller code without the kernel stand-in's mapped window.
#pragma once

#include "driver/ctrl/ctrl_regs.h"
#include "platform/kernel/sim_pci.h"

namespace qvo::driver::test {

ctrl_regs ctrl_regs_over_function(qvo::kernel::sim_pci_function* function);

}  // namespace qvo::driver::test
