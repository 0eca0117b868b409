#include "lib/qvo_logger/logging_setup.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/helpers/fileinputstream.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>

#include <cstdio>
#include <system_error>

#include "lib/qvo_logger/audit_initiator.h"
#include "lib/qvo_logger/audit_layouts.h"

namespace qvo {

namespace {

// Composed once: the audit logger's keys.
const std::string audit_logger_key = std::string("log4j.logger.") + "audit";
const std::string audit_additivity_key = std::string("log4j.additivity.") + "audit";
const std::string audit_json_appender_key = std::string("log4j.appender.") + "auditRollingJSON";
const std::string audit_file_appender_key = std::string("log4j.appender.") + "auditRollingFile";

std::string level_text(int level_mode, log4cxx::helpers::Properties& props) {
    switch (level_mode) {
        case log_level_from_file: return props.getProperty("log4j.defaultLogLevel");
        case log_level_error: return "error";
        case log_level_debug: return "debug";
        default: return "";
    }
}

}  // namespace

std::filesystem::path default_log_dir(const std::filesystem::path& runtime_data_dir) {
    return runtime_data_dir.parent_path() / "qvo-logs";
}

std::filesystem::path log_file_path(const std::filesystem::path& runtime_data_dir,
                                    const std::string& program_name, const std::string& suffix) {
    return default_log_dir(runtime_data_dir) / (program_name + suffix);
}

bool setup_logging(const std::filesystem::path& property_file,
                   const std::filesystem::path& runtime_data_dir, const std::string& program_name,
                   bool console, int level_mode) {
    std::error_code ec;
    const auto status = std::filesystem::status(property_file, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        std::fprintf(stderr, "Missing required file: %s\n", property_file.string().c_str());
        return false;
    }
    register_audit_layouts();

    log4cxx::helpers::Properties props;
    try {
        auto in = std::make_shared<log4cxx::helpers::FileInputStream>(property_file.string());
        props.load(in);
    } catch (const log4cxx::helpers::IOException&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }

    const std::string level = level_text(level_mode, props);
    if (console) {
        props.setProperty("log4j.rootLogger", level + ", " + "rootConsole");
        props.setProperty("log4j.appender.rootConsole", "org.apache.log4j.ConsoleAppender");
    } else {
        props.setProperty("log4j.rootLogger", level + ", " + "rootRollingFile");
        props.setProperty("log4j.appender.rootRollingFile", "org.apache.log4j.RollingFileAppender");
        props.setProperty("log4j.appender.rootRollingFile.File",
                          log_file_path(runtime_data_dir, program_name, ".log").string());
    }
    props.setProperty(audit_logger_key, "info, auditRollingJSON, auditRollingFile");
    props.setProperty(audit_additivity_key, "false");
    props.setProperty(audit_json_appender_key, "org.apache.log4j.RollingFileAppender");
    props.setProperty("log4j.appender.auditRollingJSON.File",
                      log_file_path(runtime_data_dir, program_name, ".audit.log.json").string());
    props.setProperty("log4j.appender.auditRollingJSON.layout", "qvo.audit_json_layout");
    props.setProperty(audit_file_appender_key, "org.apache.log4j.RollingFileAppender");
    props.setProperty("log4j.appender.auditRollingFile.File",
                      log_file_path(runtime_data_dir, program_name, ".audit.log").string());

    // The logs (the audit trail among them) are the owner's only; the
    // library creates the files inside.
    const auto log_dir = default_log_dir(runtime_data_dir);
    if (!log_dir.empty() && !std::filesystem::exists(log_dir, ec)) {
        std::filesystem::create_directories(log_dir, ec);
        std::filesystem::permissions(log_dir, std::filesystem::perms::owner_all, ec);
    }

    default_audit_initiator = program_name;
    log4cxx::PropertyConfigurator::configure(props);
    return true;
}

std::filesystem::path current_log_dir(const std::filesystem::path& runtime_data_dir) {
    auto root = log4cxx::Logger::getRootLogger();
    for (const auto& appender : root->getAllAppenders()) {
        if (auto file = log4cxx::cast<log4cxx::FileAppender>(appender)) {
            const std::string name = file->getFile();
            if (!name.empty()) return std::filesystem::path(name).parent_path();
        }
    }
    return default_log_dir(runtime_data_dir);
}

}  // namespace qvo
