// The identity store's interface: identity providers, LDAP settings and
// internal users (their operations come with the users subsystem), with a
// change signal. One process-wide instance, published by initialize() even
// when its file did not open (the store reports that itself).
#pragma once

#include <boost/signals2/signal.hpp>

#include <filesystem>
#include <memory>

#include "lib/qvo_mgmt_server/repository/repository.h"

namespace qvo {

class global_repository_mgr;

class idp_repository : public repository {
public:
    boost::signals2::signal<void()> changed;

    // Whether the store's file is open.
    virtual bool is_open() const = 0;

    static bool initialize(const std::filesystem::path& root, global_repository_mgr* manager);
    static std::shared_ptr<idp_repository> instance();
    static void reset_instance();
};

}  // namespace qvo
