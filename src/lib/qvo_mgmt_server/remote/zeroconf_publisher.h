// Advertises the server's web service as "_qvomgmt_http._tcp" through the
// host's DNS-SD responder. The instance is named "QvoQuorvic@<host>:<port>";
// a name conflict renames it "#1" to "#5", and the sixth gives up with a
// warning. An event thread waits for the responder, registers, and handles
// its replies (a registration waits for its reply before another is made);
// when the responder goes away it waits (5 seconds between looks) and
// registers again.
//
// Thread safety: start/stop/destruction on the service's configuration
// thread; registration and replies on the event thread. A reader-writer lock
// guards the registration handle.
#pragma once

#include <log4cxx/logger.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "lib/qvo_mgmt_server/remote/discovery/bonjour_abstraction.h"

namespace qvo {

class general_cfg;

class zeroconf_publisher {
public:
    zeroconf_publisher();
    virtual ~zeroconf_publisher() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Makes the instance name; with `collision` the next "#n" suffix. False
    // once more than five conflicts happened (the name stays).
    virtual bool generate_name(bool collision);
    virtual std::string get_name();
    int collisions() const { return collisions_; }

protected:
    std::shared_ptr<general_cfg> cfg_;
    std::string name_;
    int collisions_ = 0;
    log4cxx::LoggerPtr logger_;
};

class zeroconf_publisher_win : public zeroconf_publisher {
public:
    zeroconf_publisher_win();
    ~zeroconf_publisher_win() override;

    bool start() override;
    void stop() override;
    // The responder's reply to a registration.
    void reg_callback(std::int32_t error, const char* name, const char* type, const char* domain);
    bool registered() const { return registered_; }

    // How long to wait between looks at an absent responder (tests shorten it).
    static std::chrono::milliseconds responder_wait;

private:
    void pub_and_handle_events();
    int register_service();
    int handle_events();
    bool wait_for_stop(std::chrono::milliseconds time);
    // The loop's code after a failed call: 1 waits for the responder and
    // registers again, 2 ends the thread.
    int after_failure(std::int32_t error);

    dns_service_ref ref_ = nullptr;
    std::shared_mutex ref_lock_;
    std::uint16_t port_network_order_ = 0;
    std::thread thread_;
    std::atomic<bool> registered_{false};
    std::atomic<bool> awaiting_reply_{false};  // registered, no reply yet
    std::atomic<bool> stop_{false};
    std::mutex wait_lock_;
    std::condition_variable wake_;
    bool library_held_ = false;
};

}  // namespace qvo
