// The configuration store: text values addressed by section and key, in the
// store "cfg". One process-wide instance, published by initialize() and
// emptied by the repository manager's shutdown; users take a copy of the
// reference for each use (instance()).
//
// Thread safety: every operation holds the store's lock; the global
// reference is written only at start-up and shutdown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/qvo_mgmt_server/repository/repository.h"

namespace qvo {

class global_repository_mgr;

class config_repository : public repository {
public:
    using string_list = std::shared_ptr<std::vector<std::string>>;

    virtual string_list get_sections() = 0;
    virtual string_list get_section_keys(const std::string& section) = 0;
    virtual std::string get_config_key_str_value(const std::string& section, const std::string& key,
                                                 const std::string& default_value) = 0;
    virtual std::string get_config_key_str_value(const std::string& section,
                                                 const std::string& key) = 0;
    virtual int get_config_key_int_value(const std::string& section, const std::string& key,
                                         int default_value) = 0;
    virtual int get_config_key_int_value(const std::string& section, const std::string& key) = 0;
    virtual std::int64_t get_config_key_int64_value(const std::string& section,
                                                    const std::string& key,
                                                    std::int64_t default_value) = 0;
    virtual std::int64_t get_config_key_int64_value(const std::string& section,
                                                    const std::string& key) = 0;
    virtual bool set_config_key_str_value(const std::string& section, const std::string& key,
                                          const std::string& value) = 0;
    virtual bool set_config_key_int_value(const std::string& section, const std::string& key,
                                          int value) = 0;
    virtual bool set_config_key_int64_value(const std::string& section, const std::string& key,
                                            std::int64_t value) = 0;

    // Opens the store under `root` and publishes it; false (reported) when it
    // cannot be opened, leaving the global reference empty. Registers with
    // `manager` when one is given.
    static bool initialize(const std::filesystem::path& root, global_repository_mgr* manager);
    static std::shared_ptr<config_repository> instance();
    static void reset_instance();
};

}  // namespace qvo
