// Captures what one log4cxx logger writes, for tests that check log lines.
#pragma once

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

namespace qvo::test {

struct log_line {
    std::string level;
    std::string text;
};

class capture_appender : public log4cxx::AppenderSkeleton {
public:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back({event->getLevel()->toString(), event->getRenderedMessage()});
    }
    void close() override {}
    bool requiresLayout() const override { return false; }
    std::vector<log_line> lines() {
        std::lock_guard<std::mutex> lock(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::vector<log_line> lines_;
};

// Attaches a capture to `logger_name` at `level` for the object's life.
class log_capture {
public:
    explicit log_capture(const std::string& logger_name,
                         log4cxx::LevelPtr level = log4cxx::Level::getTrace())
        : logger_(log4cxx::Logger::getLogger(logger_name)),
          appender_(std::make_shared<capture_appender>()),
          old_level_(logger_->getLevel()) {
        logger_->setLevel(level);
        logger_->addAppender(appender_);
    }
    ~log_capture() {
        logger_->removeAppender(appender_);
        logger_->setLevel(old_level_);
    }
    std::vector<log_line> lines() { return appender_->lines(); }
    bool contains(const std::string& level, const std::string& text) {
        for (const auto& l : lines())
            if (l.level == level && l.text.find(text) != std::string::npos) return true;
        return false;
    }

private:
    log4cxx::LoggerPtr logger_;
    std::shared_ptr<capture_appender> appender_;
    log4cxx::LevelPtr old_level_;
};

}  // namespace qvo::test
