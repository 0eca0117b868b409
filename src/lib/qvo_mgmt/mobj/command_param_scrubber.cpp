#include "lib/qvo_mgmt/mobj/command_param_scrubber.h"

#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"
#include "lib/qvo_mgmt/mobj/command_params.h"

namespace qvo {

const std::shared_ptr<const std::string> scrub_mask =
    std::make_shared<const std::string>("*** SCRUBBED ***");

command_param_scrubber::command_param_scrubber()
    : logger_(log4cxx::Logger::getLogger("command_param_scrubber")) {}

std::shared_ptr<const std::string> command_param_scrubber::scrub_params(
    const std::shared_ptr<const std::string>& params) const {
    if (!params) return nullptr;
    command_param_list pairs;
    if (!parse_command_params(*params, pairs)) return scrub_mask;
    command_param_serializer writer;
    for (const auto& [id, value] : pairs) {
        const attribute_type* attr = find_attribute_by_id(id);
        if (!attr) {
            LOG4CXX_DEBUG(logger_, "No attribute found for id: " << id);
            continue;
        }
        writer.add(id, is_scrubbed_attribute(*attr) ? *scrub_mask : value);
    }
    return writer.text();
}

}  // namespace qvo
