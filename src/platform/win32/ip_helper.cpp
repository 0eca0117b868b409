#include "platform/win32/ip_helper.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <json/json.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace {

struct adapter_info {
    std::string name;
    std::string description;
    std::vector<BYTE> mac;
    DWORD if_type = IF_TYPE_OTHER;
    IF_OPER_STATUS oper_status = IfOperStatusUnknown;
    DWORD flags = IP_ADAPTER_DDNS_ENABLED;
    DWORD mtu = 1500;
    DWORD index = 0;
    std::vector<std::vector<BYTE>> addresses;  // raw sockaddr_in / sockaddr_in6
};

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<BYTE> parse_mac(const std::string& text) {
    std::vector<BYTE> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ':')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(part.c_str(), &end, 16);
        if (part.empty() || *end != '\0' || value > 0xFF) return {};
        out.push_back(static_cast<BYTE>(value));
    }
    return out.size() <= MAX_ADAPTER_ADDRESS_LENGTH ? out : std::vector<BYTE>{};
}

IF_OPER_STATUS oper_status_of(const std::string& state) {
    static const std::map<std::string, IF_OPER_STATUS> states = {
        {"up", IfOperStatusUp},
        {"down", IfOperStatusDown},
        {"testing", IfOperStatusTesting},
        {"dormant", IfOperStatusDormant},
        {"notpresent", IfOperStatusNotPresent},
        {"lowerlayerdown", IfOperStatusLowerLayerDown},
    };
    const auto it = states.find(state);
    return it == states.end() ? IfOperStatusUnknown : it->second;
}

std::vector<BYTE> sockaddr_bytes(const sockaddr* address) {
    const std::size_t length =
        address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    const auto* bytes = reinterpret_cast<const BYTE*>(address);
    return std::vector<BYTE>(bytes, bytes + length);
}

std::vector<BYTE> parse_address(const std::string& text) {
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return sockaddr_bytes(reinterpret_cast<sockaddr*>(&v4));
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return sockaddr_bytes(reinterpret_cast<sockaddr*>(&v6));
    }
    return {};
}

void set_ip_flags(adapter_info& a) {
    for (const auto& raw : a.addresses) {
        const auto* address = reinterpret_cast<const sockaddr*>(raw.data());
        a.flags |=
            address->sa_family == AF_INET ? IP_ADAPTER_IPV4_ENABLED : IP_ADAPTER_IPV6_ENABLED;
    }
}

bool adapters_from_fixture(const char* path, std::vector<adapter_info>& out) {
    std::ifstream in(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &root, &errors) || !root.isArray()) return false;
    DWORD index = 1;
    for (const auto& entry : root) {
        if (!entry.isObject()) return false;
        adapter_info a;
        a.index = index++;
        a.name = entry.get("name", "eth" + std::to_string(a.index - 1)).asString();
        a.description = entry.get("description", "Ethernet Adapter (" + a.name + ")").asString();
        a.mac = parse_mac(entry.get("mac", "").asString());
        a.if_type = entry.get("if_type", IF_TYPE_ETHERNET_CSMACD).asUInt();
        a.oper_status =
            static_cast<IF_OPER_STATUS>(entry.get("oper_status", IfOperStatusUp).asInt());
        a.mtu = entry.get("mtu", 1500).asUInt();
        for (const auto& address : entry["addresses"]) {
            auto raw = parse_address(address.asString());
            if (!raw.empty()) a.addresses.push_back(std::move(raw));
        }
        set_ip_flags(a);
        if (entry.isMember("flags")) a.flags = entry["flags"].asUInt();
        out.push_back(std::move(a));
    }
    return true;
}

bool adapters_from_host(std::vector<adapter_info>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::map<std::string, adapter_info> by_name;
    std::vector<std::string> order;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name) continue;
        auto [entry, fresh] = by_name.try_emplace(it->ifa_name);
        if (fresh) order.push_back(it->ifa_name);
        if (it->ifa_addr &&
            (it->ifa_addr->sa_family == AF_INET || it->ifa_addr->sa_family == AF_INET6))
            entry->second.addresses.push_back(sockaddr_bytes(it->ifa_addr));
    }
    freeifaddrs(list);
    for (const auto& name : order) {
        adapter_info a = std::move(by_name[name]);
        const std::string sys = "/sys/class/net/" + name;
        a.name = name;
        a.index = if_nametoindex(name.c_str());
        a.mac = parse_mac(read_line(sys + "/address"));
        const std::string mtu = read_line(sys + "/mtu");
        if (!mtu.empty()) a.mtu = static_cast<DWORD>(std::strtoul(mtu.c_str(), nullptr, 10));
        const std::string type = read_line(sys + "/type");
        const bool has_device = std::ifstream(sys + "/device/uevent").good();
        if (type == "772") {
            a.if_type = IF_TYPE_SOFTWARE_LOOPBACK;
            a.description = "Software Loopback Interface 1";
            a.oper_status = IfOperStatusUp;
        } else {
            a.if_type = type == "1" ? IF_TYPE_ETHERNET_CSMACD : IF_TYPE_OTHER;
            a.description =
                (has_device ? "Ethernet Adapter (" : "Virtual Ethernet Adapter (") + name + ")";
            a.oper_status = oper_status_of(read_line(sys + "/operstate"));
        }
        set_ip_flags(a);
        out.push_back(std::move(a));
    }
    return true;
}

// Places records in the caller's buffer; counts what would not fit.
struct arena {
    BYTE* base;
    std::size_t capacity;
    std::size_t used = 0;

    void* take(std::size_t size, std::size_t align) {
        used = (used + align - 1) / align * align;
        void* at = used + size <= capacity ? base + used : nullptr;
        used += size;
        return at;
    }
};

// Lays the list out; with too small a buffer nothing is written.
void lay_out(const std::vector<adapter_info>& adapters, ULONG family, ULONG flags, arena& space,
             bool write) {
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const auto& a : adapters) {
        auto* record = static_cast<IP_ADAPTER_ADDRESSES*>(
            space.take(sizeof(IP_ADAPTER_ADDRESSES), alignof(IP_ADAPTER_ADDRESSES)));
        const std::u16string description = qvo::win32::to_wide(a.description);
        const std::u16string friendly = qvo::win32::to_wide(a.name);
        auto* name = static_cast<char*>(space.take(a.name.size() + 1, 1));
        auto* desc = static_cast<WCHAR*>(space.take((description.size() + 1) * 2, 2));
        auto* fname = static_cast<WCHAR*>(space.take((friendly.size() + 1) * 2, 2));
        if (write) {
            *record = IP_ADAPTER_ADDRESSES{};
            std::memcpy(name, a.name.c_str(), a.name.size() + 1);
            std::memcpy(desc, description.c_str(), (description.size() + 1) * 2);
            std::memcpy(fname, friendly.c_str(), (friendly.size() + 1) * 2);
            record->IfIndex = a.index;
            record->AdapterName = name;
            record->Description = desc;
            record->FriendlyName = fname;
            if (!a.mac.empty()) std::memcpy(record->PhysicalAddress, a.mac.data(), a.mac.size());
            record->PhysicalAddressLength = static_cast<DWORD>(a.mac.size());
            record->Flags = a.flags;
            record->Mtu = a.mtu;
            record->IfType = a.if_type;
            record->OperStatus = a.oper_status;
            if (previous) previous->Next = record;
            previous = record;
        }
        if (flags & GAA_FLAG_SKIP_UNICAST) continue;
        IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
        for (const auto& raw : a.addresses) {
            const auto* address = reinterpret_cast<const sockaddr*>(raw.data());
            if (family != AF_UNSPEC_FAMILY && address->sa_family != family) continue;
            auto* unicast = static_cast<IP_ADAPTER_UNICAST_ADDRESS*>(space.take(
                sizeof(IP_ADAPTER_UNICAST_ADDRESS), alignof(IP_ADAPTER_UNICAST_ADDRESS)));
            auto* bytes = static_cast<BYTE*>(space.take(raw.size(), alignof(sockaddr_in6)));
            if (!write) continue;
            *unicast = IP_ADAPTER_UNICAST_ADDRESS{};
            std::memcpy(bytes, raw.data(), raw.size());
            unicast->Address.lpSockaddr = reinterpret_cast<sockaddr*>(bytes);
            unicast->Address.iSockaddrLength = static_cast<int>(raw.size());
            if (last)
                last->Next = unicast;
            else
                record->FirstUnicastAddress = unicast;
            last = unicast;
        }
    }
}

}  // namespace

ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved,
                           IP_ADAPTER_ADDRESSES* adapters, ULONG* size) {
    if (reserved || !size ||
        (family != AF_UNSPEC_FAMILY && family != AF_INET && family != AF_INET6))
        return ERROR_INVALID_PARAMETER;
    std::vector<adapter_info> list;
    const char* fixture = std::getenv("QVO_ADAPTERS_FIXTURE");
    const bool read =
        fixture && *fixture ? adapters_from_fixture(fixture, list) : adapters_from_host(list);
    if (!read) return ERROR_GEN_FAILURE;
    if (list.empty()) return ERROR_NO_DATA;
    arena probe{nullptr, 0};
    lay_out(list, family, flags, probe, false);
    if (!adapters || probe.used > *size) {
        *size = static_cast<ULONG>(probe.used);
        return ERROR_BUFFER_OVERFLOW;
    }
    arena space{reinterpret_cast<BYTE*>(adapters), *size};
    lay_out(list, family, flags, space, true);
    return ERROR_SUCCESS;
}
