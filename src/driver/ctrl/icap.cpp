#include "driver/ctrl/icap.h"

#include <cerrno>

#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_reg_map.h"

namespace qvo::driver {

int icap_status_read(nand_dev* nd, std::uint32_t* out)
{
    if (!out)
        return -ENODEV;
    ctrl_reg_write(nd->regs, reg_status_port_command, 0x116);
    for (int i = 0; i < 1000000; ++i) {
        if (ctrl_reg_read(nd->regs, reg_status_port_command) & status_port_ready) {
            *out = ctrl_reg_read(nd->regs, reg_status_port_data);
            return 0;
        }
        ctrl_delay_us(1);
    }
    return -EBUSY;
}

int icap_fallback_check(nand_dev* nd)
{
    if (nd->controller_type != 3)
        return 1;
    std::uint32_t status = 0;
    if (icap_status_read(nd, &status) != 0 || !(status & 1))
        return 1;
    if (!(status & 2))
        return 0;
    ctrl_print(ctrl_error, "%s: ICAP: Board is running on FALLBACK Firmware.\n", nd->name);
    return -1;
}

}  // namespace qvo::driver
