#include "platform/win32/ip_helper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/wide_text.h"
#include "support/temp_dir.h"

namespace {

std::vector<IP_ADAPTER_ADDRESSES*> list(std::vector<std::uint64_t>& buffer, ULONG flags,
                                        ULONG family = 0) {
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    buffer.assign(size / 8 + 1, 0);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    ULONG short_size = size - 1;
    EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, first, &short_size),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(short_size, size);
    EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, first, &size), ERROR_SUCCESS);
    std::vector<IP_ADAPTER_ADDRESSES*> out;
    for (auto* a = first; a; a = a->Next) out.push_back(a);
    return out;
}

TEST(ip_helper, the_host_list_has_the_loopback_with_its_address) {
    std::vector<std::uint64_t> buffer;
    bool loopback = false;
    for (auto* a : list(buffer, GAA_FLAG_INCLUDE_PREFIX)) {
        if (a->IfType != IF_TYPE_SOFTWARE_LOOPBACK) {
            const std::string description = qvo::win32::to_narrow(a->Description);
            EXPECT_NE(description.find(a->AdapterName), std::string::npos);
            continue;
        }
        loopback = true;
        ASSERT_NE(a->FirstUnicastAddress, nullptr);
        bool v4 = false;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr);
            v4 = v4 || ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK;
        }
        EXPECT_TRUE(v4);
    }
    EXPECT_TRUE(loopback);
}

TEST(ip_helper, a_fixture_replaces_the_host_and_flags_skip_addresses) {
    qvo::test::temp_dir dir("adapters");
    qvo::test::write_file(dir / "a.json", R"js([
        {"name": "eth0", "mac": "00:50:56:aa:00:02", "addresses": ["10.0.0.5", "fe80::1"]},
        {"name": "veth0", "description": "Virtual Ethernet Adapter (veth0)", "oper_status": 2}
    ])js");
    setenv("QVO_ADAPTERS_FIXTURE", (dir / "a.json").c_str(), 1);
    std::vector<std::uint64_t> buffer;
    auto adapters = list(buffer, 0);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_STREQ(adapters[0]->AdapterName, "eth0");
    EXPECT_EQ(adapters[0]->PhysicalAddressLength, 6u);
    EXPECT_EQ(adapters[0]->PhysicalAddress[5], 0x02);
    EXPECT_EQ(adapters[0]->IfType, IF_TYPE_ETHERNET_CSMACD);
    EXPECT_EQ(adapters[0]->Flags,
              IP_ADAPTER_DDNS_ENABLED | IP_ADAPTER_IPV4_ENABLED | IP_ADAPTER_IPV6_ENABLED);
    ASSERT_NE(adapters[0]->FirstUnicastAddress, nullptr);
    ASSERT_NE(adapters[0]->FirstUnicastAddress->Next, nullptr);
    EXPECT_EQ(adapters[1]->OperStatus, IfOperStatusDown);
    EXPECT_EQ(qvo::win32::to_narrow(adapters[1]->Description), "Virtual Ethernet Adapter (veth0)");

    adapters = list(buffer, 0, AF_INET6);
    ASSERT_NE(adapters[0]->FirstUnicastAddress, nullptr);
    EXPECT_EQ(adapters[0]->FirstUnicastAddress->Next, nullptr);
    adapters = list(buffer, GAA_FLAG_SKIP_UNICAST);
    EXPECT_EQ(adapters[0]->FirstUnicastAddress, nullptr);

    qvo::test::write_file(dir / "a.json", "{not json");
    ULONG size = 100;
    EXPECT_EQ(GetAdaptersAddresses(0, 0, nullptr, nullptr, &size), ERROR_GEN_FAILURE);
    unsetenv("QVO_ADAPTERS_FIXTURE");
}

}  // namespace
