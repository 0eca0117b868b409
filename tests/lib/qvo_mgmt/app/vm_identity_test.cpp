#include "lib/qvo_mgmt/app/vm_identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "support/temp_dir.h"

namespace qvo {
namespace {

class vm_identity : public testing::Test {
protected:
    void TearDown() override {
        for (auto v : {"QVO_ADAPTERS_FIXTURE", "QVO_HYPERVISOR", "QVO_HYPERVISOR_PORT_FIXTURE"})
            unsetenv(v);
    }
    void adapters(const std::string& json) {
        test::write_file(dir / "adapters.json", json);
        setenv("QVO_ADAPTERS_FIXTURE", (dir / "adapters.json").c_str(), 1);
    }
    void port(const std::string& json) {
        test::write_file(dir / "port.json", json);
        setenv("QVO_HYPERVISOR_PORT_FIXTURE", (dir / "port.json").c_str(), 1);
    }
    test::temp_dir dir{"vm"};
};

TEST_F(vm_identity, the_lowest_physical_ethernet_address_is_chosen) {
    adapters(R"([
        {"name": "eth1", "mac": "00:50:56:aa:00:02"},
        {"name": "eth2", "mac": "00:50:56:aa:00:01"},
        {"name": "veth", "mac": "00:00:00:00:00:01", "description": "Hyper-V Virtual Ethernet Adapter"},
        {"name": "wifi", "mac": "00:00:00:00:00:02", "if_type": 71},
        {"name": "gone", "mac": "00:00:00:00:00:03", "oper_status": 6},
        {"name": "noflags", "mac": "00:00:00:00:00:04", "flags": 0},
        {"name": "ib", "mac": "00:00:00:00:00:00:05"},
        {"name": "lo", "mac": "00:00:00:00:00:00", "if_type": 24}
    ])");
    std::array<std::uint8_t, 6> mac{};
    EXPECT_EQ(get_lowest_mac_address(mac), 0);
    EXPECT_EQ(mac, (std::array<std::uint8_t, 6>{0x00, 0x50, 0x56, 0xaa, 0x00, 0x01}));
    setenv("QVO_HYPERVISOR", "KVMKVMKVM", 1);
    EXPECT_EQ(get_host_identity(), "005056aa0001" + std::string(32, '0'));
}

TEST_F(vm_identity, without_a_qualifying_adapter_the_identity_is_all_f_then_zeros) {
    adapters(R"([{"name": "eth0", "mac": "ff:ff:ff:ff:ff:ff"}])");
    setenv("QVO_HYPERVISOR", "VMwareVMware", 1);
    port(R"({"10": [0, 1447909480, 0, 0], "19": [1, 2, 3, 4]})");
    std::array<std::uint8_t, 6> mac{};
    EXPECT_EQ(get_lowest_mac_address(mac), -2);
    EXPECT_EQ(get_host_identity(), std::string(12, 'f') + std::string(32, '0'));
}

TEST_F(vm_identity, a_vmware_guest_adds_the_bios_uuid) {
    adapters(R"([{"name": "eth0", "mac": "00:0c:29:01:02:03"}])");
    setenv("QVO_HYPERVISOR", "VMwareVMware", 1);
    EXPECT_TRUE(is_vmware_hypervisor());
    // No backdoor answer: the UUID part stays zero.
    EXPECT_EQ(get_host_identity(), "000c29010203" + std::string(32, '0'));
    port(R"({"10": [6, 1447909480, 0, 0], "19": [305419896, 2, 3, 4]})");
    EXPECT_EQ(get_host_identity(),
              "000c29010203"
              "78563412"
              "02000000"
              "03000000"
              "04000000");
    // A UUID answer of the magic value is refused.
    port(R"({"10": [6, 1447909480, 0, 0], "19": [1447909480, 2, 3, 4]})");
    std::array<std::uint8_t, 16> uuid{};
    uuid.fill(0xAB);
    EXPECT_EQ(get_vmware_bios_uuid(uuid), -5);
    EXPECT_EQ(uuid[0], 0xAB);
    setenv("QVO_HYPERVISOR", "KVMKVMKVM", 1);
    EXPECT_EQ(get_vmware_bios_uuid(uuid), -2);
}

TEST_F(vm_identity, the_hypervisor_setting_overrides_the_processor) {
    std::string vendor = "untouched";
    setenv("QVO_HYPERVISOR", "none", 1);
    EXPECT_FALSE(get_hypervisor_vendor(vendor));
    EXPECT_EQ(vendor, "untouched");
    setenv("QVO_HYPERVISOR", "Xen", 1);
    ASSERT_TRUE(get_hypervisor_vendor(vendor));
    EXPECT_EQ(vendor, std::string("Xen\0\0\0\0\0\0\0\0\0", 12));
}

TEST_F(vm_identity, the_real_host_gives_a_44_digit_identity) {
    const std::string identity = get_host_identity();
    EXPECT_TRUE(std::regex_match(identity, std::regex("^[0-9a-f]{44}$"))) << identity;
}

}  // namespace
}  // namespace qvo
