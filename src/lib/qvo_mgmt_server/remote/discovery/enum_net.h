// The host's IPv4 interfaces with the names their addresses resolve to,
// over the IP Helper's adapter list. Each refresh replaces the list object,
// so a list taken earlier stays valid. Reverse lookups run on their own
// thread and are waited for at most 200 ms each.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvo {

class ip_interface {
public:
    ip_interface(std::string address, unsigned prefix_length);
    const std::string& get_address() const { return address_; }
    // On the loopback network: the address and 127.0.0.1 agree under the
    // netmask (a zero netmask counts as loopback).
    bool is_loopback() const;
    std::vector<std::string> get_host_names();
    // Starts the reverse lookup and waits up to 200 ms for it.
    void resolve();

private:
    std::string address_;
    unsigned prefix_length_;
    std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> names_ = std::make_shared<std::vector<std::string>>();
};

class enum_net {
public:
    virtual ~enum_net() = default;
    virtual bool refresh_interfaces();
    virtual std::shared_ptr<std::vector<std::shared_ptr<ip_interface>>> get_interfaces();

private:
    std::mutex lock_;
    std::shared_ptr<std::vector<std::shared_ptr<ip_interface>>> interfaces_ =
        std::make_shared<std::vector<std::shared_ptr<ip_interface>>>();
};

}  // namespace qvo
