// A small test product for the data manager and the object managers: a world
// of objects per type that the fake manager discovers, fake handlers that
// count their refreshes, and a journal of what happened in which order.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/qvo_mgmt/mobj/object_type_services.h"
#include "lib/qvo_mgmt/mobj/veltra_data_mgr.h"
#include "sample_table.h"

namespace qvo::test {

// What happened, in order: "init:16", "update:2", "fini:1", ...
using journal = std::vector<std::string>;

class fake_api : public api {
public:
    explicit fake_api(journal* j, std::uint64_t product) : j_(j), product_(product) {}
    void update_starting() override { ++update_starting_calls; }
    void fini() override { j_->push_back("fini:" + std::to_string(product_)); }
    std::uint64_t close_handle(void** handle, qvo_error*) override {
        closed.push_back(*handle);
        return close_result;
    }
    int update_starting_calls = 0;
    std::vector<void*> closed;
    std::uint64_t close_result = 0;

private:
    journal* j_;
    std::uint64_t product_;
};

class fake_hnd : public hnd_base {
public:
    fake_hnd(const std::string& uuid, managed_object_type type, void* handle)
        : hnd_base(std::make_shared<const std::string>(uuid), type), handle_(handle) {}
    void update_data_cache() override { update_data_cache(false); }
    void update_data_cache(bool refresh) override {
        std::lock_guard<std::mutex> lock(update_lock);
        ++refreshes;
        if (refresh) ++forced_refreshes;
        auto next = std::make_shared<sample_bucket>();
        next->set_number(static_cast<std::uint32_t>(refreshes));
        std::shared_ptr<sample_bucket> old;
        {
            std::unique_lock<std::shared_mutex> lock2(data_lock);
            old = record_;
            record_ = next;
        }
        if (old) {
            attribute_bitset changed, removed;
            old->diff(*next, changed, removed);
            if (changed.any() || removed.any()) announce_change(changed, removed);
        }
    }
    std::shared_ptr<mobj_bucket> get_bucket() override {
        std::shared_lock<std::shared_mutex> lock(data_lock);
        return record_;
    }
    std::uint64_t modify_object(std::shared_ptr<mobj_bucket>, qvo_error& err) override {
        err.code = modify_result;
        return modify_result;
    }
    bool rescan_required() override {
        ++rescan_questions;
        return std::exchange(wants_rescan, false);
    }
    void* sdk_handle() override { return handle_; }

    int refreshes = 0;
    int forced_refreshes = 0;
    int rescan_questions = 0;
    bool wants_rescan = false;
    std::uint64_t modify_result = 0;

private:
    void* handle_;
    std::shared_ptr<sample_bucket> record_;
};

// Objects that "the product's library" currently reports, per type.
using world = std::map<std::int32_t, std::map<std::string, void*>>;

class fake_mgr : public mobj_mgr_base {
public:
    fake_mgr(std::shared_ptr<ini_parser> settings_, managed_object_type type, std::uint64_t product,
             world* w, journal* j)
        : mobj_mgr_base(std::move(settings_)), type_(type), product_(product), world_(w), j_(j) {}

    managed_object_type get_type() const override { return type_; }
    sdk_product_type get_product_type() const override { return product_; }
    void update_cache(bool refresh) override {
        j_->push_back("update:" + std::to_string(type_) + (refresh ? "!" : ""));
        mobj_mgr_base::update_cache(refresh);
    }
    sdk_handle_disposer discover_current_sdk_handles(
        std::shared_ptr<sdk_handle_map> found) override {
        ++listings;
        if (!world_) return mobj_mgr_base::discover_current_sdk_handles(found);
        for (const auto& [uuid, handle] : (*world_)[type_]) (*found)[uuid] = handle;
        return disposer;
    }
    std::shared_ptr<hnd_base> create_hnd_from_sdk_handle(
        const std::pair<const std::string, void*>& entry) override {
        return std::make_shared<fake_hnd>(entry.first, type_, entry.second);
    }
    std::shared_ptr<fake_hnd> hnd(const std::string& uuid) {
        return std::dynamic_pointer_cast<fake_hnd>(get_hnd(uuid));
    }

    int listings = 0;
    std::vector<void*> disposed;
    sdk_handle_disposer disposer = [this](void* h) { disposed.push_back(h); };

private:
    managed_object_type type_;
    std::uint64_t product_;
    world* world_;
    journal* j_;
};

// A product that serves `types` (each gets a fake manager) with the given
// update prerequisites (type, before_type).
class fake_product : public sdk_product {
public:
    fake_product(std::uint64_t type, std::vector<sdk_product_type> deps, journal* j,
                 world* w = nullptr)
        : sdk_product(std::make_shared<fake_api>(j, type)),
          type_(type),
          deps_(std::move(deps)),
          j_(j),
          w_(w) {}

    sdk_product_type get_type() const override { return type_; }
    std::shared_ptr<std::vector<sdk_product_type>> get_dependencies() const override {
        return std::make_shared<std::vector<sdk_product_type>>(deps_);
    }
    bool initialize(veltra_data_mgr&) override {
        j_->push_back("init:" + std::to_string(type_));
        return init_result;
    }
    void register_types(veltra_data_mgr& dm) override {
        for (auto t : types) {
            auto* w = w_;
            auto* j = j_;
            auto product = type_;
            dm.register_manager_factory(t, [t, w, j, product](const veltra_data_mgr& d) {
                return std::make_shared<fake_mgr>(d.get_update_intervals(), t, product, w, j);
            });
        }
        for (auto [t, before] : prerequisites) dm.add_update_prerequisite(t, before);
    }
    void register_commands(veltra_data_mgr&, std::shared_ptr<command_mgr> c) override {
        j_->push_back("commands:" + std::to_string(type_));
        commands = c;
    }
    fake_api& the_api() { return static_cast<fake_api&>(*api_); }

    std::vector<std::int32_t> types;
    std::vector<std::pair<std::int32_t, std::int32_t>> prerequisites;
    bool init_result = true;
    std::shared_ptr<command_mgr> commands;

private:
    std::uint64_t type_;
    std::vector<sdk_product_type> deps_;
    journal* j_;
    world* w_;
};

}  // namespace qvo::test
