#include <gtest/gtest.h>

#include "platform/kernel/registry_view.h"

#include "platform/kernel/event_trace.h"
#include "platform/win32/file_store.h"
#include "platform/places/places.h"
#include "platform/win32/registry_store.h"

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
    qvo::win32::registry_store().set_value(
        "SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters", v);
    std::vector<registry_key_value> values;
    ASSERT_EQ(registry_read_key(std::string(driver_service_path) + "\\Parameters", &values), 0);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "AUTO_ATTACH");
    EXPECT_EQ(registry_read_key(std::string(driver_service_path) + "\\Missing", &values), -2);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(registry_read_key("\\Registry\\User\\x", &values), -2);
}

TEST(registry_view, a_damaged_store_is_an_error_with_a_log_line_not_a_crash) {
    const auto file = qvo::platform::state_dir() / "registry.json";
    const std::string params = std::string(driver_service_path) + "\\Parameters";
    const char* const stores[] = {
        "{ not json",
        R"({"format":1,"keys":"SYSTEM"})",
        R"({"format":1,"keys":[{"path":"SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters",)"
        R"("values":[{"name":"AUTO_ATTACH","type":"REG_DWORD","data":-1}]}]})",
        R"({"format":1,"keys":[{"path":"SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters",)"
        R"("values":[{"name":"AUTO_ATTACH","type":"REG_SZ","data":{}}]}]})",
    };
    for (const std::string text : stores) {
        SCOPED_TRACE(text);
        ASSERT_FALSE(qvo::platform::replace_file_atomically(file, text));
        trace_capture_clear_for_test();
        std::vector<registry_key_value> values(1);
        EXPECT_EQ(registry_read_key(params, &values), -5);
        EXPECT_TRUE(values.empty());
        bool logged = false;
        for (const auto& r : trace_capture_for_test())
            logged |= r.debugger && r.text.find("registry store") != std::string::npos &&
                      r.text.find("damaged") != std::string::npos;
        EXPECT_TRUE(logged);
        EXPECT_EQ(text, *qvo::platform::read_whole_file(file));
    }
}

}  // namespace
