#include "driver/ctrl/nand_feature.h"

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/nand_bus.h"

namespace qvo::driver {

bool nand_set_feature(nand_dev* nd, std::uint8_t feature, std::uint32_t value)
{
    if (!nd->bank_engine) {
        nand_bus_set_feature(nd, feature, static_cast<std::uint8_t>(value));
        std::uint8_t back = 0;
        nand_bus_get_feature(nd, feature, &back);
        return back == static_cast<std::uint8_t>(value);
    }
    // Without a limit in the manufacturing data every chip of the channel
    // counts: a feature set on no bank is not set.
    unsigned banks = nd->mid.bank_limit ? nd->mid.bank_limit : nd->banks_per_channel;
    bool failed = banks == 0;
    for (unsigned bank = 0; bank < banks && bank < 8; ++bank) {
        if (ctrl_cmd4_write_verify(nd, bank, feature, value) != 0) {
            ctrl_print(ctrl_info, "%s: set feature failed on bank: %d\n", nd->name, static_cast<int>(bank));
            failed = true;
        }
    }
    if (failed) {
        ctrl_print(ctrl_error, "%s: Unable to configure hardware.\n", nd->name);
        return false;
    }
    return true;
}

}  // namespace qvo::driver
