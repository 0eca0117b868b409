#include "lib/qvo_mgmt/mobj/command_creators.h"

#include <gtest/gtest.h>

#include "fake_product.h"
#include "lib/qvo_logger/audit_initiator.h"
#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/status_messages.h"
#include "log_capture.h"
#include "map_bucket.h"
#include "platform/win32/event_log.h"

namespace qvo::test {
namespace {

namespace ca = command_attr;

attribute_type command_attr_desc(std::uint16_t id, const char* name, std::int32_t storage) {
    return make_attr(id, name, 5, attribute_kind_integer, storage);
}
const attribute_type c_uuid = command_attr_desc(1, "command:uuid", attribute_storage_string);
const attribute_type c_progress =
    command_attr_desc(4, "command:progress_percent", attribute_storage_u32);
const attribute_type c_status = command_attr_desc(5, "command:status", attribute_storage_enum);
const attribute_type c_end = command_attr_desc(9, "command:timestamp_end", attribute_storage_u64);
const attribute_type c_parent =
    command_attr_desc(11, "command:op_parent_obj", attribute_storage_string);
const attribute_type c_params = command_attr_desc(897, "command:params", attribute_storage_string);

attribute_type op_attr(std::uint16_t id, const char* name, std::int32_t storage,
                       const attribute_type* linked) {
    auto a = make_attr(id, name, 19, attribute_kind_integer, storage);
    a.linked = linked;
    return a;
}
const attribute_type o_parent =
    op_attr(300, "nmx_update:op_parent_obj", attribute_storage_string, &c_parent);
const attribute_type o_status =
    op_attr(310, "nmx_update:status", attribute_storage_enum, &c_status);
const attribute_type o_progress =
    op_attr(311, "nmx_update:progress_percent", attribute_storage_u32, &c_progress);
const attribute_type o_end =
    op_attr(312, "nmx_update:timestamp_end", attribute_storage_u64, &c_end);
const attribute_type o_version =
    op_attr(320, "nmx_update:new_version", attribute_storage_string, nullptr);
const attribute_type o_plain = op_attr(330, "nmx_update:internal", attribute_storage_u32, nullptr);
const attribute_type d_alias =
    make_attr(400, "nmx:alias", 2, attribute_kind_text, attribute_storage_string);

const attribute_type* const table[] = {&c_uuid,    &c_progress, &c_status, &c_end,      &c_parent,
                                       &c_params,  &o_parent,   &o_status, &o_progress, &o_end,
                                       &o_version, &o_plain,    &d_alias,  nullptr};

struct provider : table_provider {
    provider() : table_provider(table) {}
    bool is_special_attribute(const attribute_type& a) const override { return a.id == 320; }
};

// A firmware update (type 19) whose record the test changes and announces.
class update_op : public op_hnd_base {
public:
    explicit update_op(std::shared_ptr<const std::string> uuid)
        : op_hnd_base(std::move(uuid), 19, false) {}
    void update_data_cache() override { update_data_cache(false); }
    void update_data_cache(bool) override {
        ++refreshes;
        if (!pending_changed.any() && !pending_cleared.any()) return;
        auto c = pending_changed, r = pending_cleared;
        pending_changed.reset();
        pending_cleared.reset();
        announce_change(c, r);
    }
    std::shared_ptr<mobj_bucket> get_bucket() override { return record; }
    bool rescan_required() override { return false; }
    void* sdk_handle() override { return nullptr; }
    qvo_error start_compound_or_sdk_op() override {
        qvo_error err{};
        if (start_code) set_error(start_code, &err);
        return err;
    }
    qvo_error wait_for_compound_or_sdk_op_result() override { return qvo_error{}; }
    bool is_compound_or_sdk_op_running() const override { return false; }
    std::uint32_t get_compound_or_sdk_op_progress_percent(qvo_error&) const override { return 0; }

    void change(std::uint16_t id) { pending_changed.set(id); }
    void clear(std::uint16_t id) {
        record->clear_attribute(id);
        pending_cleared.set(id);
    }

    std::shared_ptr<map_bucket> record = std::make_shared<map_bucket>(19);
    attribute_bitset pending_changed, pending_cleared;
    std::uint64_t start_code = 0;
    int refreshes = 0;
};

class update_mgr : public op_mgr_base {
public:
    using op_mgr_base::op_mgr_base;
    managed_object_type get_type() const override { return 19; }
    sdk_product_type get_product_type() const override { return product_kbl; }
    std::shared_ptr<op_hnd_base> create_operation_from_bucket(
        std::shared_ptr<mobj_bucket> request, std::shared_ptr<const std::string> uuid,
        qvo_error& err) override {
        if (refuse) {
            set_error(85, &err);
            return nullptr;
        }
        auto op = std::make_shared<update_op>(uuid);
        op->start_code = next_start_code;
        op->record->set_string(300, request->get_string(300));
        op->record->set_u64(310, op_status_running);
        last = op;
        add_operation_handler(op, request->get_string(300));
        return op;
    }
    std::shared_ptr<update_op> last;
    std::uint64_t next_start_code = 0;
    bool refuse = false;
};

// The device product: the device manager (type 2, fake) and the update
// operation's manager (19); devices are refreshed after an update.
class device_product : public fake_product {
public:
    device_product(journal* j, world* w) : fake_product(product_kbl, {}, j, w) { types = {2}; }
    void register_types(veltra_data_mgr& dm) override {
        fake_product::register_types(dm);
        dm.register_manager_factory(19, [this](const veltra_data_mgr& d) {
            ops = std::make_shared<update_mgr>(d);
            return ops;
        });
    }
    void register_commands(veltra_data_mgr& dm, std::shared_ptr<command_mgr> c) override {
        fake_product::register_commands(dm, c);
        c->register_creator(0x8, 2, operation_command_creator::bind(dm, 19));
        c->register_creator(0x10, 2, [&dm](command_ptr cmd, object_change_signal& s) {
            return settable_command_creator::create(dm, cmd, s);
        });
        dm.add_operation_refresh_type(19, 2);
        dm.add_settable_refresh_type(2, 19);
    }
    std::shared_ptr<update_mgr> ops;
};

class command_creators : public testing::Test {
protected:
    void SetUp() override {
        clear_product_registry();
        clear_object_type_services_for_test();
        clear_attribute_table_providers_for_test();
        register_attribute_table_provider(std::make_shared<provider>());
        register_bucket_factory(product_kbl,
                                [](managed_object_type t) -> std::shared_ptr<mobj_bucket> {
                                    if (t == 19 || t == 2) return std::make_shared<map_bucket>(t);
                                    return nullptr;
                                });
        set_utc_clock_for_test([this] { return now; });
        default_audit_initiator = "qvo-test";
        objects[2] = {{"dev-1", &device_handle}};
        product = std::make_shared<device_product>(&log, &objects);
        register_product(product);
        dm = std::make_unique<veltra_data_mgr>(nullptr, false, false);
        dm->update(nullptr);  // lists the device
        commands = dm->get_command_manager();
        commands->connect_data_changed([this](managed_object_type t, const std::string& uuid,
                                              const attribute_bitset& changed,
                                              const attribute_bitset& cleared) {
            announced.push_back({t, uuid, changed.ids(), cleared.ids()});
        });
    }
    void TearDown() override {
        dm.reset();
        set_utc_clock_for_test({});
        clear_object_type_services_for_test();
        clear_attribute_table_providers_for_test();
    }

    std::shared_ptr<map_bucket> command(std::uint64_t type, const std::string& target) {
        auto c = std::make_shared<map_bucket>(5);
        c->set_text(ca::uuid, "cmd-1");
        c->set_u64(ca::type, type);
        c->set_u64(ca::op_parent_obj_type, 2);
        c->set_text(ca::op_parent_obj, target);
        return c;
    }
    std::size_t device_listings() {
        return static_cast<std::size_t>(
            std::dynamic_pointer_cast<fake_mgr>(dm->get_manager(2))->listings);
    }

    struct announcement {
        std::int32_t type;
        std::string uuid;
        std::vector<std::uint16_t> changed, cleared;
    };
    std::int64_t now = 7000;
    int device_handle = 0;
    journal log;
    world objects;
    std::shared_ptr<device_product> product;
    std::unique_ptr<veltra_data_mgr> dm;
    std::shared_ptr<command_mgr> commands;
    std::vector<announcement> announced;
};

TEST_F(command_creators, an_operation_runs_under_the_command_and_mirrors_into_it) {
    auto cmd = command(0x8, "dev-1");
    cmd->set_text(ca::params, "320:1.0");
    ASSERT_TRUE(commands->start_command(cmd));
    auto op = product->ops->last;
    ASSERT_TRUE(op);
    EXPECT_EQ(op->uuid(), "cmd-1");
    EXPECT_EQ(op->refreshes, 2);  // registration and the first update
    // The first update mirrors the operation's values without announcing them.
    EXPECT_EQ(cmd->get_u64(ca::status), op_status_running);
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(commands->has_running_commands());

    op->record->set_u32(311, 40);
    op->change(311);
    op->record->set_text(320, "2.0");
    op->change(320);
    commands->update_cache(false);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].changed, (std::vector<std::uint16_t>{ca::progress_percent, ca::params}));
    EXPECT_EQ(cmd->get_u32(ca::progress_percent), 40u);
    // The whole parameter object, the values first taken from the command too.
    EXPECT_EQ(cmd->text(ca::params), "300:dev-1,320:2.0");
    EXPECT_EQ(device_listings(), 1u);  // not finished: nothing else refreshed

    op->record->set_u64(310, op_status_stopped);
    op->record->set_u64(312, 7100);
    op->change(310);
    op->change(312);
    commands->update_cache(false);
    EXPECT_TRUE(command_is_finished(cmd));
    EXPECT_EQ(device_listings(), 2u);  // the devices were refreshed after the update
    EXPECT_TRUE(dm->get_manager(19)->get_hnd("cmd-1"));

    commands->update_cache(false);  // done: the operation leaves its manager
    EXPECT_FALSE(dm->get_manager(19)->get_hnd("cmd-1"));
    EXPECT_FALSE(commands->has_running_commands());
    EXPECT_EQ(commands->finished_commands().size(), 1u);
}

TEST_F(command_creators, cleared_and_unknown_attributes) {
    auto cmd = command(0x8, "dev-1");
    commands->start_command(cmd);
    auto op = product->ops->last;
    op->record->set_u32(311, 10);
    op->change(311);
    commands->update_cache(false);
    announced.clear();

    op->clear(311);
    op->change(330);  // neither mirrored nor a parameter: passed over
    commands->update_cache(false);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_TRUE(announced[0].changed.empty());
    EXPECT_EQ(announced[0].cleared, (std::vector<std::uint16_t>{ca::progress_percent}));
    EXPECT_FALSE(cmd->has_attribute(ca::progress_percent));

    op->record->set_u32(311, 20);
    op->record->set_u64(310, op_status_stopped);
    op->change(305);  // no table knows 305: the walk ends there, before 310 and 311
    op->change(311);
    op->change(310);
    commands->update_cache(false);
    EXPECT_FALSE(cmd->has_attribute(ca::progress_percent));
    EXPECT_NE(cmd->get_u64(ca::status), op_status_stopped);
}

TEST_F(command_creators, failures_end_the_command_at_its_first_update) {
    {  // no manager for the operation type
        auto cmd = command(0x8, "dev-1");
        commands->register_creator(0x8, 3, operation_command_creator::bind(*dm, 77));
        cmd->set_u64(ca::op_parent_obj_type, 3);
        ASSERT_TRUE(commands->start_command(cmd));
        EXPECT_TRUE(command_is_finished(cmd));
        EXPECT_EQ(cmd->get_u64(ca::result_code), 11u);
        EXPECT_EQ(cmd->text(ca::result_msg), "Internal failure.");
        EXPECT_EQ(cmd->get_u8(ca::is_latest), 1u);
    }
    {  // the manager makes no operation
        product->ops->refuse = true;
        auto cmd = command(0x8, "dev-1");
        commands->start_command(cmd);
        EXPECT_EQ(cmd->get_u64(ca::result_code), 85u);
        product->ops->refuse = false;
    }
}

TEST_F(command_creators, a_failed_start_is_logged_and_the_operation_removed) {
    log_capture capture("operation_command_creator");
    init_error_messages();
    register_message_lookup(8, kbl_product_status_message);
    kbl_product_status_messages_init();
    product->ops->next_start_code = 57;
    auto cmd = command(0x8, "dev-1");
    commands->start_command(cmd);
    EXPECT_TRUE(capture.contains("ERROR", "Failed to start NMX_FORMAT command; result=57"));
    auto events = qvo::win32::read_event_journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, 0xC0000001u);
    EXPECT_EQ(events.back().strings.at(1), "Failed to start NMX_FORMAT command; result=57");
    EXPECT_FALSE(dm->get_manager(19)->get_hnd("cmd-1"));
    EXPECT_EQ(cmd->get_u64(ca::result_code), 57u);
    EXPECT_EQ(cmd->text(ca::result_msg), "Firmware programming failure.");
}

class fake_device_hnd_access {
public:
    static std::shared_ptr<fake_hnd> of(veltra_data_mgr& dm, const std::string& uuid) {
        return std::dynamic_pointer_cast<fake_hnd>(dm.get_manager(2)->get_hnd(uuid));
    }
};

TEST_F(command_creators, settable_changes_reach_the_handler_and_refresh_listed_types) {
    auto cmd = command(0x10, "dev-1");
    cmd->set_text(ca::params, "400:fast disk");
    ASSERT_TRUE(commands->start_command(cmd));
    EXPECT_TRUE(command_is_finished(cmd));
    EXPECT_EQ(cmd->get_u64(ca::result_code), 0u);
    EXPECT_EQ(cmd->get_u32(ca::progress_percent), 100u);
    EXPECT_EQ(cmd->get_u64(ca::timestamp_start), 7000u);
    EXPECT_EQ(device_listings(), 1u);  // only the listed type (19) was refreshed
}

TEST_F(command_creators, settable_failures) {
    log_capture capture("settable_command_creator");
    init_error_messages();
    struct row {
        std::function<void(map_bucket&)> prepare;
        std::uint64_t code;
        const char* message;
    } rows[] = {
        {[](map_bucket& c) { c.clear_attribute(ca::op_parent_obj); }, 36, "Invalid input."},
        {[](map_bucket& c) { c.set_text(ca::op_parent_obj, "gone"); }, 85, "Object not found."},
        {[](map_bucket& c) { c.set_u64(ca::op_parent_obj_type, 19); }, 85, "Object not found."},
        {[](map_bucket& c) { c.set_u64(ca::op_parent_obj_type, 3); }, 11, "Internal failure."},
    };
    for (const auto& r : rows) {
        auto cmd = command(0x10, "dev-1");
        r.prepare(*cmd);
        auto calls = settable_command_creator::create(*dm, cmd, commands->change_signal());
        calls.update(false);
        EXPECT_EQ(cmd->get_u64(ca::result_code), r.code) << r.message;
        EXPECT_EQ(cmd->text(ca::result_msg), r.message);
        EXPECT_EQ(cmd->get_u64(ca::timestamp_start), 7000u);
    }

    fake_device_hnd_access::of(*dm, "dev-1")->modify_result = 5;
    auto cmd = command(0x10, "dev-1");
    auto calls = settable_command_creator::create(*dm, cmd, commands->change_signal());
    calls.update(false);
    EXPECT_EQ(cmd->get_u64(ca::result_code), 5u);
    EXPECT_TRUE(capture.contains("ERROR", "failed to set field(s) on object: NMX, uuid: dev-1"));
}

TEST_F(command_creators, create_and_destroy_through_the_lifetime_manager) {
    init_error_messages();
    auto base = std::make_shared<lifetime_manager_base>();
    struct recording : lifetime_manager_base {
        std::uint64_t destroy(std::shared_ptr<const std::string> uuid, qvo_error&) override {
            destroyed.push_back(*uuid);
            return 0;
        }
        std::vector<std::string> destroyed;
    };
    auto lifetime = std::make_shared<recording>();
    manager_list refresh{dm->get_manager(2)};

    auto cmd = command(0x400, "");
    create_object_command_creator::create(refresh, base, 2, cmd, commands->change_signal())
        .update(false);
    EXPECT_EQ(cmd->get_u64(ca::result_code), 18u);
    EXPECT_EQ(cmd->get_u64(ca::timestamp_start), 7000u);

    cmd = command(0x800, "");
    destroy_object_command_creator::create(refresh, lifetime, cmd, commands->change_signal())
        .update(false);
    EXPECT_EQ(cmd->get_u64(ca::result_code), 11u);
    EXPECT_TRUE(lifetime->destroyed.empty());

    cmd = command(0x800, "lun-4");
    destroy_object_command_creator::create(refresh, lifetime, cmd, commands->change_signal())
        .update(false);
    EXPECT_EQ(cmd->get_u64(ca::result_code), 0u);
    EXPECT_EQ(lifetime->destroyed, (std::vector<std::string>{"lun-4"}));
    EXPECT_EQ(device_listings(), 2u);  // the bound managers were refreshed
}

}  // namespace
}  // namespace qvo::test
