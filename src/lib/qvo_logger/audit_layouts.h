// The two layouts of the audit log (events sent to loggers below "audit"):
//
//  - audit_json_layout: one compact JSON object per line, members in
//    ascending name order - initiator, level, message, subsystem (the logger
//    name without "audit."), thread, timestamp (milliseconds since 1970) -
//    so programs can read the file back line by line;
//  - audit_layout: a pattern layout whose lines end with " Initiator: <who>."
//    and CR LF.
//
// Both are registered in the logging library's class registry by the logging
// set-up so that a configuration can name them ("qvo.audit_json_layout").
// format() runs on the logging thread under the appender's lock; the
// initiator comes from that thread's own storage.
#pragma once

#include <log4cxx/layout.h>
#include <log4cxx/patternlayout.h>

#include <string>

namespace qvo {

// The library's object macros name its helpers unqualified.
namespace helpers = log4cxx::helpers;

class audit_json_layout : public log4cxx::Layout {
public:
    DECLARE_LOG4CXX_OBJECT(audit_json_layout)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(audit_json_layout)
    LOG4CXX_CAST_ENTRY_CHAIN(log4cxx::Layout)
    END_LOG4CXX_CAST_MAP()

    void format(log4cxx::LogString& output, const log4cxx::spi::LoggingEventPtr& event,
                log4cxx::helpers::Pool& pool) const override;
    void appendHeader(log4cxx::LogString&, log4cxx::helpers::Pool&) override {}
    void appendFooter(log4cxx::LogString&, log4cxx::helpers::Pool&) override {}
    bool ignoresThrowable() const override { return false; }
    void activateOptions(log4cxx::helpers::Pool&) override {}
    void setOption(const log4cxx::LogString&, const log4cxx::LogString&) override {}
};

class audit_layout : public log4cxx::PatternLayout {
public:
    DECLARE_LOG4CXX_OBJECT(audit_layout)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(audit_layout)
    LOG4CXX_CAST_ENTRY_CHAIN(log4cxx::PatternLayout)
    END_LOG4CXX_CAST_MAP()

    void format(log4cxx::LogString& output, const log4cxx::spi::LoggingEventPtr& event,
                log4cxx::helpers::Pool& pool) const override;
};

// One JSON string literal: quotes, backslashes and control bytes escaped;
// bytes from 0x80 up pass unchanged; the text ends at its first NUL.
std::string audit_json_string(const std::string& text);

// Registers both layouts with the library's class registry (once per process).
void register_audit_layouts();

}  // namespace qvo
