// A scoped trace of a block: "Enter <text>" when made and "Leave <text>" when
// it goes, both at trace level and only when trace is enabled for the logger.
// Generated handler methods open one with their class's logger and name.
#pragma once

#include <log4cxx/logger.h>

#include <string>

namespace qvo {

class tracer {
public:
    tracer(log4cxx::LoggerPtr logger, std::string text);
    ~tracer();
    tracer(const tracer&) = delete;
    tracer& operator=(const tracer&) = delete;

private:
    log4cxx::LoggerPtr logger_;
    std::string text_;
};

}  // namespace qvo
