// Reading a program's XML configuration file: the base opens and parses the
// file (TinyXML), finds its root element - whatever its name - and hands it to
// the derived reader, which takes the values it knows from the root's
// children. Failures are logged at error level to "service_config_base" and
// reported to the event log; nothing is thrown for a bad file.
//
// Called once at start-up, before worker threads exist; keeps no state.
#pragma once

#include <string>

class TiXmlHandle;

namespace qvo {

class service_config_base {
public:
    service_config_base() = default;
    virtual ~service_config_base() = default;
    service_config_base(const service_config_base&) = delete;
    service_config_base& operator=(const service_config_base&) = delete;

    // False (after reporting) for a file that is missing, unreadable, empty,
    // not well-formed or without an element; else the derived reader's result.
    bool read_config(const std::string& path);

protected:
    virtual bool read_config_from_xml(const TiXmlHandle& root) = 0;
};

}  // namespace qvo
