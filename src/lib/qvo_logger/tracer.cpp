#include "lib/qvo_logger/tracer.h"

namespace qvo {

tracer::tracer(log4cxx::LoggerPtr logger, std::string text)
    : logger_(std::move(logger)), text_(std::move(text)) {
    if (logger_ && logger_->isTraceEnabled()) LOG4CXX_TRACE(logger_, "Enter " << text_);
}

tracer::~tracer() {
    if (logger_ && logger_->isTraceEnabled()) LOG4CXX_TRACE(logger_, "Leave " << text_);
}

}  // namespace qvo
