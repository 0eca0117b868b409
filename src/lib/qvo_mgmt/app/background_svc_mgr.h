// Installing, removing and running a management program as a Windows service.
// The service base owns one manager and calls it from its install_service,
// uninstall_service and run operations.
//
// Running: run_as_service hands the process to the service control dispatcher
// and returns the exit code of run_fn once the service has stopped. The
// service main reports start pending, calls start_fn with the start
// arguments, then (on success) reports running, calls run_fn and waits for the
// stop event; a "stop" control reports stop pending, sets the event and calls
// stop_fn. A failing start_fn stops the service with exit code 13.
//
// Thread safety: the service main runs on a thread of the control manager
// and the control handler on the dispatcher's thread; the status record and
// check-point counter are guarded by one lock, the stop event synchronises
// the two. One service runs per process.
#pragma once

#include <functional>
#include <string>

namespace qvo {

using service_run_fn = std::function<int()>;
using service_start_fn = std::function<bool(int argc, char** argv)>;
using service_stop_fn = std::function<void()>;

class background_svc_mgr {
public:
    virtual ~background_svc_mgr() = default;
    background_svc_mgr() = default;
    background_svc_mgr(const background_svc_mgr&) = delete;
    background_svc_mgr& operator=(const background_svc_mgr&) = delete;

    virtual bool install_service() = 0;
    virtual bool uninstall_service() = 0;
    virtual int run_as_service(service_run_fn run_fn, service_start_fn start_fn,
                               service_stop_fn stop_fn) = 0;
};

class background_svc_mgr_win : public background_svc_mgr {
public:
    // `name` is the service name, display name and event source.
    explicit background_svc_mgr_win(const std::string& name);

    bool install_service() override;
    bool uninstall_service() override;
    int run_as_service(service_run_fn run_fn, service_start_fn start_fn,
                       service_stop_fn stop_fn) override;

private:
    std::u16string name_;
};

}  // namespace qvo
