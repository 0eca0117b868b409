#include <gtest/gtest.h>

#include "platform/kernel/registry_view.h"

namespace {

using namespace qvo::kernel;

TEST(registry_view, kernel_paths_map_onto_the_machine_store) {
    EXPECT_EQ(registry_store_key(driver_service_path).value(),
              "SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4");
    EXPECT_EQ(registry_store_key("\\REGISTRY\\MACHINE\\Software\\\\X\\").value(), "Software\\X");
    EXPECT_FALSE(registry_store_key("\\Registry\\User\\S-1-5").has_value());
    EXPECT_FALSE(registry_store_key("\\Registry\\MachineX\\a").has_value());
}

TEST(registry_view, reads_a_key_written_through_the_store) {
    qvo::win32::registry_value v;
    v.name = "AUTO_ATTACH";
    v.type = qvo::win32::REG_DWORD;
    v.dword = 0;
    qvo::win32::registry_store().set_value("SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters", v);
    std::vector<qvo::win32::registry_value> values;
    ASSERT_EQ(registry_read_key(std::string(driver_service_path) + "\\Parameters", &values), 0);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "AUTO_ATTACH");
    EXPECT_EQ(registry_read_key(std::string(driver_service_path) + "\\Missing", &values), -2);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(registry_read_key("\\Registry\\User\\x", &values), -2);
}

}  // namespace
