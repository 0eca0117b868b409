#include "lib/qvo_mgmt/mobj/compound_hnd.h"

#include <gtest/gtest.h>

#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "sample_table.h"

namespace qvo::test {
namespace {

// A product's view of one object: a record the test sets, announced on refresh.
class product_view : public hnd_base {
public:
    product_view() : hnd_base(std::make_shared<const std::string>("obj"), 2) {}
    void update_data_cache() override { update_data_cache(false); }
    void update_data_cache(bool) override {
        attribute_bitset changed, removed;
        if (record) record->diff(*next, changed, removed);
        record = next;
        if (changed.any() || removed.any()) announce_change(changed, removed);
    }
    std::shared_ptr<mobj_bucket> get_bucket() override { return record; }
    std::uint64_t modify_object(std::shared_ptr<mobj_bucket>, qvo_error& err) override {
        err.code = answer;
        return answer;
    }
    bool rescan_required() override {
        ++asked;
        return rescan;
    }
    void* sdk_handle() override { return nullptr; }

    std::shared_ptr<sample_bucket> record, next = std::make_shared<sample_bucket>();
    std::uint64_t answer = 0;
    bool rescan = false;
    int asked = 0;
};

class merged_object : public compound_hnd {
public:
    merged_object() : compound_hnd(std::make_shared<const std::string>("obj"), 2) {}
    void rebuild_merged_data() override {
        auto merged = std::make_shared<sample_bucket>();
        for (auto& [key, sub] : sub_hnds) {
            if (auto b = std::dynamic_pointer_cast<sample_bucket>(sub->get_bucket()))
                merged->merge_missing(b);
        }
        std::unique_lock<std::shared_mutex> lock(data_lock);
        merged_ = merged;
    }
    std::shared_ptr<mobj_bucket> get_bucket() override {
        std::shared_lock<std::shared_mutex> lock(data_lock);
        return merged_;
    }

private:
    std::shared_ptr<sample_bucket> merged_;
};

class compound_handler : public testing::Test {
protected:
    void SetUp() override {
        clear_attribute_table_providers_for_test();
        register_attribute_table_provider(std::make_shared<sample_provider>());
        init_error_messages();
        merged.add_sub_hnd(product_kbl, device);
        merged.add_sub_hnd(product_kbl_os, storage);
        merged.connect_data_changed([this](managed_object_type, const std::string&,
                                           const attribute_bitset& changed,
                                           const attribute_bitset& removed) {
            // A sub-handler's pure removal is forwarded at once with both sets
            // empty; only announcements that name attributes matter here.
            if (changed.any() || removed.any()) announced.push_back({changed.ids(), removed.ids()});
        });
        device->next->set_text("from device");
        storage->next->set_text("from storage");
        storage->next->set_number(7);
        merged.update_data_cache();
        merged.rebuild_merged_data();  // as the compound manager does after each pass
        announced.clear();
    }
    void TearDown() override { clear_attribute_table_providers_for_test(); }

    std::shared_ptr<product_view> device = std::make_shared<product_view>();
    std::shared_ptr<product_view> storage = std::make_shared<product_view>();
    merged_object merged;
    std::vector<std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>>> announced;
};

TEST_F(compound_handler, lowest_product_wins_and_later_ones_fill_gaps) {
    auto record = merged.get_bucket();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record->get_string(401), "from device");
    EXPECT_EQ(record->get_u32(402), 7u);
    EXPECT_FALSE(merged.add_sub_hnd(product_kbl, std::make_shared<product_view>()));
    EXPECT_EQ(merged.get_sub_hnd(product_kbl), device);
    EXPECT_EQ(*merged.get_sub_hnd_keys(),
              (std::list<sdk_product_type>{product_kbl, product_kbl_os}));
}

TEST_F(compound_handler, a_removal_another_product_still_supplies_is_not_announced) {
    device->next = std::make_shared<sample_bucket>(*device->next);
    device->next->clear_attribute(401);
    merged.update_data_cache();
    ASSERT_EQ(announced.size(), 0u);  // nothing changed or removed yet is announced
    merged.announce_pending_removals();
    EXPECT_TRUE(announced.empty());  // storage still has 401
    EXPECT_EQ(*merged.get_bucket()->get_string(401), "from storage");
}

TEST_F(compound_handler, a_removal_no_product_supplies_is_announced_once) {
    storage->next = std::make_shared<sample_bucket>(*storage->next);
    storage->next->clear_attribute(402);
    merged.update_data_cache();
    merged.announce_pending_removals();
    merged.announce_pending_removals();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_TRUE(announced[0].first.empty());
    EXPECT_EQ(announced[0].second, (std::vector<std::uint16_t>{402}));
}

TEST_F(compound_handler, changes_are_forwarded_at_once) {
    device->next = std::make_shared<sample_bucket>(*device->next);
    device->next->set_real(2.5f);
    merged.update_data_cache();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].first, (std::vector<std::uint16_t>{403}));
    EXPECT_EQ(merged.get_bucket()->get_float(403), 2.5f);
}

TEST_F(compound_handler, modify_object_combines_the_products_answers) {
    struct row {
        std::uint64_t device, storage, expected;
    } rows[] = {{18, 0, 0}, {18, 5, 5}, {18, 18, 18}, {7, 9, 9}, {0, 0, 0}};
    for (const auto& r : rows) {
        device->answer = r.device;
        storage->answer = r.storage;
        qvo_error err{};
        EXPECT_EQ(merged.modify_object(std::make_shared<sample_bucket>(), err), r.expected)
            << r.device << "," << r.storage;
    }
    merged_object empty;
    qvo_error err{};
    err.code = 42;
    EXPECT_EQ(empty.modify_object(nullptr, err), 18u);
    EXPECT_EQ(err.code, 42u);  // left as it was
}

TEST_F(compound_handler, every_product_is_asked_about_a_rescan) {
    device->rescan = true;
    EXPECT_TRUE(merged.rescan_required());
    EXPECT_EQ(device->asked, 1);
    EXPECT_EQ(storage->asked, 1);
    device->rescan = false;
    EXPECT_FALSE(merged.rescan_required());
}

TEST(handler_base, modify_object_is_not_implemented_by_default) {
    init_error_messages();
    struct plain : product_view {
        std::uint64_t modify_object(std::shared_ptr<mobj_bucket> c, qvo_error& err) override {
            return hnd_base::modify_object(c, err);
        }
    } h;
    qvo_error err{};
    EXPECT_EQ(h.modify_object(nullptr, err), 18u);
    EXPECT_STREQ(err.message, "This capability is not currently implemented.");
}

}  // namespace
}  // namespace qvo::test
