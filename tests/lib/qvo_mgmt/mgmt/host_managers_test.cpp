// The host in the management product: the compound host manager with the
// product's own host manager in it, the management host handler's refresh,
// staging and settable field, the commands on the host, and the cluster
// questions pool handlers ask of the host.
#include <gtest/gtest.h>

#include <vector>

#include "lib/qvo_mgmt/app/app_settings.h"
#include "lib/qvo_mgmt/mgmt/host_identity.h"
#include "lib/qvo_mgmt/mgmt/host_mgr.h"
#include "lib/qvo_mgmt/mgmt/mgmt_host_mgr.h"
#include "lib/qvo_mgmt/mgmt/mgmt_product.h"
#include "lib/qvo_mgmt/mgmt/production_mgmt_api.h"
#include "lib/qvo_mgmt/mgmt/replicated_handle_helper.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"
#include "log_capture.h"

namespace qvo {
namespace {

const_string_ptr text(const char* s) {
    return std::make_shared<const std::string>(s);
}

// Another product's host handler with a fixed record.
struct fixed_host_hnd : hnd_base {
    fixed_host_hnd(const std::string& uuid, std::shared_ptr<host_priv> record)
        : hnd_base(std::make_shared<const std::string>(uuid), mobj_type_host),
          rec(std::move(record)) {}
    void update_data_cache() override {}
    void update_data_cache(bool) override {}
    std::shared_ptr<mobj_bucket> get_bucket() override { return rec; }
    bool rescan_required() override { return false; }
    void* sdk_handle() override { return nullptr; }
    std::shared_ptr<host_priv> rec;
};

// The device product's host manager, holding what the test puts in it.
struct device_host_mgr : mobj_mgr_base {
    device_host_mgr() : mobj_mgr_base(nullptr) {}
    managed_object_type get_type() const override { return mobj_type_host; }
    sdk_product_type get_product_type() const override { return product_kbl; }
    void update_cache(bool) override {}
    void put(const std::string& uuid, std::shared_ptr<host_priv> record) {
        hnds[uuid] = std::make_shared<fixed_host_hnd>(uuid, std::move(record));
    }
};

// A data manager with the management product over the in-process API.
class host_managers : public testing::Test {
protected:
    void SetUp() override {
        set_host_uuid(text("host-1"));
        clear_product_registry();
        register_product(std::make_shared<mgmt_product>(std::make_shared<production_mgmt_api>()));
        data = std::make_unique<veltra_data_mgr>(nullptr, false, false);
        hosts = std::dynamic_pointer_cast<host_mgr>(data->get_manager(mobj_type_host));
    }
    void TearDown() override {
        data.reset();
        clear_product_registry();
    }
    std::shared_ptr<mgmt_host_hnd> mgmt_hnd() {
        auto own =
            std::dynamic_pointer_cast<mgmt_host_mgr>(hosts->find_product_manager(product_mgmt));
        return own ? own->get_host_handle() : nullptr;
    }
    std::unique_ptr<veltra_data_mgr> data;
    std::shared_ptr<host_mgr> hosts;
};

TEST_F(host_managers, one_update_pass_shows_the_management_host_under_the_host_uuid) {
    ASSERT_NE(hosts, nullptr);
    EXPECT_EQ(hosts->get_product_type().value, product_mgmt);
    EXPECT_EQ(hosts->find_product_manager(product_kbl), nullptr);
    EXPECT_EQ(hosts->get_host(), nullptr) << "nothing before the first pass";
    data->update(nullptr);
    auto host = std::dynamic_pointer_cast<host_priv>(hosts->get_object_bucket("host-1"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(hosts->get_host(), host);
    EXPECT_EQ(*host->get_uuid(), "host-1");
    EXPECT_TRUE(host->get_is_available());
    EXPECT_EQ(host->get_mobj_type(), mobj_type_host);
    EXPECT_EQ(host->get_enabled_products(), product_mgmt);
    EXPECT_EQ(host->get_enabled_commands(), all_command_types);
    EXPECT_TRUE(host->has_online_status());
    EXPECT_EQ(host->get_online_status(), 0);
    EXPECT_TRUE(host->get_server_authorized());
    EXPECT_TRUE(host->has_is_simulated());
    EXPECT_FALSE(host->get_is_simulated());
    EXPECT_TRUE(host->has_agent_version());
    EXPECT_TRUE(host->has_hostname());
    EXPECT_TRUE(host->has_os_name());
    EXPECT_FALSE(host->has_driver_loaded()) << "device-side facts are not the agent's";

    std::vector<std::string> added;
    hosts->connect_availability([&](std::shared_ptr<hnd_identity> id, bool in) {
        if (in) added.push_back(id->uuid());
    });
    auto handle = hosts->get_hnd("host-1");
    data->update(nullptr);
    EXPECT_TRUE(added.empty()) << "a second pass announces nothing new";
    EXPECT_EQ(hosts->get_hnd("host-1"), handle);
}

TEST_F(host_managers, the_lowest_product_type_wins_and_vanished_hosts_are_removed_once) {
    auto device = std::make_shared<device_host_mgr>();
    auto device_host = std::make_shared<host_priv>();
    device_host->set_hostname(text("from-device"));
    device_host->set_driver_loaded(true);
    device->put("host-1", device_host);
    hosts->add_product_manager(device);
    hosts->add_product_manager(device);
    EXPECT_EQ(hosts->product_managers().size(), 2u);
    EXPECT_EQ(hosts->get_product_type().value, product_kbl | product_mgmt);
    data->update(nullptr);
    auto host = hosts->get_host();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(*host->get_hostname(), "from-device");
    EXPECT_TRUE(host->get_driver_loaded());
    EXPECT_EQ(*host->get_uuid(), "host-1") << "the management host fills the rest";

    // A second host reported later by the device product makes a second
    // object; one that vanishes from every product is removed once.
    std::vector<std::pair<std::string, bool>> seen;
    hosts->connect_availability(
        [&](std::shared_ptr<hnd_identity> id, bool in) { seen.emplace_back(id->uuid(), in); });
    device->put("other", std::make_shared<host_priv>());
    hosts->merge();
    device->get_hnds().erase("other");
    hosts->merge();
    hosts->merge();
    const std::vector<std::pair<std::string, bool>> expected{{"other", true}, {"other", false}};
    EXPECT_EQ(seen, expected);
}

TEST_F(host_managers, a_product_host_reported_after_the_first_merge_does_not_join_it) {
    data->update(nullptr);
    auto device = std::make_shared<device_host_mgr>();
    auto device_host = std::make_shared<host_priv>();
    device_host->set_driver_loaded(true);
    device->put("host-1", device_host);
    hosts->add_product_manager(device);
    data->update(nullptr);
    ASSERT_NE(hosts->get_host(), nullptr);
    EXPECT_FALSE(hosts->get_host()->has_driver_loaded());
}

TEST_F(host_managers, staged_values_enter_the_next_refresh_and_changes_are_announced) {
    data->update(nullptr);
    auto hnd = mgmt_hnd();
    ASSERT_NE(hnd, nullptr);
    std::vector<std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>>> signals;
    hnd->connect_data_changed([&](managed_object_type, const std::string&,
                                  const attribute_bitset& changed,
                                  const attribute_bitset& removed) {
        signals.emplace_back(changed.ids(), removed.ids());
    });
    hnd->update_data_cache(false);
    EXPECT_TRUE(signals.empty()) << "nothing changed, nothing announced";

    hnd->stage([](host_priv& h) { h.set_online_status(1); });
    hnd->update_data_cache(false);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].first, std::vector<std::uint16_t>{204});
    EXPECT_TRUE(signals[0].second.empty());

    hnd->stage([](host_priv& h) {
        h.set_ip_address(text("10.0.0.7"));
        h.set_hostname(text("not staged"));  // the host name is the API's
    });
    hnd->update_data_cache(false);
    EXPECT_EQ(*hnd->get_host()->get_ip_address(), "10.0.0.7");
    EXPECT_NE(*hnd->get_host()->get_hostname(), "not staged");
    hnd->unstage(27);
    hnd->update_data_cache(false);
    ASSERT_EQ(signals.size(), 3u);
    EXPECT_EQ(signals[2].second, std::vector<std::uint16_t>{27});
    EXPECT_FALSE(hnd->get_host()->has_ip_address());
}

TEST_F(host_managers, full_agent_refresh_is_the_one_settable_field) {
    data->update(nullptr);
    auto hnd = mgmt_hnd();
    ASSERT_NE(hnd, nullptr);
    test::log_capture log("host_hnd_gen");
    qvo_error err{};
    EXPECT_EQ(hnd->modify_object(std::make_shared<command_priv>(), err), 11u);
    EXPECT_TRUE(log.contains("ERROR", "Unable to cast mobj_bucket to a host_priv"));

    auto changes = std::make_shared<host_priv>();
    changes->set_full_agent_refresh(false);  // any value asks for the full pass
    changes->set_hostname(text("ignored"));
    EXPECT_EQ(hnd->modify_object(changes, err), 0u);
    EXPECT_TRUE(data->get_requests()->full_agent_refresh);
    EXPECT_NE(*hnd->get_host()->get_hostname(), "ignored");

    mgmt_host_hnd orphan(std::make_shared<production_mgmt_api>(), text("h"), nullptr, nullptr,
                         nullptr);
    EXPECT_EQ(orphan.modify_object(changes, err), 11u) << "no one to ask for the full pass";
    EXPECT_TRUE(log.contains("ERROR", "Failed to set_full_agent_refresh. Result: "));
}

TEST_F(host_managers, the_host_takes_update_obj_and_create_system_log_commands_only) {
    auto commands = data->get_command_manager();
    const struct {
        std::uint64_t type;
        std::int32_t target;
        bool started;
    } cases[] = {{0x10, mobj_type_host, true},
                 {0x20, mobj_type_host, true},
                 {0x10, 3, false},
                 {0x04, mobj_type_host, false}};
    int n = 0;
    for (const auto& c : cases) {
        auto command = std::make_shared<command_priv>();
        command->set_uuid(text(("cmd-" + std::to_string(n++)).c_str()));
        command->set_type_attr(static_cast<std::int32_t>(c.type));
        command->set_op_parent_obj_type(c.target);
        command->set_op_parent_obj(text("host-1"));
        EXPECT_EQ(commands->start_command(command), c.started) << c.type << " on " << c.target;
    }
}

TEST(replicated_handle_helper, cluster_answers_follow_the_merged_host) {
    set_host_uuid(text("host-1"));
    auto hosts = std::make_shared<host_mgr>(nullptr);
    auto device = std::make_shared<device_host_mgr>();
    hosts->add_product_manager(device);
    replicated_handle_helper helper(hosts);
    EXPECT_FALSE(helper.is_cluster_master()) << "no host yet";
    EXPECT_EQ(*helper.parent_cluster(), "");

    const struct {
        const char* cluster;  // null: not in the record
        int master;           // -1: not in the record
        bool is_master;
    } cases[] = {
        {nullptr, -1, true}, {"", 0, true}, {"c1", -1, false}, {"c1", 0, false}, {"c1", 1, true}};
    for (const auto& c : cases) {
        auto record = std::make_shared<host_priv>();
        if (c.cluster) record->set_parent_cluster(text(c.cluster));
        if (c.master >= 0) record->set_is_cluster_master(c.master == 1);
        device->put("host-1", record);
        // The compound handle keeps its first product handler; start afresh.
        auto fresh_hosts = std::make_shared<host_mgr>(nullptr);
        fresh_hosts->add_product_manager(device);
        fresh_hosts->merge();
        replicated_handle_helper fresh(fresh_hosts);
        EXPECT_EQ(fresh.is_cluster_master(), c.is_master) << (c.cluster ? c.cluster : "none");
        EXPECT_EQ(*fresh.parent_cluster(), c.cluster ? c.cluster : "");
    }
    device->put("host-1", std::make_shared<host_priv>());
    hosts->merge();
    EXPECT_TRUE(helper.is_cluster_master()) << "the host found on a later call";
}

}  // namespace
}  // namespace qvo
