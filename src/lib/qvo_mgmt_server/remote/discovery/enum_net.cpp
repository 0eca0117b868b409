#include "lib/qvo_mgmt_server/remote/discovery/enum_net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/win32/ip_helper.h"

namespace qvo {

ip_interface::ip_interface(std::string address, unsigned prefix_length)
    : address_(std::move(address)), prefix_length_(prefix_length) {}

bool ip_interface::is_loopback() const {
    in_addr a{}, lo{};
    if (inet_pton(AF_INET, address_.c_str(), &a) != 1) return false;
    inet_pton(AF_INET, "127.0.0.1", &lo);
    const std::uint32_t mask =
        prefix_length_ == 0 ? 0 : htonl(~std::uint32_t{0} << (32 - std::min(prefix_length_, 32u)));
    return (a.s_addr & mask) == (lo.s_addr & mask);
}

std::vector<std::string> ip_interface::get_host_names() {
    std::lock_guard<std::mutex> guard(*lock_);
    return *names_;
}

void ip_interface::resolve() {
    auto lock = lock_;
    auto names = names_;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The thread owns what it writes; a lookup that outlives the wait still
    // lands in this interface's list.
    std::thread([address = address_, lock, names, done] {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(9051);
        if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1) {
            char host[NI_MAXHOST];
            if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                            0, NI_NAMEREQD) == 0) {
                std::lock_guard<std::mutex> guard(*lock);
                names->push_back(host);
            }
        }
        done->set_value();
    }).detach();
    finished.wait_for(std::chrono::milliseconds(200));
}

bool enum_net::refresh_interfaces() {
    auto list = std::make_shared<std::vector<std::shared_ptr<ip_interface>>>();
    ULONG size = 0;
    bool ok = GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size) == ERROR_BUFFER_OVERFLOW;
    std::vector<unsigned char> buffer(size);
    auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    if (ok) ok = GetAdaptersAddresses(AF_INET, 0, nullptr, adapters, &size) == ERROR_SUCCESS;
    if (ok) {
        for (auto* a = adapters; a; a = a->Next) {
            for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
                if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
                char text[INET_ADDRSTRLEN];
                const auto* sin = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
                inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
                if (std::string(text) == "0.0.0.0") continue;
                auto iface = std::make_shared<ip_interface>(text, u->OnLinkPrefixLength);
                iface->resolve();
                list->push_back(iface);
            }
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    interfaces_ = list;
    return ok;
}

std::shared_ptr<std::vector<std::shared_ptr<ip_interface>>> enum_net::get_interfaces() {
    std::lock_guard<std::mutex> guard(lock_);
    return interfaces_;
}

}  // namespace qvo
