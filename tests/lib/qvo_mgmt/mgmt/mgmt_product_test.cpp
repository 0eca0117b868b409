#include <gtest/gtest.h>

#include "lib/qvo_mgmt/mgmt/mgmt_product.h"
#include "lib/qvo_mgmt/mgmt/os_version_name.h"
#include "lib/qvo_mgmt/mgmt/production_mgmt_api.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"
#include "log_capture.h"
#include "platform/win32/event_log.h"

namespace qvo {
namespace {

TEST(production_mgmt_api, kept_values_and_host_facts) {
    production_mgmt_api api;
    qvo_error err{};
    EXPECT_EQ(api.mgmt_enabled_features(nullptr, &err), 0u);
    EXPECT_TRUE(api.mgmt_has_enabled_features(nullptr, &err));
    EXPECT_EQ(api.mgmt_enabled_features(nullptr, &err), 51u);

    api.mgmt_set_zms_data(nullptr, 77, &err);
    api.mgmt_clear_zms_data(nullptr, &err);
    EXPECT_FALSE(api.mgmt_has_zms_data(nullptr, &err));
    EXPECT_EQ(api.mgmt_zms_data(nullptr, &err), 77u);
    api.mgmt_set_zms_enabled(nullptr, 1, &err);
    EXPECT_TRUE(api.mgmt_has_zms_enabled(nullptr, &err));
    EXPECT_TRUE(api.mgmt_zms_enabled(nullptr, &err));
    api.mgmt_clear_zms_enabled(nullptr, &err);
    EXPECT_FALSE(api.mgmt_has_zms_enabled(nullptr, &err));

    mgmt_handle host = reinterpret_cast<mgmt_handle>(1);
    EXPECT_EQ(api.mgmt_host_create(&host, &err), 0u);
    EXPECT_EQ(host, nullptr);
    EXPECT_STREQ(api.mgmt_agent_version(host, &err), "3.12.0.60");
    EXPECT_EQ(std::string(api.mgmt_agent_version_long(host, &err)).rfind("3.12.0.60 ", 0), 0u);
    EXPECT_FALSE(std::string(api.mgmt_hostname(host, &err)).empty());
    const std::string types = api.mgmt_supported_managed_obj_types(host, &err);
    EXPECT_EQ(types.rfind("0 1 2 ", 0), 0u) << types;
    EXPECT_EQ(types.back(), ' ');
    EXPECT_EQ(err.code, 0u);
}

struct failing_api : production_mgmt_api {
    std::uint64_t result = 0;
    std::uint64_t mgmt_init(std::uint32_t, qvo_error* err) override {
        return set_error(result, err);
    }
};

TEST(mgmt_product, initialisation_keeps_or_drops_the_product_by_the_apis_answer) {
    const struct {
        std::uint64_t result;
        bool kept;
    } cases[] = {{0, true}, {27, true}, {21, false}};
    for (const auto& c : cases) {
        test::log_capture log("mgmt_product");
        auto api = std::make_shared<failing_api>();
        api->result = c.result;
        clear_product_registry();
        register_product(std::make_shared<mgmt_product>(api));
        veltra_data_mgr data(nullptr, false, false);
        EXPECT_EQ(data.is_product_enabled(product_mgmt), c.kept) << c.result;
        EXPECT_EQ(log.contains("INFO", "SDK: management library initialized."), c.kept);
        EXPECT_EQ(log.contains("ERROR", "Failed to initialize SDK: "), !c.kept);
        clear_product_registry();
    }
    EXPECT_EQ(error_message(90013), "Connection to API failed.  Is API service running?");
    bool reported = false;
    for (const auto& e : win32::read_event_journal())
        if (e.strings.size() == 2 && e.strings[1].rfind("Failed to initialize SDK: ", 0) == 0)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST(os_version_name, releases_table) {
    const struct {
        const char* version;
        const char* product;  // null: not set (a server)
        const char* server_r2;
        const char* name;
    } cases[] = {
        {"6.1.7601", "workstation", nullptr, "Windows 7"},
        {"6.1.7601", nullptr, nullptr, "Windows Server 2008 R2"},
        {"6.3", "domain_controller", nullptr, "Windows Server 2012 R2"},
        {"5.2", nullptr, "1", "Windows Server 2003 R2"},
        {"5.2", "workstation", nullptr, "Windows Server 2003"},
        {"5.1", "server", nullptr, "Windows XP"},
        {"10.0.17763", nullptr, nullptr, "Windows"},
        {"6.4", "workstation", nullptr, "Windows"},
    };
    for (const auto& c : cases) {
        setenv("QVO_OS_VERSION", c.version, 1);
        if (c.product) setenv("QVO_OS_PRODUCT_TYPE", c.product, 1);
        if (c.server_r2) setenv("QVO_OS_SERVER_R2", c.server_r2, 1);
        EXPECT_EQ(os_version_name(), c.name) << c.version << " " << (c.product ? c.product : "");
        unsetenv("QVO_OS_VERSION");
        unsetenv("QVO_OS_PRODUCT_TYPE");
        unsetenv("QVO_OS_SERVER_R2");
    }
}

TEST(mgmt_product, loopback_addresses_are_never_reported) {
    mgmt_product product(std::make_shared<production_mgmt_api>());
    std::set<std::string> addresses{"127.0.0.1"};
    product.add_blacklisted_ip_addresses(addresses);
    EXPECT_EQ(addresses, (std::set<std::string>{"127.0.0.1", "127.0.1.1", "::1"}));
    EXPECT_TRUE(product.get_dependencies()->empty());
}

}  // namespace
}  // namespace qvo
