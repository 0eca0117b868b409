// Rewrites a command's parameter text for the log and the repository so that
// no secret stays in it: the value of every attribute an attribute table
// marks as scrubbed becomes the mask "*** SCRUBBED ***"; pairs of unknown
// ids are dropped; every other value is kept and escaped anew. A text that
// does not parse is masked whole, since nothing in it can be told apart.
//
// Stateless; safe on any thread once the attribute tables are registered.
#pragma once

#include <log4cxx/logger.h>

#include <memory>
#include <string>

namespace qvo {

// The mask written in place of a secret.
extern const std::shared_ptr<const std::string> scrub_mask;

class command_param_scrubber {
public:
    command_param_scrubber();
    virtual ~command_param_scrubber() = default;
    // Null for null; the mask for a text that does not parse.
    std::shared_ptr<const std::string> scrub_params(
        const std::shared_ptr<const std::string>& params) const;

private:
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo
