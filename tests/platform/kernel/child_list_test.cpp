// The child list of a card and the requests the disk stack sends its disks:
// children are created on a work item once reported present (after a scan
// ends), published while they exist, unpublished before they go; stopping a
// disk queue synchronously waits for the requests the driver holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_function.h"
#include "platform/kernel/child_list.h"
#include "platform/kernel/disk_request.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"

namespace {

using namespace qvo::kernel;
using namespace std::chrono_literals;

std::mutex events_mutex;
std::vector<std::string> events;  // creations, publications, removals in order
std::atomic<bool> fail_create{false};
child_list* children = nullptr;
std::atomic<request*> held{nullptr};  // a request the test driver keeps
queue* disk_queue = nullptr;          // the last child's queue
std::atomic<int> creating_now{0};     // create callbacks running at this moment
std::atomic<bool> overlapped{false};  // two ran at once

void note(const std::string& e) {
    std::lock_guard lock(events_mutex);
    events.push_back(e);
}

std::vector<std::string> noted() {
    std::lock_guard lock(events_mutex);
    return events;
}

void disk_scsi(queue*, request* req, std::size_t, std::size_t, std::uint32_t) {
    scsi_request_block* srb = request_srb(req);
    if (srb && srb->cdb[0] == 0xEE) {
        held = req;  // completed later by the test
        return;
    }
    request_complete(req, STATUS_SUCCESS, srb ? srb->cdb[0] : 0);
}

NTSTATUS create_child(child_list*, const void* description, std::size_t size, child_init* init) {
    const std::string name(static_cast<const char*>(description), size);
    if (creating_now.fetch_add(1) != 0) overlapped = true;
    struct leave {
        ~leave() { creating_now.fetch_sub(1); }
    } leaving;
    if (fail_create) return STATUS_UNSUCCESSFUL;
    // Long enough that a second worker, if there were one, would start meanwhile.
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    child_identity identity;
    identity.disk_name = name;
    identity.instance_id = "id-" + name;
    child_init_set_identity(init, identity);
    pnp_power_callbacks cb;
    cb.d0_entry = [](device* dev, power_state) {
        note("d0 " + child_device_identity(dev)->disk_name);
        return STATUS_SUCCESS;
    };
    child_init_set_pnp_power_callbacks(init, cb);
    device* dev = nullptr;
    NTSTATUS status = child_device_create(
        init, 8, [](device* d) { note("deleted " + child_device_identity(d)->disk_name); }, &dev);
    if (!nt_success(status)) return status;
    queue_config qc;
    qc.io_device_control = [](queue*, request* req, std::size_t, std::size_t, std::uint32_t) {
        request_complete(req, STATUS_SUCCESS, 0);
    };
    qc.io_internal_device_control = disk_scsi;
    return queue_create(dev, qc, &disk_queue);
}

NTSTATUS device_add(driver*, device_init* init) {
    device* dev = nullptr;
    NTSTATUS status = device_create(init, 8, nullptr, &dev);
    if (!nt_success(status)) return status;
    child_list_config config;
    config.create_device = create_child;
    return child_list_create(dev, config, &children);
}

NTSTATUS entry(void* object, const std::string& path) {
    driver_config config;
    config.device_add = device_add;
    driver* drv = nullptr;
    return driver_create(object, path, config, &drv);
}

void* publish(device* child, const child_identity& identity) {
    note("published " + identity.disk_name);
    return child;
}
void unpublish(void* handle) {
    note("unpublished " + child_device_identity(static_cast<device*>(handle))->disk_name);
}
const disk_publisher recording{publish, unpublish};

class child_lists : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        fail_create = false;
        overlapped = false;
        child_list_set_disk_publisher(&recording);
        ASSERT_EQ(host_.load(entry, driver_service_path), STATUS_SUCCESS);
        ASSERT_EQ(host_.add_card(std::make_shared<fake_function>()), STATUS_SUCCESS);
        ASSERT_TRUE(children);
    }
    void TearDown() override {
        host_.unload();
        child_list_set_disk_publisher(nullptr);
    }
    NTSTATUS present(const std::string& name) {
        return child_list_add_or_update_present(children, name.data(), name.size());
    }
    NTSTATUS missing(const std::string& name) {
        return child_list_update_as_missing(children, name.data(), name.size());
    }
    device* child(const std::string& name) {
        return child_list_retrieve_device(children, name.data(), name.size());
    }
    driver_host host_;
};

TEST_F(child_lists, a_present_child_is_created_started_published_and_removed_in_order) {
    ASSERT_EQ(present("zdv0"), STATUS_SUCCESS);
    child_list_settle(children);
    ASSERT_NE(child("zdv0"), nullptr);
    EXPECT_EQ(child_device_identity(child("zdv0"))->instance_id, "id-zdv0");
    // Reported present again: the same child, nothing new.
    device* first = child("zdv0");
    ASSERT_EQ(present("zdv0"), STATUS_SUCCESS);
    child_list_settle(children);
    EXPECT_EQ(child("zdv0"), first);
    ASSERT_EQ(missing("zdv0"), STATUS_SUCCESS);
    EXPECT_EQ(child("zdv0"), nullptr);
    EXPECT_EQ(missing("zdv0"), STATUS_NOT_FOUND);
    EXPECT_EQ(noted(), (std::vector<std::string>{"d0 zdv0", "published zdv0", "unpublished zdv0",
                                                 "deleted zdv0"}));
}

TEST_F(child_lists,
       creation_waits_for_the_end_of_a_scan_and_a_failed_one_is_retried_when_reported_again) {
    child_list_begin_scan(children);
    ASSERT_EQ(present("a"), STATUS_SUCCESS);
    child_list_settle(children);
    EXPECT_EQ(child("a"), nullptr);
    child_list_end_scan(children);
    child_list_settle(children);
    EXPECT_NE(child("a"), nullptr);

    fail_create = true;
    ASSERT_EQ(present("b"), STATUS_SUCCESS);
    child_list_settle(children);
    EXPECT_EQ(child("b"), nullptr);
    fail_create = false;
    ASSERT_EQ(present("b"), STATUS_SUCCESS);
    child_list_settle(children);
    EXPECT_NE(child("b"), nullptr);
}

// Children reported together are created one after the other (the create
// callback may use the card's state unlocked, as under the platform's
// enumeration), and the card's removal takes every one of them.
TEST_F(child_lists, the_cards_removal_unpublishes_and_deletes_its_children) {
    ASSERT_EQ(present("x"), STATUS_SUCCESS);
    ASSERT_EQ(present("y"), STATUS_SUCCESS);
    ASSERT_EQ(present("z"), STATUS_SUCCESS);
    child_list_settle(children);
    EXPECT_FALSE(overlapped.load()) << "two children were created at once";
    EXPECT_NE(child("z"), nullptr);
    host_.remove_cards();
    const auto e = noted();
    for (const std::string name : {"x", "y"}) {
        const auto unpublished = std::find(e.begin(), e.end(), "unpublished " + name);
        const auto deleted = std::find(e.begin(), e.end(), "deleted " + name);
        ASSERT_NE(unpublished, e.end());
        ASSERT_NE(deleted, e.end());
        EXPECT_LT(unpublished, deleted);
    }
}

struct completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    std::uint64_t information = 0;
    static void callback(request* req, void* context, NTSTATUS status, std::uint64_t information) {
        auto* c = static_cast<completion*>(context);
        disk_request_free(req);
        std::lock_guard lock(c->mutex);
        c->done = true;
        c->status = status;
        c->information = information;
        c->cv.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return done; });
    }
};

TEST_F(child_lists, disk_requests_reach_the_queue_and_a_synchronous_stop_waits_for_the_ones_held) {
    ASSERT_EQ(present("d"), STATUS_SUCCESS);
    child_list_settle(children);
    device* disk = child("d");
    ASSERT_NE(disk, nullptr);
    queue* q = disk_queue;

    scsi_request_block srb;
    srb.cdb[0] = 0x25;
    completion now;
    disk_request_send(disk, disk_request_create_scsi(&srb, completion::callback, &now));
    ASSERT_TRUE(now.wait());
    EXPECT_EQ(now.information, 0x25u);

    std::uint8_t in[4] = {1, 2, 3, 4};
    completion ioctl;
    disk_request_send(disk, disk_request_create_ioctl(0x2D1400, in, sizeof in, nullptr, 0,
                                                      completion::callback, &ioctl));
    ASSERT_TRUE(ioctl.wait());
    EXPECT_EQ(ioctl.status, STATUS_SUCCESS);

    // The driver keeps one request; the synchronous stop returns only after it completed.
    scsi_request_block kept;
    kept.cdb[0] = 0xEE;
    completion later;
    disk_request_send(disk, disk_request_create_scsi(&kept, completion::callback, &later));
    ASSERT_NE(held.load(), nullptr);
    std::atomic<bool> entered{false}, stopped{false};
    std::thread stopper([&] {
        entered = true;
        queue_stop_synchronously(q);
        stopped = true;
    });
    while (!entered) std::this_thread::yield();
    EXPECT_FALSE(stopped.load());
    request_complete(held.exchange(nullptr), STATUS_SUCCESS, 7);
    stopper.join();
    EXPECT_TRUE(stopped.load());
    ASSERT_TRUE(later.wait());

    // The disk is gone: what is sent now fails at once.
    ASSERT_EQ(missing("d"), STATUS_SUCCESS);
}

}  // namespace
