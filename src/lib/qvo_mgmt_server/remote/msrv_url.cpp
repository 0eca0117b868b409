#include "lib/qvo_mgmt_server/remote/msrv_url.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <regex>
#include <system_error>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"

namespace qvo {

namespace {

bool is_unspecified_or_multicast_v4(const in_addr& a) {
    const auto host = ntohl(a.s_addr);
    return host == 0 || (host >> 28) == 0xE;
}

// Classifies an address text: 0 refused (message set), 1 DNS name, 2 IP literal.
int classify(const std::string& address, std::string& why) {
    in6_addr v6{};
    in_addr v4{};
    const bool is_v6 = inet_pton(AF_INET6, address.c_str(), &v6) == 1;
    const bool is_v4 = !is_v6 && inet_pton(AF_INET, address.c_str(), &v4) == 1;
    const bool unspecified = (is_v6 && IN6_IS_ADDR_UNSPECIFIED(&v6)) || (is_v4 && v4.s_addr == 0);
    if (!(is_v6 || is_v4) || unspecified) {
        static const std::regex name_pattern("[a-zA-Z0-9\\-\\_\\.]{2,255}");
        if (std::regex_match(address, name_pattern)) return 1;
        why = "Not a valid IP addres or DNS name. Ignoring: " + address +
              " in the remote access address list.";
        return 0;
    }
    const bool loopback = is_v6 ? IN6_IS_ADDR_LOOPBACK(&v6) : (ntohl(v4.s_addr) >> 24) == 127;
    if (loopback) {
        why = "Igoring the loopback ip address in the remote access address list: " + address;
        return 0;
    }
    const bool multicast = is_v6 ? v6.s6_addr[0] == 0xff : (ntohl(v4.s_addr) >> 28) == 0xE;
    if (multicast) {
        why = "Igoring the multicast ip address in the remote access address list: " + address;
        return 0;
    }
    return 2;
}

void merge_found_address(std::vector<address_entry>& list, const std::string& text, unsigned bits) {
    for (auto& e : list)
        if (e.address == text) {
            e.flags |= bits;
            return;
        }
    list.push_back({text, bits});
}

const char* const default_maker = "Veltrano, Inc.";

}  // namespace

msrv_url::msrv_url(std::shared_ptr<general_cfg> cfg, std::shared_ptr<enum_net> net)
    : cfg_(std::move(cfg)), net_(std::move(net)), logger_(log4cxx::Logger::getLogger("msrv_url")) {
    char host[1024] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        throw std::system_error(errno, std::generic_category(), "gethostname");
    local_host_ = host;
    connections_.emplace_back(cfg_->connect_url_changed(
        [this](const general_cfg::url_component& c) { on_url_component_changed(c); }));
    connections_.emplace_back(cfg_->connect_designated_host_set(
        [this](const std::string& h) { add_designated_address(h, true); }));
    connections_.emplace_back(cfg_->connect_designated_host_cleared(
        [this](const std::string& h) { remove_designated_address(h); }));
}

msrv_url::~msrv_url() {
    connections_.clear();
}

bool msrv_url::parse_address_list(const std::string& list, std::vector<address_entry>& out) {
    auto logger = log4cxx::Logger::getLogger("msrv_url");
    bool ok = true;
    std::vector<std::string> seen;
    std::string token;
    auto take = [&](const std::string& t) {
        if (t.empty()) return;
        std::size_t i = 0;
        unsigned bits = 0;
        for (; i < t.size() && (t[i] == '+' || t[i] == '-'); ++i)
            bits |= t[i] == '+' ? added : removed;
        const std::string address = t.substr(i);
        std::string why;
        int kind = 0;
        if (std::find(seen.begin(), seen.end(), address) != seen.end())
            why = "Igoring repeated address in the remote access address list: " + address;
        else
            kind = classify(address, why);
        if (kind == 0) {
            report_warning(logger, why);
            ok = false;
            return;
        }
        seen.push_back(address);
        out.push_back({address, bits | (kind == 2 ? ip_literal : 0u)});
    };
    for (char c : list) {
        if (c == ',' || c == ' ') {
            take(token);
            token.clear();
        } else {
            token += c;
        }
    }
    take(token);
    return ok;
}

std::string msrv_url::to_list_text(const std::vector<address_entry>& entries) {
    std::string text;
    for (const auto& e : entries) {
        if (!text.empty()) text += ",";
        if (e.flags & added)
            text += "+";
        else if (e.flags & removed)
            text += "-";
        text += e.address;
    }
    return text;
}

bool msrv_url::validate_address_list(const std::string& list) {
    std::vector<address_entry> scratch;
    return parse_address_list(list, scratch);
}

void msrv_url::scan_addresses() {
    const std::string prefix = local_host_ + ".";
    const std::string mdns = prefix + "local";
    std::vector<address_entry> scratch;
    const auto stored = cfg_->get_address_list();
    if (!stored.empty()) parse_address_list(stored, scratch);
    std::string found_fqdn;
    std::vector<std::string> found_names, found_ips;
    if (net_->refresh_interfaces()) {
        for (const auto& iface : *net_->get_interfaces()) {
            if (iface->is_loopback()) continue;
            in_addr a{};
            if (inet_pton(AF_INET, iface->get_address().c_str(), &a) != 1 ||
                is_unspecified_or_multicast_v4(a))
                continue;
            found_ips.push_back(iface->get_address());
            for (const auto& name : iface->get_host_names()) {
                if (name.empty() || name == mdns) continue;
                if (found_fqdn.empty() && name.rfind(prefix, 0) == 0)
                    found_fqdn = name;
                else if (name != found_fqdn)
                    found_names.push_back(name);
            }
        }
    }
    if (!found_fqdn.empty()) merge_found_address(scratch, found_fqdn, found | fqdn);
    for (const auto& n : found_names) merge_found_address(scratch, n, found);
    for (const auto& ip : found_ips) merge_found_address(scratch, ip, found | ip_literal);

    std::lock_guard<std::recursive_mutex> guard(lock_);
    entries_ = scratch;
    cfg_->set_address_list(to_list_text(entries_), false);
    addresses_.clear();
    for (const auto& e : entries_)
        if (!(e.flags & removed) && (e.flags & (found | added))) addresses_.push_back(e.address);
    if (cfg_->get_remote_enabled() && !addresses_.empty())
        host_names_ = addresses_;
    else
        host_names_ = {"localhost"};
    initialized_ = true;
    cfg_->set_host(host_names_.front());
}

void msrv_url::refresh() {
    scan_addresses();
    write_urls_to_public_location();
}

std::string msrv_url::get_url(const std::string& host) {
    const bool tls = cfg_->get_remote_enabled();
    const int port = cfg_->get_port();
    const std::string h = host.empty() ? get_hostname() : host;
    std::string url = std::string(tls ? "https" : "http") + "://" + h;
    if (port != (tls ? 443 : 80)) url += ":" + std::to_string(port);
    return url;
}

std::string msrv_url::get_hostname() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!initialized_) {
        report_error(logger_, "Called get_hostname() before addresses are initialized.");
        return {};
    }
    return host_names_.empty() ? std::string() : host_names_.front();
}

int msrv_url::for_each_hostname(const std::function<int(unsigned, const std::string&)>& fn) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (unsigned i = 0; i < host_names_.size(); ++i)
        if (int r = fn(i, host_names_[i])) return r;
    return 0;
}

int msrv_url::for_each_address(const std::function<int(unsigned, const std::string&)>& fn) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (unsigned i = 0; i < addresses_.size(); ++i)
        if (int r = fn(i, addresses_[i])) return r;
    return 0;
}

std::vector<std::string> msrv_url::all_urls() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<std::string> urls;
    for (const auto& h : host_names_) urls.push_back(get_url(h));
    return urls;
}

std::string msrv_url::maker_name() {
    HKEY key = nullptr;
    std::string maker = default_maker;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, qvo::win32::to_wide("Software\\qvo\\mgmt").c_str(), 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        char buffer[256] = {};
        DWORD size = sizeof buffer - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key, "oem", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && buffer[0])
            maker = buffer;
        RegCloseKey(key);
    }
    return maker;
}

void msrv_url::write_urls_to_public_location() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!initialized_) {
        report_error(logger_,
                     "Called write_urls_to_public_location() before addresses are initialized.");
        return;
    }
    const auto urls = all_urls();
    const auto key_name = qvo::win32::to_wide("Software\\" + maker_name() + "\\qvomsrv");
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const auto primary = qvo::win32::to_wide(urls.empty() ? std::string() : urls.front());
    RegSetValueExW(key, qvo::win32::to_wide("url").c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(primary.c_str()),
                   static_cast<DWORD>((primary.size() + 1) * sizeof(primary[0])));
    std::u16string multi;
    for (const auto& u : urls) {
        multi += qvo::win32::to_wide(u);
        multi += u'\0';
    }
    multi += u'\0';
    RegSetValueExW(key, qvo::win32::to_wide("all_urls").c_str(), 0, REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(multi.data()),
                   static_cast<DWORD>(multi.size() * sizeof(multi[0])));
    RegCloseKey(key);
}

void msrv_url::add_designated_address(const std::string& address, bool add) {
    std::vector<address_entry> list;
    parse_address_list(cfg_->get_address_list(), list);
    bool removed_one = false;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->address == address) {
            list.erase(it);
            removed_one = true;
            break;
        }
    if (!add && !removed_one) return;
    list.insert(list.begin(), {address, add ? added : 0u});
    cfg_->set_address_list(to_list_text(list), true);
}

void msrv_url::remove_designated_address(const std::string& address) {
    std::vector<address_entry> list;
    parse_address_list(cfg_->get_address_list(), list);
    if (list.empty()) return;
    if (list.front().address == address && (list.front().flags & added)) list.erase(list.begin());
    cfg_->set_address_list(to_list_text(list), true);
}

void msrv_url::on_url_component_changed(general_cfg::url_component component) {
    switch (component) {
        case general_cfg::url_component::remote_enabled:
        case general_cfg::url_component::address_list:
            scan_addresses();
            write_urls_to_public_location();
            break;
        case general_cfg::url_component::host:
        case general_cfg::url_component::port: write_urls_to_public_location(); break;
    }
}

}  // namespace qvo
