#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_product.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/op_mgr_base.h"

namespace qvo::test {
namespace {

class data_manager : public testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        clear_product_registry();
        clear_object_type_services_for_test();
        clear_message_lookups_for_test();
    }

    std::shared_ptr<fake_product> add(std::uint64_t type, std::vector<sdk_product_type> deps = {}) {
        auto p = std::make_shared<fake_product>(type, std::move(deps), &log, &objects);
        register_product(p);
        return p;
    }
    std::unique_ptr<veltra_data_mgr> make() {
        return std::make_unique<veltra_data_mgr>(nullptr, true, false);
    }
    std::vector<std::int32_t> order(veltra_data_mgr& dm) {
        auto o = dm.update_order();
        return {o->begin(), o->end()};
    }
    // The types updated by the journal's "update:" entries since `from` (the
    // command manager, type 5, keeps no journal).
    std::vector<std::string> updates(std::size_t from = 0) {
        std::vector<std::string> out;
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i].rfind("update:", 0) == 0) out.push_back(log[i].substr(7));
        return out;
    }

    journal log;
    world objects;
};

TEST_F(data_manager, products_initialise_in_dependency_order_and_finalise_in_reverse) {
    add(product_frw, {product_kbl});
    auto appliance = add(product_kbl_trelm, {product_kbl});
    add(product_kbl, {product_mgmt});
    add(product_kbl_os, {product_mgmt});
    add(product_mgmt);
    appliance->init_result = false;
    appliance->types = {38};

    auto dm = make();
    EXPECT_EQ(log, (journal{"init:16", "init:32", "init:1", "init:4", "init:8", "commands:16",
                            "commands:32", "commands:1", "commands:8"}));
    EXPECT_EQ(dm->get_product_mask(), 0x10u | 0x20 | 0x1 | 0x8);
    EXPECT_FALSE(dm->is_product_enabled(product_kbl_trelm));
    EXPECT_TRUE(dm->is_product_enabled(product_kbl_os));
    EXPECT_FALSE(dm->get_manager(38));
    dm->update(nullptr);
    EXPECT_EQ(appliance->the_api().update_starting_calls, 1);  // still told, though left out

    log.clear();
    dm.reset();
    EXPECT_EQ(log, (journal{"fini:8", "fini:1", "fini:32", "fini:16"}));
    EXPECT_TRUE(registered_products().empty());
}

TEST_F(data_manager, dependency_cycles_and_missing_products_fail_construction) {
    struct row {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::vector<sdk_product_type>>> products;
    } rows[] = {
        {"device without management", {{product_kbl, {product_mgmt}}}},
        {"self", {{product_mgmt, {product_mgmt}}}},
        {"pair", {{product_mgmt, {product_kbl}}, {product_kbl, {product_mgmt}}}},
    };
    for (const auto& r : rows) {
        for (const auto& [type, deps] : r.products) add(type, deps);
        try {
            make();
            ADD_FAILURE() << r.what;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "product dependency cycle detected") << r.what;
        }
        EXPECT_TRUE(registered_products().empty()) << r.what;
        EXPECT_TRUE(log.empty()) << r.what;  // nothing was initialised
    }
}

TEST_F(data_manager, registry_keeps_the_last_product_of_a_type_and_orders_empty) {
    EXPECT_TRUE(order_products()->empty());
    add(product_mgmt);
    auto second = add(product_mgmt);
    EXPECT_EQ(veltra_data_mgr::lookup_by_type(product_mgmt), second);
    EXPECT_FALSE(veltra_data_mgr::lookup_by_type(product_kbl));
}

TEST_F(data_manager, update_order_follows_prerequisites_then_type_numbers) {
    struct row {
        std::vector<std::int32_t> types;
        std::vector<std::pair<std::int32_t, std::int32_t>> prerequisites;
        std::vector<std::int32_t> expected;
    } rows[] = {
        {{1, 2}, {{1, 2}, {5, 1}, {5, 2}}, {2, 1, 5}},
        {{2, 13, 24}, {{13, 24}, {2, 13}}, {5, 24, 13, 2}},
        {{2, 13}, {{13, 99}}, {2, 5}},       // 99 has no factory: 13 never updates
        {{2, 13}, {{2, 13}, {13, 2}}, {5}},  // a cycle leaves both out
    };
    for (const auto& r : rows) {
        clean();
        auto p = add(product_mgmt);
        p->types = r.types;
        p->prerequisites = r.prerequisites;
        auto dm = make();
        EXPECT_EQ(order(*dm), r.expected);
        for (auto t : r.types) {
            const bool ordered = std::count(r.expected.begin(), r.expected.end(), t) > 0;
            EXPECT_EQ(bool(dm->get_manager(t)), ordered) << t;
        }
    }
}

TEST_F(data_manager, a_pass_updates_every_manager_once_in_order) {
    auto p = add(product_mgmt);
    p->types = {1, 2, 16};
    p->prerequisites = {{1, 16}};
    auto dm = make();
    dm->update(nullptr);
    EXPECT_EQ(updates(), (std::vector<std::string>{"2", "16", "1"}));
    const auto mark = log.size();
    dm->update(nullptr);  // the next pass computes a fresh order
    EXPECT_EQ(updates(mark), (std::vector<std::string>{"2", "16", "1"}));
}

// Answers, after the manager of `trigger` was updated, the priority set once.
class scripted_callback : public update_cache_callback {
public:
    const std::set<managed_object_type>& run_heralds_if_ready(managed_object_type t) override {
        seen.push_back(t);
        if (on_update) on_update(t);
        if (t == trigger && !fired) {
            fired = true;
            return answer;
        }
        return none;
    }
    std::vector<std::int32_t> seen;
    managed_object_type trigger = -1;
    std::set<managed_object_type> answer;
    std::set<managed_object_type> none;
    bool fired = false;
    std::function<void(managed_object_type)> on_update;
};

TEST_F(data_manager, priority_objects_go_first_and_callback_runs_between_managers) {
    auto p = add(product_mgmt);
    p->types = {1, 2, 13, 24, 30};
    p->prerequisites = {{2, 24}, {13, 24}, {30, 1}, {1, 24}};
    auto dm = make();
    EXPECT_EQ(order(*dm), (std::vector<std::int32_t>{5, 24, 1, 2, 13, 30}));

    dm->set_priority_objects({13, 2, 99});  // 99 has no prerequisites: dropped
    EXPECT_EQ(dm->get_priority_objects(), (std::set<managed_object_type>{2, 13}));

    scripted_callback callback;
    callback.trigger = 5;
    callback.answer = {30, 5};  // 5 has no prerequisites: only 30 counts
    dm->update(&callback);
    // 2 and 13 first; 30, named after 5, goes first once the priority run and
    // one more type (5) are done.
    EXPECT_EQ(updates(), (std::vector<std::string>{"2", "13", "30", "24", "1"}));
    EXPECT_EQ(callback.seen, (std::vector<std::int32_t>{2, 13, 5, 30, 24, 1}));
}

TEST_F(data_manager, without_a_callback_priority_objects_are_dropped_after_the_first_manager) {
    auto p = add(product_mgmt);
    p->types = {1, 2};
    p->prerequisites = {{1, 2}};
    auto dm = make();
    dm->set_priority_objects({1});
    dm->update(nullptr);
    EXPECT_EQ(updates(), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(dm->get_priority_objects().empty());
}

class fake_op_mgr : public op_mgr_base {
public:
    fake_op_mgr(const veltra_data_mgr& dm, journal* j) : op_mgr_base(dm), j_(j) {}
    managed_object_type get_type() const override { return 17; }
    sdk_product_type get_product_type() const override { return product_kbl; }
    void update_cache(bool) override { j_->push_back("update:17"); }
    std::shared_ptr<op_hnd_base> create_operation_from_bucket(std::shared_ptr<mobj_bucket>,
                                                              std::shared_ptr<const std::string>,
                                                              qvo_error&) override {
        return nullptr;
    }

private:
    journal* j_;
};

TEST_F(data_manager, operation_managers_are_skipped_when_switched_off) {
    struct op_product : fake_product {
        using fake_product::fake_product;
        void register_types(veltra_data_mgr& d) override {
            fake_product::register_types(d);
            auto* j = &log_;
            d.register_manager_factory(17, [j](const veltra_data_mgr& dd) {
                return std::make_shared<fake_op_mgr>(dd, j);
            });
        }
        journal log_;
    };
    auto op = std::make_shared<op_product>(product_mgmt, std::vector<sdk_product_type>{}, &log);
    op->types = {2};
    register_product(op);
    auto dm = make();
    scripted_callback callback;
    dm->set_update_operation_managers(false);
    dm->update(&callback);
    EXPECT_EQ(callback.seen, (std::vector<std::int32_t>{2, 5}));
    EXPECT_TRUE(op->log_.empty());
    dm->set_update_operation_managers(true);
    dm->update(&callback);
    EXPECT_EQ(op->log_, (journal{"update:17"}));
}

TEST_F(data_manager, a_full_refresh_request_forces_one_pass) {
    auto p = add(product_mgmt);
    p->types = {2};
    auto dm = make();
    dm->get_requests()->full_agent_refresh = true;
    dm->update(nullptr);
    EXPECT_EQ(updates(), (std::vector<std::string>{"2!"}));
    EXPECT_FALSE(dm->get_requests()->full_agent_refresh);

    const auto mark = log.size();
    scripted_callback callback;  // a server asks during the normal pass
    callback.on_update = [&](managed_object_type t) {
        if (t == 2) dm->get_requests()->full_agent_refresh = true;
    };
    dm->update(&callback);
    EXPECT_EQ(updates(mark), (std::vector<std::string>{"2", "2!"}));
    EXPECT_FALSE(dm->get_requests()->full_agent_refresh);
}

TEST_F(data_manager, modify_object_reaches_the_handler_of_the_uuid) {
    auto p = add(product_mgmt);
    p->types = {2};
    int handle = 0;
    objects[2]["u1"] = &handle;
    auto dm = make();
    dm->update(nullptr);
    auto mgr = std::dynamic_pointer_cast<fake_mgr>(dm->get_manager(2));
    ASSERT_TRUE(mgr && mgr->hnd("u1"));

    auto change = std::make_shared<sample_bucket>();
    EXPECT_TRUE(dm->modify_object(change, "u1"));
    EXPECT_FALSE(dm->modify_object(change, "nobody"));
    mgr->hnd("u1")->modify_result = 5;
    EXPECT_FALSE(dm->modify_object(change, "u1"));
    struct other_type : sample_bucket {
        managed_object_type get_type() const override { return 77; }
    };
    EXPECT_FALSE(dm->modify_object(std::make_shared<other_type>(), "u1"));
}

TEST_F(data_manager, owns_the_command_manager_and_the_management_messages) {
    auto p = add(product_mgmt);
    auto dm = make();
    ASSERT_TRUE(dm->get_command_manager());
    EXPECT_EQ(dm->get_command_manager(), p->commands);
    EXPECT_EQ(dm->get_manager(mobj_type_command), dm->get_command_manager());
    EXPECT_FALSE(dm->commands_running());
    EXPECT_EQ(error_message(90013), "Connection to API failed.  Is API service running?");
    EXPECT_EQ(error_message(90017), "Unrecognized internal error.");
}

TEST_F(data_manager, empty_factories_and_callbacks_fail_construction) {
    struct bad_product : fake_product {
        using fake_product::fake_product;
        void register_types(veltra_data_mgr& d) override {
            if (empty_factory)
                d.register_manager_factory(2, manager_factory());
            else
                d.add_post_create_callback(post_create_callback());
        }
        bool empty_factory = true;
    };
    for (bool empty_factory : {true, false}) {
        clean();
        auto p = std::make_shared<bad_product>(product_mgmt, std::vector<sdk_product_type>{}, &log);
        p->empty_factory = empty_factory;
        register_product(p);
        try {
            make();
            ADD_FAILURE();
        } catch (const boost::bad_function_call& e) {
            EXPECT_STREQ(e.what(), "call to empty boost::function");
        }
    }
}

}  // namespace
}  // namespace qvo::test
