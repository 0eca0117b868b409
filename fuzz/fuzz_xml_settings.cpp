// XML configuration files as the management programs read them: the file
// through the configuration reader, and its "smtp-settings" element.
#include <tinyxml.h>

#include <string>

#include "fuzz_support.h"
#include "lib/qvo_mgmt/app/service_config.h"
#include "lib/qvo_mgmt/app/smtp_settings.h"

namespace {

class smtp_reader : public qvo::service_config_base {
protected:
    bool read_config_from_xml(const TiXmlHandle& root) override {
        if (const TiXmlElement* element = root.FirstChildElement("smtp-settings").ToElement()) {
            qvo::smtp_settings settings(*element);
            (void)settings.server_port();
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = (qvo::fuzz::scratch_dir() / "settings.xml").string();
    qvo::fuzz::write_input(path, data, size);
    smtp_reader reader;
    (void)reader.read_config(path);
    return 0;
}
