#include "lib/qvo_mgmt/app/service_config.h"

#include <log4cxx/logger.h>
#include <tinyxml.h>

#include "lib/qvo_logger/event_log_report.h"

namespace qvo {

namespace {

void report(const std::string& text) {
    auto logger = log4cxx::Logger::getLogger("service_config_base");
    LOG4CXX_ERROR(logger, text);
    report_to_event_log(logger, text, event_level_error, event_id_error);
}

// Values are taken exactly as written (a blank before "true" is part of the
// text), so white space is not condensed while the file is parsed.
class exact_white_space {
public:
    exact_white_space() : old_(TiXmlBase::IsWhiteSpaceCondensed()) {
        TiXmlBase::SetCondenseWhiteSpace(false);
    }
    ~exact_white_space() { TiXmlBase::SetCondenseWhiteSpace(old_); }

private:
    bool old_;
};

}  // namespace

bool service_config_base::read_config(const std::string& path) {
    TiXmlDocument document(path.c_str());
    bool loaded;
    {
        exact_white_space exact;
        loaded = document.LoadFile();
    }
    if (!loaded) {
        report("Unable to open service config file: " + path);
        return false;
    }
    TiXmlElement* root = document.FirstChildElement();
    if (!root) {
        report("Unable to get root element");
        return false;
    }
    return read_config_from_xml(TiXmlHandle(root));
}

}  // namespace qvo
