#include "driver/ctrl/ctrl_params.h"

#include <cstring>

namespace qvo::driver {

ctrl_params& ctrl_params_current()
{
    static ctrl_params params;
    return params;
}

bool preallocate_listed(const std::string& list, const char* serial)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        if (list.compare(start, end - start, serial) == 0 && std::strlen(serial) == end - start)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace qvo::driver
