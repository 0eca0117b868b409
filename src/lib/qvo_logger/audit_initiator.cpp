#include "lib/qvo_logger/audit_initiator.h"

namespace qvo {

std::string default_audit_initiator;
boost::thread_specific_ptr<std::string> audit_initiator;

std::string current_audit_initiator() {
    if (const std::string* own = audit_initiator.get()) return *own;
    return default_audit_initiator;
}

}  // namespace qvo
