#include "lib/qvo_logger/audit_layouts.h"

#include <log4cxx/spi/loggingevent.h>

#include <cstdio>
#include <mutex>

#include "lib/qvo_logger/audit_initiator.h"

namespace qvo {

// The library's implementation macro also registers the class from a static
// initialiser in its own namespace; here the logging set-up registers both
// layouts explicitly, so only the class-object part is written out.
#define QVO_LAYOUT_CLASS(object)                                                         \
    const log4cxx::helpers::Class& object::getClass() const {                            \
        return getStaticClass();                                                         \
    }                                                                                    \
    const log4cxx::helpers::Class& object::getStaticClass() {                            \
        static Clazz##object the_class;                                                  \
        return the_class;                                                                \
    }                                                                                    \
    const log4cxx::helpers::ClassRegistration& object::registerClass() {                 \
        static log4cxx::helpers::ClassRegistration registration(object::getStaticClass); \
        return registration;                                                             \
    }

QVO_LAYOUT_CLASS(audit_json_layout)
QVO_LAYOUT_CLASS(audit_layout)
#undef QVO_LAYOUT_CLASS

std::string audit_json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) break;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", byte);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

void audit_json_layout::format(log4cxx::LogString& output,
                               const log4cxx::spi::LoggingEventPtr& event,
                               log4cxx::helpers::Pool&) const {
    // The library's text is UTF-8 here, so no transcoding is needed.
    const std::string& logger = event->getLoggerName();
    const std::string subsystem = logger.size() > 6 ? logger.substr(6) : std::string();
    const long long millis = static_cast<long long>(event->getTimeStamp() / 1000);
    output += "{\"initiator\":" + audit_json_string(current_audit_initiator()) +
              ",\"level\":" + audit_json_string(event->getLevel()->toString()) +
              ",\"message\":" + audit_json_string(event->getRenderedMessage()) +
              ",\"subsystem\":" + audit_json_string(subsystem) +
              ",\"thread\":" + audit_json_string(event->getThreadName()) +
              ",\"timestamp\":" + std::to_string(millis) + "}\n";
}

void audit_layout::format(log4cxx::LogString& output, const log4cxx::spi::LoggingEventPtr& event,
                          log4cxx::helpers::Pool& pool) const {
    log4cxx::PatternLayout::format(output, event, pool);
    // An empty line also gets its full stop, so every record reads the same.
    if (output.empty() || output.back() != '.') output += '.';
    output += " Initiator: " + current_audit_initiator() + ".\r\n";
}

void register_audit_layouts() {
    static std::once_flag once;
    std::call_once(once, [] {
        audit_json_layout::registerClass();
        audit_layout::registerClass();
    });
}

}  // namespace qvo
