// The ioctl-lock object against a driver that keeps one lock per card.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "device_fixture.h"
#include "kbl/kbl.h"
#include "kbl/record.h"

namespace kbl {
namespace {

// The driver's lock: a count and an owner, refusing as the driver does.
struct driver_lock {
    bool held = false;
    std::int32_t owner = -1;
};

void serve_lock(test::fake_card& card, std::shared_ptr<driver_lock> lock) {
    card.handlers[51] = [lock](std::uint8_t* r, std::uint32_t) -> std::uint32_t {
        const std::int32_t op = get<std::int32_t>(r, 0);
        std::uint32_t win32 = 0;
        if (op == 0) {
            if (lock->held)
                lock->held = false, lock->owner = -1;
            else
                win32 = 87;  // EINVAL
        } else if (op == 1) {
            if (!lock->held)
                lock->held = true, lock->owner = get<std::int32_t>(r, 4);
            else
                win32 = 170;  // EBUSY
        } else if (op == 2) {
            if (lock->held) win32 = 170;
        } else {
            lock->held = false, lock->owner = -1;
        }
        put<std::int32_t>(r, 4, lock->owner);
        return win32;
    };
}

class ioctl_lock : public test::typical_device {
protected:
    void SetUp() override {
        test::typical_device::SetUp();
        serve_lock(card(), state);
        ASSERT_EQ(kbl_nmx_ioctl_lock_create_by_name("\\\\.\\zdv0", &lock, nullptr), 0u);
    }
    void TearDown() override {
        kbl_destroy(&lock, nullptr);
        test::typical_device::TearDown();
    }
    std::shared_ptr<driver_lock> state = std::make_shared<driver_lock>();
    kbl_handle* lock = nullptr;
};

TEST_F(ioctl_lock, query_reports_the_holder) {
    bool held = true;
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_ioctl_lock_query(lock, &held, &e), 0u);
    EXPECT_FALSE(held);
    EXPECT_EQ(kbl_nmx_ioctl_lock_owner_pid(lock, &e), 0u);
    *state = {true, 1234};
    EXPECT_EQ(kbl_nmx_ioctl_lock_query(lock, &held, &e), 0u);
    EXPECT_TRUE(held);
    EXPECT_EQ(kbl_nmx_ioctl_lock_owner_pid(lock, &e), 1234u);
    EXPECT_EQ(driver.open_handles(), 0);  // never left open
}

TEST_F(ioctl_lock, acquire_and_release_by_the_owner) {
    bool taken = false;
    EXPECT_EQ(kbl_nmx_ioctl_lock_acquire(lock, &taken, nullptr), 0u);
    EXPECT_TRUE(taken);
    EXPECT_EQ(state->owner, getpid());
    EXPECT_EQ(kbl_nmx_ioctl_lock_owner_pid(lock, nullptr), static_cast<std::uint32_t>(getpid()));
    // A second acquire finds it held: not an error, just not taken.
    EXPECT_EQ(kbl_nmx_ioctl_lock_acquire(lock, &taken, nullptr), 0u);
    EXPECT_FALSE(taken);
    EXPECT_EQ(kbl_nmx_ioctl_lock_release(lock, nullptr), 0u);
    EXPECT_FALSE(state->held);
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_ioctl_lock_release(lock, &e), 26u);
    EXPECT_STREQ(e.message, "The device is already in the requested state.");
}

TEST_F(ioctl_lock, another_live_processs_lock_is_neither_released_nor_cleared) {
    *state = {true, 1};  // init lives as long as the machine
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_ioctl_lock_release(lock, &e), 32u);
    EXPECT_EQ(kbl_nmx_ioctl_lock_clear_lock(lock, &e), 32u);
    EXPECT_TRUE(state->held);
    EXPECT_EQ(state->owner, 1);
}

TEST_F(ioctl_lock, a_lock_whose_owner_ended_is_cleared) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    *state = {true, child};
    EXPECT_EQ(kbl_nmx_ioctl_lock_clear_lock(lock, nullptr), 0u);
    EXPECT_FALSE(state->held);
    EXPECT_EQ(kbl_nmx_ioctl_lock_clear_lock(lock, nullptr), 0u);  // a free lock clears too
}

TEST_F(ioctl_lock, a_refused_request_is_an_internal_failure_naming_the_device) {
    card().fail(51, 31);  // a general failure
    bool held = true;
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_ioctl_lock_query(lock, &held, &e), 11u);
    EXPECT_FALSE(held);
    EXPECT_STREQ(e.message, "Internal failure. \\\\.\\zdv0");
}

TEST_F(ioctl_lock, owner_pid_is_restricted) {
    kbl_fini();
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    kbl_destroy(&lock, nullptr);
    ASSERT_EQ(kbl_nmx_ioctl_lock_create_by_name("\\\\.\\zdv0", &lock, nullptr), 0u);
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_ioctl_lock_owner_pid(lock, &e), 0u);
    EXPECT_EQ(e.code, 17u);
    EXPECT_STREQ(e.message, "owner_pid is not available.");
}

TEST(ioctl_lock_objects, bad_names_and_handles) {
    test::fake_driver driver;
    test::typical_card(driver.add_card(0));
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    kbl_handle* lock = nullptr;
    ASSERT_EQ(kbl_nmx_ioctl_lock_create_by_name("\\\\.\\zdv7", &lock, nullptr),
              0u);  // no such card
    bool flag = true;
    qvo_error e{};
    EXPECT_EQ(kbl_nmx_ioctl_lock_query(lock, &flag, &e), 2u);
    EXPECT_FALSE(flag);
    EXPECT_EQ(kbl_nmx_ioctl_lock_acquire(lock, &flag, &e), 2u);
    EXPECT_EQ(kbl_nmx_ioctl_lock_release(lock, &e), 2u);
    EXPECT_EQ(kbl_nmx_ioctl_lock_clear_lock(lock, &e), 2u);
    kbl_destroy(&lock, nullptr);

    flag = true;
    EXPECT_EQ(kbl_nmx_ioctl_lock_acquire(nullptr, &flag, &e), 1u);
    EXPECT_TRUE(flag);  // untouched
    kbl_handle* host = nullptr;
    ASSERT_EQ(kbl_host_create(&host, nullptr), 0u);
    EXPECT_EQ(kbl_nmx_ioctl_lock_release(host, &e), 1u);
    kbl_destroy(&host, nullptr);
    kbl_fini();
}

}  // namespace
}  // namespace kbl
