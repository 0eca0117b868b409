#include "driver/ctrl/mgmt_page.h"

#include <cerrno>

#include "driver/ctrl/twi.h"

namespace qvo::driver {

namespace {

// An address byte whose four pages stay on the bus's even addresses; a
// larger or odd value would wrap onto other devices.
bool page_address(std::uint32_t address) { return address != 0 && address <= 0xF8 && (address & 1) == 0; }

}  // namespace

int mgmt_page_read(nand_dev* nd, std::uint32_t address, std::uint8_t (&buffer)[mgmt_page_bytes])
{
    if (!page_address(address))
        return -EFAULT;
    std::lock_guard lock(nd->smp_bus_lock);
    if (twi_mem_read(nd->regs, static_cast<std::uint8_t>(address), 0, buffer, mgmt_page_bytes) != 0)
        return -EFAULT;
    return 0;
}

int mgmt_page_write(nand_dev* nd, std::uint32_t address, const std::uint8_t* data, unsigned length)
{
    if (!page_address(address) || length > mgmt_page_bytes)
        return -1;
    std::lock_guard lock(nd->smp_bus_lock);
    int rc = twi_mem_write(nd->regs, static_cast<std::uint8_t>(address), data, length);
    // One read after the write lets the memory finish its last cycle; what it
    // reads does not matter.
    std::uint8_t ignored = 0;
    twi_mem_read(nd->regs, static_cast<std::uint8_t>(address), 0, &ignored, 1);
    return rc;
}

}  // namespace qvo::driver
