#include "lib/qvo_mgmt/mobj/mobj_mgr_base.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <thread>

#include "fake_product.h"
#include "lib/qvo_logger/audit_initiator.h"
#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "log_capture.h"
#include "platform/win32/event_log.h"
#include "support/temp_dir.h"

namespace qvo::test {
namespace {

class stale_marks : public mobj_type_cache_control {
public:
    void mark_type_stale(managed_object_type t) override { marked.push_back(t); }
    std::vector<std::int32_t> marked;
};

// A device-list manager (type 2, product KBL) over a driven clock; the
// recache interval comes from "kbl:nmx" in the settings, default 15.
class object_manager_pass : public testing::Test {
protected:
    void SetUp() override {
        clear_object_type_services_for_test();
        init_error_messages();
        register_recache_interval(
            product_kbl, [](managed_object_type t, std::shared_ptr<ini_parser> s) {
                return t == 2 ? static_cast<unsigned>(s->get_int("kbl:nmx", 15)) : 0u;
            });
        set_utc_clock_for_test([this] { return now; });
        use_settings("");
    }
    void TearDown() override {
        set_utc_clock_for_test({});
        clear_object_type_services_for_test();
    }
    void use_settings(const std::string& ini) {
        write_file(dir / "intervals.ini", ini);
        settings = std::make_shared<ini_parser_impl>(
            std::make_shared<const std::string>((dir / "intervals.ini").string()));
        mgr = std::make_unique<fake_mgr>(settings, 2, product_kbl, &objects, &log);
        mgr->connect_availability([this](std::shared_ptr<hnd_identity> h, bool up) {
            availability.push_back((up ? "+" : "-") + h->uuid());
        });
    }

    temp_dir dir;
    std::int64_t now = 1000000;
    std::shared_ptr<ini_parser> settings;
    world objects;
    journal log;
    std::unique_ptr<fake_mgr> mgr;
    std::vector<std::string> availability;
    int a = 1, b = 2, c = 3;
};

TEST_F(object_manager_pass, relists_when_the_interval_has_run_out) {
    objects[2] = {{"u1", &a}};
    mgr->update_cache(false);
    EXPECT_EQ(mgr->listings, 1);
    ASSERT_TRUE(mgr->hnd("u1"));
    EXPECT_EQ(mgr->hnd("u1")->refreshes, 2);  // the initial refresh and the pass

    now += 14;
    mgr->update_cache(false);
    EXPECT_EQ(mgr->listings, 1);
    EXPECT_EQ(mgr->hnd("u1")->refreshes, 3);  // data refresh on every pass
    now += 1;
    mgr->update_cache(false);
    EXPECT_EQ(mgr->listings, 2);
}

TEST_F(object_manager_pass, an_interval_of_zero_lists_only_on_the_first_and_forced_passes) {
    use_settings("[kbl]\nnmx = 0\n");
    stale_marks* marks = new stale_marks;
    mgr->set_type_cache_control(std::shared_ptr<mobj_type_cache_control>(marks));
    objects[2] = {{"u1", &a}};
    mgr->update_cache(false);
    now += 100000;
    mgr->update_cache(false);
    EXPECT_EQ(mgr->listings, 1);
    EXPECT_TRUE(marks->marked.empty());

    mgr->update_cache(true);
    EXPECT_EQ(mgr->listings, 2);
    EXPECT_EQ(marks->marked, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(mgr->hnd("u1")->forced_refreshes, 1);
}

TEST_F(object_manager_pass, vanished_objects_lose_their_handlers_and_duplicates_are_disposed) {
    objects[2] = {{"u1", &a}, {"u2", &b}};
    mgr->update_cache(false);
    auto first = mgr->get_hnd("u1");
    objects[2] = {{"u1", &c}};
    now += 15;
    mgr->update_cache(false);
    EXPECT_EQ(mgr->get_hnd("u1"), first);                // kept
    EXPECT_EQ(mgr->disposed, (std::vector<void*>{&c}));  // the second handle of u1
    EXPECT_FALSE(mgr->get_hnd("u2"));
    objects[2] = {{"u1", &c}, {"u2", &b}};
    now += 15;
    mgr->update_cache(false);
    EXPECT_EQ(availability, (std::vector<std::string>{"+u1", "+u2", "-u2", "+u2"}));
    std::set<std::string> ids;
    mgr->get_object_ids(ids);
    EXPECT_EQ(ids, (std::set<std::string>{"u1", "u2"}));
}

TEST_F(object_manager_pass, a_rescan_relists_in_the_same_pass_without_moving_the_timer) {
    objects[2] = {{"u1", &a}, {"u2", &b}};
    mgr->update_cache(false);
    now += 10;
    mgr->hnd("u1")->wants_rescan = true;
    mgr->update_cache(false);
    EXPECT_EQ(mgr->listings, 2);
    EXPECT_EQ(mgr->hnd("u2")->rescan_questions, 1);  // asked on the first pass only
    now += 5;  // 15 after the first listing: the timer was not moved by the rescan
    mgr->update_cache(false);
    EXPECT_EQ(mgr->listings, 3);
}

TEST_F(object_manager_pass, discovery_defaults_and_failures) {
    fake_mgr silent(settings, 2, product_kbl, nullptr, &log);  // no world: default discovery
    EXPECT_FALSE(silent.refresh_hnd_list());

    objects[2] = {{"u1", &a}};
    mgr->update_cache(false);
    mgr->disposer = sdk_handle_disposer();
    try {
        mgr->refresh_hnd_list();
        ADD_FAILURE();
    } catch (const boost::bad_function_call& e) {
        EXPECT_STREQ(e.what(), "call to empty boost::function");
    }

    struct no_creator : fake_mgr {
        using fake_mgr::fake_mgr;
        std::shared_ptr<hnd_base> create_hnd_from_sdk_handle(
            const std::pair<const std::string, void*>& e) override {
            return mobj_mgr_base::create_hnd_from_sdk_handle(e);
        }
    } lazy(settings, 2, product_kbl, &objects, &log);
    EXPECT_THROW(
        {
            try {
                lazy.refresh_hnd_list();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(),
                             "This method must be implemented by classes which implement "
                             "discover_current_sdk_handles");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(object_manager_pass, disabled_updates_do_nothing) {
    log_capture capture("mobj_mgr_base");
    mgr->set_updates_enabled(false);
    EXPECT_TRUE(capture.contains("INFO", "Updates disabled for object type NMX."));
    objects[2] = {{"u1", &a}};
    mgr->update_cache(true);
    EXPECT_EQ(mgr->listings, 0);
}

TEST_F(object_manager_pass, sdk_handles_by_uuid) {
    objects[2] = {{"u1", &a}, {"u0", nullptr}};
    mgr->update_cache(false);
    void* out = nullptr;
    qvo_error err{};
    EXPECT_EQ(mgr->get_sdk_handle(&out, "u1", err), 0u);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(mgr->get_sdk_handle(&out, "nobody", err), 2u);
    EXPECT_STREQ(err.message, "Device not found.");
    EXPECT_EQ(mgr->get_sdk_handle(&out, "u0", err), 1u);
    EXPECT_STREQ(err.message, "Invalid handle.");
}

TEST_F(object_manager_pass, handler_changes_reach_the_manager_signal) {
    objects[2] = {{"u1", &a}};
    std::vector<std::string> seen;
    mgr->connect_data_changed([&](managed_object_type t, const std::string& uuid,
                                  const attribute_bitset& changed, const attribute_bitset&) {
        seen.push_back(std::to_string(t) + ":" + uuid + ":" + std::to_string(changed.count()));
    });
    mgr->update_cache(false);
    EXPECT_EQ(seen, (std::vector<std::string>{"2:u1:1"}));  // the pass changed "number"
}

TEST_F(object_manager_pass, an_interrupted_thread_ends_the_pass) {
    objects[2] = {{"u1", &a}};
    log_capture capture("mobj_mgr_base");
    std::atomic<bool> go{false};
    bool interrupted = false;
    boost::thread worker([&] {
        while (!go) std::this_thread::yield();  // not an interruption point
        try {
            mgr->update_cache(false);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    worker.interrupt();
    go = true;
    worker.join();
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(mgr->listings, 1);
    EXPECT_FALSE(mgr->hnd("u1"));  // interrupted right after discovery, before the map changed
    EXPECT_TRUE(capture.contains("DEBUG", "Thread interrupted."));
    mgr->update_cache(false);  // the next pass lists again: the first never finished
    EXPECT_EQ(mgr->listings, 2);
    EXPECT_TRUE(mgr->hnd("u1"));
}

TEST(duration_report, thresholds_and_event_log) {
    default_audit_initiator = "qvo-test";
    fake_mgr mgr(std::make_shared<ini_parser_impl>(nullptr), 2, product_kbl, nullptr, nullptr);
    log_capture capture("mobj_mgr_base");
    struct row {
        long ms;
        const char* level;
    } rows[] = {{100, nullptr}, {101, "DEBUG"}, {60000, "DEBUG"}, {60001, "WARN"}};
    for (const auto& r : rows) mgr.checkDurationExceeded(r.ms, "step " + std::to_string(r.ms));
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "step 101");
    EXPECT_EQ(lines[1].level, "DEBUG");
    EXPECT_EQ(lines[2].level, "WARN");
    auto events = qvo::win32::read_event_journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "qvo-test");
    EXPECT_EQ(events[0].id, 0x80000001u);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"mobj_mgr_base", "step 60001"}));
}

TEST(duration_report, formats_hours_minutes_seconds_and_microseconds) {
    EXPECT_EQ(mobj_mgr_base::format_duration(0), "00:00:00");
    EXPECT_EQ(mobj_mgr_base::format_duration(101000), "00:00:00.101000");
    EXPECT_EQ(mobj_mgr_base::format_duration(3723000001LL), "01:02:03.000001");
}

TEST(handle_release, a_failed_release_is_logged_and_reported) {
    default_audit_initiator = "qvo-test";
    journal j;
    auto product_api = std::make_shared<fake_api>(&j, product_kbl);
    product_api->close_result = 7;
    fake_mgr mgr(std::make_shared<ini_parser_impl>(nullptr), 2, product_kbl, nullptr, nullptr);
    log_capture capture("mobj_mgr_base");
    int h = 0;
    mgr.destroy_sdk_handle(product_api, &h);
    EXPECT_EQ(product_api->closed, (std::vector<void*>{&h}));
    EXPECT_TRUE(capture.contains("ERROR", "Failed to destroy handle (type: NMX, sdk: KBL)"));
    auto events = qvo::win32::read_event_journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, 0xC0000001u);
}

}  // namespace
}  // namespace qvo::test
