#include "driver/support/ctrl_regs_sim.h"

namespace qvo::driver::test {

namespace {

std::uint32_t function_read(void* context, std::uint64_t offset)
{
    return static_cast<qvo::kernel::sim_pci_function*>(context)->read32(0, offset);
}

void function_write(void* context, std::uint64_t offset, std::uint32_t value)
{
    static_cast<qvo::kernel::sim_pci_function*>(context)->write32(0, offset, value);
}

}  // namespace

ctrl_regs ctrl_regs_over_function(qvo::kernel::sim_pci_function* function)
{
    return ctrl_regs{function, function_read, function_write};
}

}  // namespace qvo::driver::test
