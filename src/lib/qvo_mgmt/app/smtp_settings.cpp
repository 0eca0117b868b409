#include "lib/qvo_mgmt/app/smtp_settings.h"

#include <tinyxml.h>
#include <boost/lexical_cast.hpp>

#include <cctype>

namespace qvo {

namespace {

// The text of `parent`'s first child element `name`, when its first child is
// a text node; null otherwise.
std::shared_ptr<std::string> child_text(const TiXmlElement* parent, const char* name) {
    if (!parent) return nullptr;
    const TiXmlElement* child = parent->FirstChildElement(name);
    if (!child) return nullptr;
    const TiXmlNode* first = child->FirstChild();
    if (!first || !first->ToText()) return nullptr;
    return std::make_shared<std::string>(first->Value());
}

bool equals_ignoring_case(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

smtp_settings::smtp_settings(const TiXmlElement& element) {
    if (const TiXmlElement* sender = element.FirstChildElement("sender")) {
        sender_name_ = child_text(sender, "name");
        sender_email_ = child_text(sender, "email");
    }
    if (const TiXmlElement* server = element.FirstChildElement("server")) {
        server_hostname_ = child_text(server, "hostname");
        if (auto port = child_text(server, "port")) {
            try {
                server_port_ = boost::lexical_cast<std::int32_t>(*port);
            } catch (const boost::bad_lexical_cast&) {
                // not a number: the default stays
            }
        }
        if (auto ssl = child_text(server, "use-ssl")) use_ssl_ = equals_ignoring_case(*ssl, "true");
    }
    if (const TiXmlElement* auth = element.FirstChildElement("auth")) {
        auth_username_ = child_text(auth, "username");
        auth_password_ = child_text(auth, "password");
    }
}

}  // namespace qvo
