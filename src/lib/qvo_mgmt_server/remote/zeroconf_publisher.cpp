#include "lib/qvo_mgmt_server/remote/zeroconf_publisher.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "lib/qvo_logger/tracer.h"
#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/general/general_cfg.h"

namespace qvo {

namespace {
constexpr int max_collisions = 5;
constexpr std::size_t name_room = 43;  // host name bytes, less the suffix
constexpr int reply_wait_ms = 5000;
constexpr int poll_slice_ms = 250;
// Result of a registration that found the name taken: register anew.
constexpr int register_again = 3;
std::mutex library_users_lock;
int library_users = 0;

void on_reply(dns_service_ref, std::uint32_t, std::int32_t error, const char* name,
              const char* type, const char* domain, void* context) {
    static_cast<zeroconf_publisher_win*>(context)->reg_callback(error, name, type, domain);
}
}  // namespace

std::chrono::milliseconds zeroconf_publisher_win::responder_wait{5000};

zeroconf_publisher::zeroconf_publisher()
    : cfg_(std::make_shared<general_cfg_impl>()),
      logger_(log4cxx::Logger::getLogger("zeroconf_publisher")) {}

bool zeroconf_publisher::generate_name(bool collision) {
    std::string suffix;
    if (collision) {
        MSRV_LOG_DEBUG(logger_, "Zeroconf service name collision with " + name_ + ". Renaming.");
        if (++collisions_ > max_collisions) {
            report_warning(logger_,
                           "Too many zeroconf service name collisions. Giving up. Zeroconf "
                           "advertisement will not function for this service. Other services "
                           "which need to communicate with this service will need to be "
                           "manually configured.");
            return false;
        }
        suffix = "#" + std::to_string(collisions_);
    }
    char host[256] = {};
    std::string h = "localhost";
    if (::gethostname(host, sizeof host - 1) == 0 && std::strlen(host) <= name_room - suffix.size())
        h = host;
    name_ = "QvoQuorvic@" + h + ":" + std::to_string(cfg_->get_port()) + suffix;
    return true;
}

std::string zeroconf_publisher::get_name() {
    if (name_.empty()) generate_name(false);
    return name_;
}

zeroconf_publisher_win::zeroconf_publisher_win() {
    logger_ = log4cxx::Logger::getLogger("zeroconf_publisher_win");
    port_network_order_ = htons(static_cast<std::uint16_t>(cfg_->get_port()));
}

zeroconf_publisher_win::~zeroconf_publisher_win() {
    stop();
    if (thread_.joinable()) thread_.join();
}

bool zeroconf_publisher_win::start() {
    stop_ = false;
    {
        std::shared_lock<std::shared_mutex> guard(ref_lock_);
        if (ref_) return false;
    }
    {
        std::lock_guard<std::mutex> guard(library_users_lock);
        if (library_users == 0 && bonjour_load() != 0) {
            MSRV_LOG_INFO(logger_,
                          "Failed to load bonjour library. Zeroconf advertisement will not "
                          "function for this service. Other services which need to "
                          "communicate with this service will need to be manually configured.");
            return false;
        }
        ++library_users;
        library_held_ = true;
    }
    thread_ = std::thread([this] { pub_and_handle_events(); });
    return true;
}

void zeroconf_publisher_win::stop() {
    stop_ = true;
    wake_.notify_all();
    {
        std::unique_lock<std::shared_mutex> guard(ref_lock_);
        if (ref_) bonjour_service_ref_deallocate(ref_);  // withdraws the advertisement
        ref_ = nullptr;
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    std::lock_guard<std::mutex> guard(library_users_lock);
    if (library_held_) {
        library_held_ = false;
        if (--library_users <= 0) {
            library_users = 0;
            bonjour_unload();
        }
    }
}

bool zeroconf_publisher_win::wait_for_stop(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> guard(wait_lock_);
    return wake_.wait_for(guard, time, [this] { return stop_.load(); });
}

void zeroconf_publisher_win::pub_and_handle_events() {
    tracer trace(log4cxx::Logger::getLogger("trace.thread.run_once"),
                 "zeroconf_publisher_win::pub_and_handle_events");
    bool responder_running = false;
    int code = 0;
    while (!stop_) {
        if (!responder_running) {
            responder_running = bonjour_service_running();
            if (!responder_running) {
                report_warning(logger_,
                               "Bonjour Service is not running. Waiting for it to start in "
                               "order to advertise.");
                // A pause between looks: a missing responder must not make
                // this thread spin.
                wait_for_stop(responder_wait);
            }
            continue;
        }
        // A registration stays until its reply: the responder's socket also
        // wakes for its own events, which carry no reply.
        code = registered_ || awaiting_reply_ ? 0 : register_service();
        if (code == register_again) continue;
        if (code == 0) code = handle_events();
        if (code == 1) {
            responder_running = false;
            registered_ = false;
            awaiting_reply_ = false;
            code = 0;
            wait_for_stop(responder_wait);
        } else if (code == 2) {
            break;
        }
    }
}

int zeroconf_publisher_win::after_failure(std::int32_t error) {
    // The responder gone, or not back yet from a restart (its pid file may
    // already name the new process): wait for it and register again, so a
    // restarted responder gets the service back.
    if (error == dns_service_not_running) return 1;
    return bonjour_service_running() ? 2 : 1;
}

int zeroconf_publisher_win::register_service() {
    std::unique_lock<std::shared_mutex> guard(ref_lock_);
    if (ref_) bonjour_service_ref_deallocate(ref_);
    ref_ = nullptr;
    const auto name = get_name();
    const std::int32_t rc = bonjour_service_register(&ref_, name.c_str(), port_network_order_, 0,
                                                     nullptr, on_reply, this);
    if (rc == dns_no_error) {
        awaiting_reply_ = true;
        return 0;
    }
    ref_ = nullptr;
    // A responder may find the name taken at once instead of in a reply:
    // the same renaming follows.
    if (rc == dns_name_conflict) {
        if (!generate_name(true)) stop_ = true;
        return register_again;
    }
    MSRV_LOG_INFO(logger_,
                  "Failed to register service with bonjour. Error:" + std::to_string(rc) +
                      ". Zeroconf advertisement will not function for this service. Other "
                      "services which need to communicate with this service will need to be "
                      "manually configured.");
    return after_failure(rc);
}

int zeroconf_publisher_win::handle_events() {
    int fd;
    {
        std::shared_lock<std::shared_mutex> guard(ref_lock_);
        if (!ref_) return stop_ ? 2 : 1;
        fd = bonjour_service_ref_sock_fd(ref_);
    }
    if (fd < 0) return 2;
    // The wait runs without the lock, in slices, so a stop is seen soon.
    for (int waited = 0; waited < reply_wait_ms && !stop_; waited += poll_slice_ms) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, poll_slice_ms);
        if (n < 0) return 2;
        if (n == 0) continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return after_failure(dns_service_not_running);
        std::shared_lock<std::shared_mutex> guard(ref_lock_);
        if (!ref_) return stop_ ? 2 : 1;
        const std::int32_t rc = bonjour_service_process_result(ref_);
        if (rc == dns_no_error) return 0;
        return after_failure(rc);
    }
    return 0;
}

void zeroconf_publisher_win::reg_callback(std::int32_t error, const char* name, const char* type,
                                          const char* domain) {
    MSRV_LOG_DEBUG(logger_, std::string("Zeroconf registration callback called for ") +
                                (name ? name : "") + " type: " + (type ? type : "") +
                                " domain: " + (domain ? domain : ""));
    awaiting_reply_ = false;
    if (error == dns_name_conflict) {
        registered_ = false;
        if (!generate_name(true)) stop_ = true;
    } else if (error == dns_no_error) {
        MSRV_LOG_DEBUG(logger_, std::string(name ? name : "") + " now registered with zeroconf.");
        registered_ = true;
    } else {
        MSRV_LOG_DEBUG(logger_, "Zeroconf error: " + std::to_string(error) + "Re-registering.");
        registered_ = false;
    }
}

}  // namespace qvo
