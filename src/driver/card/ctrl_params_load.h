// Hands the module parameters to controller management: bring-up reads its
// settings from ctrl_params, the parameter table keeps them in the driver's
// parameter variables. Called at driver entry and at each device add, after
// the registry has been read, so a value set in the service key reaches the
// next card that comes up.
#pragma once

namespace qvo::driver {

void ctrl_params_load_from_module_params();

}  // namespace qvo::driver
