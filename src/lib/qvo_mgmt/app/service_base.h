// The frame of every long-running management program (the agent, the server).
//
//  - basic_service: what the operating-system side drives - install,
//    uninstall, run and stop the program as a background service;
//  - service_base: the program frame - initialise from arguments, read the
//    configuration, the program's body - plus the five settings paths, fixed
//    once per process by the first service object;
//  - command_handler: how a herald hands the commands a server ordered to
//    whoever executes them; no_op_command_handler executes nothing.
//
// run(): configure() first (false ends with 1); in the console run_() with
// the interrupt handler installed; as a service through the background
// service manager (start: init, run: run_, stop: stop).
//
// Thread safety: the settings paths are written during construction of the
// first service object, before other threads exist, and only read afterwards.
#pragma once

#include <google/protobuf/repeated_ptr_field.h>
#include <log4cxx/logger.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/qvo_mgmt/app/background_svc_mgr.h"

namespace qvo {

class ObjectUpdatePb;

class basic_service {
public:
    virtual ~basic_service() = default;
    virtual bool install_service() = 0;
    virtual bool uninstall_service() = 0;
    virtual int run(void (*control_handler)(int), bool as_service) = 0;
    virtual void stop() = 0;
};

class service_base : public virtual basic_service {
public:
    service_base(const std::string& name, const std::filesystem::path& static_data_dir,
                 const std::filesystem::path& doc_data_dir,
                 const std::filesystem::path& runtime_data_dir,
                 const std::filesystem::path& config_file, const std::filesystem::path& public_dir);

    virtual bool init(int argc, const std::vector<std::string>& argv);
    virtual bool configure();
    virtual int run_() = 0;

    bool install_service() override { return svc_mgr->install_service(); }
    bool uninstall_service() override { return svc_mgr->uninstall_service(); }
    int run(void (*control_handler)(int), bool as_service) override;

    // The process-wide settings paths; empty until the first service object.
    static std::filesystem::path static_data_dir;
    static std::filesystem::path doc_data_dir;
    static std::filesystem::path runtime_data_dir;
    static std::filesystem::path config_file;
    static std::filesystem::path public_dir;

    // Test hook: forgets the settings paths.
    static void reset_settings_dirs_for_test();

protected:
    void init_settings_dirs(const std::filesystem::path& static_data,
                            const std::filesystem::path& doc_data,
                            const std::filesystem::path& runtime_data,
                            const std::filesystem::path& config,
                            const std::filesystem::path& public_data);

    std::string name;
    void (*control_handler)(int) = nullptr;
    std::shared_ptr<background_svc_mgr> svc_mgr;
    log4cxx::LoggerPtr logger;
};

using object_updates = google::protobuf::RepeatedPtrField<ObjectUpdatePb>;

class command_handler {
public:
    virtual ~command_handler() = default;
    // Picks out and keeps the command objects among the updates.
    virtual void add_commands(const object_updates& updates) = 0;
    virtual bool has_commands() = 0;
    // Starts the waiting commands; true when that succeeded.
    virtual bool execute_commands() = 0;
};

class no_op_command_handler : public virtual command_handler {
public:
    void add_commands(const object_updates&) override {}
    bool has_commands() override { return false; }
    bool execute_commands() override { return false; }
};

}  // namespace qvo
