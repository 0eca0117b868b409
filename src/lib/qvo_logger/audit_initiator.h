// Who a line of the audit log is written for. The program's name is the
// default initiator (the logging set-up assigns it before logging starts);
// code that acts for a user or a peer sets the calling thread's initiator for
// the duration of that work and resets it afterwards.
#pragma once

#include <boost/thread/tss.hpp>

#include <string>

namespace qvo {

// The program's name; empty until the logging set-up assigns it. Written once
// at start-up, before other threads exist.
extern std::string default_audit_initiator;
// The calling thread's initiator; empty on a thread that has not set one.
extern boost::thread_specific_ptr<std::string> audit_initiator;

// The calling thread's initiator, else the default one.
std::string current_audit_initiator();

}  // namespace qvo
