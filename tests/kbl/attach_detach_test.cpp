// The attach and detach operations against the in-memory driver: their
// checks, the attach flags, the driver's refusals, the busy retries of a
// detach and the removal of the card's disk from the system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device_fixture.h"
#include "kbl/kbl.h"
#include "kbl/nmx_detach_handle.h"
#include "kbl/os_disk_removal.h"
#include "platform/places/places.h"

namespace kbl {
namespace {

constexpr std::uint32_t win32_busy = 170, win32_enoent = 1168, win32_eagain = 121;

class operations : public test::typical_device {
protected:
    void SetUp() override {
        test::typical_device::SetUp();
        card().answer(21, test::state_record(2));  // detached
        card().answer(41, test::record_builder(8).at<std::uint32_t>(4, 1));
        card().handlers[149] = [this](std::uint8_t* r, std::uint32_t) {
            attach_flags = get<std::uint32_t>(r, 0);
            return attach_answer;
        };
        fresh();
    }
    void TearDown() override {
        kbl_destroy(&op, nullptr);
        unsetenv("QVO_DEVICE_TREE_FIXTURE");
        test::typical_device::TearDown();
    }
    // Starts `op` and collects its result.
    std::uint64_t run(qvo_error* e = nullptr) {
        EXPECT_EQ(kbl_op_start(op, nullptr), 0u);
        return kbl_op_wait_for_result(op, e);
    }
    kbl_handle* attach() {
        EXPECT_EQ(kbl_nmx_attach_create(h, &op, nullptr), 0u);
        return op;
    }
    kbl_handle* detach() {
        EXPECT_EQ(kbl_nmx_detach_create(h, &op, nullptr), 0u);
        dynamic_cast<nmx_detach_handle*>(op)->set_retry_pause_for_test(
            std::chrono::milliseconds(1));
        return op;
    }
    kbl_handle* op = nullptr;
    std::uint32_t attach_flags = 0xFFFFFFFF;
    std::uint32_t attach_answer = 0;
};

TEST_F(operations, attach_flags_follow_the_properties) {
    const struct {
        int auto_online, keep_146, read_only;
        std::uint64_t scan_mode;
        std::uint32_t flags;
    } cases[] = {
        {1, 1, 0, 0, 0x01}, {1, 1, 0, 2, 0x05}, {1, 1, 0, 1, 0x09},
        {0, 1, 0, 1, 0x08}, {1, 0, 0, 0, 0x21}, {1, 1, 1, 0, 0x41},
    };
    for (const auto& c : cases) {
        kbl_destroy(&op, nullptr);
        attach();
        ASSERT_EQ(kbl_nmx_attach_set_auto_online_all_vsu(op, c.auto_online, nullptr), 0u);
        ASSERT_EQ(op->set_u8(146, c.keep_146, nullptr), 0u);
        ASSERT_EQ(op->set_u8(147, c.read_only, nullptr), 0u);
        ASSERT_EQ(kbl_nmx_attach_set_scan_mode(op, c.scan_mode, nullptr), 0u);
        EXPECT_EQ(run(), 0u);
        EXPECT_EQ(attach_flags, c.flags);
    }
}

TEST_F(operations, attach_refuses_by_state_before_any_request) {
    const struct {
        test::record_builder state;
        std::uint64_t code;
    } cases[] = {
        {test::state_record(6), 26}, {test::state_record(10), 8}, {test::state_record(2, true), 8}};
    for (const auto& c : cases) {
        card().answer(21, c.state);
        kbl_destroy(&op, nullptr);
        attach();
        EXPECT_EQ(run(), c.code);
    }
    EXPECT_EQ(card().asked[149], 0);
}

TEST_F(operations, attach_reports_the_drivers_refusals) {
    const struct {
        std::uint32_t win32;
        std::uint64_t code;
    } cases[] = {{win32_enoent, 47}, {win32_eagain, 48}, {win32_busy, 32}, {0x4000 + 18, 11}};
    for (const auto& c : cases) {
        attach_answer = c.win32;
        kbl_destroy(&op, nullptr);
        attach();
        qvo_error e{};
        EXPECT_EQ(run(&e), c.code);
        EXPECT_EQ(e.code, c.code);
    }
}

TEST_F(operations, attach_needs_a_persistent_leb_map_unless_the_question_fails) {
    card().answer(41, test::record_builder(8).at<std::uint32_t>(4, 0));
    attach();
    qvo_error e{};
    EXPECT_EQ(run(&e), 31u);
    EXPECT_STREQ(e.message, "Device does not have a persistent LEB map.");
    EXPECT_EQ(card().asked[149], 0);

    card().fail(41, 31);
    kbl_destroy(&op, nullptr);
    attach();
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(card().asked[149], 1);
}

TEST_F(operations, property_checks) {
    attach();
    qvo_error e{};
    EXPECT_EQ(op->set_u8(148, 1, &e), 5u);  // scan_mode is not a flag
    EXPECT_EQ(kbl_nmx_detach_set_force(op, 1, &e), 20u);
    EXPECT_EQ(kbl_nmx_attach_scan_mode(op, &e), 0u);
    EXPECT_EQ(e.code, 0u);
    kbl_fini();
    ASSERT_EQ(kbl_init(0, nullptr), 0u);
    kbl_destroy(&op, nullptr);
    attach();
    EXPECT_EQ(kbl_nmx_attach_set_auto_online_all_vsu(op, 0, &e), 17u);
    EXPECT_STREQ(e.message, "auto_online_all_vsu is not available.");

    kbl_destroy(&op, nullptr);
    detach();
    EXPECT_EQ(op->set_u8(151, 1, &e), 19u);
    EXPECT_STREQ(e.message,
                 "The immediate detach feature is not supported by the hardware, no changes were "
                 "made to the hardware.");
}

class detaching : public operations {
protected:
    void SetUp() override {
        operations::SetUp();
        card().answer(21, test::state_record(6));  // attached
        card().handlers[151] = [this](std::uint8_t* r, std::uint32_t) {
            ++readiness_asked;
            if (readiness_busy > 0) {
                --readiness_busy;
                return win32_busy;
            }
            put<std::uint32_t>(r, 0, ready);
            return 0u;
        };
        card().handlers[150] = [this](std::uint8_t*, std::uint32_t) {
            ++detach_asked;
            if (detach_busy > 0) {
                --detach_busy;
                return win32_busy;
            }
            return 0u;
        };
        card().answer(27, test::card_info_record().text(552, std::string(16, '\x11')));
        tree({{child_id, false}});
    }
    // A device tree whose one card interface has these children.
    void tree(const std::vector<std::pair<std::string, bool>>& children, bool reboot = false) {
        const auto file = std::filesystem::path(qvo::platform::state_dir()) / "tree.json";
        std::ofstream out(file);
        out << R"({"reboot": )" << (reboot ? "true" : "false")
            << R"(, "interfaces": [{"id": "ROOT\\NIMBREL\\0000", "children": [)";
        for (std::size_t i = 0; i < children.size(); ++i) {
            out << (i ? "," : "") << R"({"id": ")";
            for (char c : children[i].first) out << (c == '\\' ? "\\\\" : std::string(1, c));
            out << R"(", "held": )" << (children[i].second ? "true" : "false") << "}";
        }
        out << "]}]}";
        setenv("QVO_DEVICE_TREE_FIXTURE", file.c_str(), 1);
    }
    std::string child_id = "SCSI\\DISK&VEN_VELTRA\\11111111-1111-1111-1111-111111111111";
    int readiness_busy = 0, detach_busy = 0, readiness_asked = 0, detach_asked = 0;
    std::uint32_t ready = 1;
};

TEST_F(detaching, a_ready_device_detaches) {
    detach();
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(detach_asked, 1);
}

TEST_F(detaching, an_already_detached_device_is_26) {
    card().answer(21, test::state_record(1));
    detach();
    EXPECT_EQ(run(), 26u);
    EXPECT_EQ(readiness_asked, 0);
}

TEST_F(detaching, busy_retries_are_one_budget_over_readiness_and_the_request) {
    readiness_busy = 4;
    detach_busy = 5;
    detach();
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(detach_asked, 6);

    readiness_busy = 10;
    detach_busy = 1;
    detach_asked = 0;
    kbl_destroy(&op, nullptr);
    detach();
    EXPECT_EQ(run(), 32u);  // the readiness wait spent the budget
    EXPECT_EQ(detach_asked, 1);
}

TEST_F(detaching, a_device_that_never_gets_ready_is_busy_and_is_not_detached) {
    ready = 0;
    detach();
    qvo_error e{};
    EXPECT_EQ(run(&e), 32u);
    EXPECT_STREQ(e.message, "The device is busy.");
    EXPECT_EQ(readiness_asked, 11);
    EXPECT_EQ(detach_asked, 0);
}

TEST_F(detaching, a_disk_the_system_cannot_remove_fails_the_detach_unless_forced) {
    const struct {
        std::vector<std::pair<std::string, bool>> children;
        bool reboot;
        std::uint64_t code;
    } cases[] = {
        {{{child_id, false}}, false, 0},
        {{{child_id, true}}, false, 32},  // a client holds it
        {{{child_id, false}}, true, 32},  // a restart would be needed
        {{{"SCSI\\DISK\\22222222-1111-1111-1111-111111111111", false}},
         false,
         32},                                                            // no disk of this card
        {{{"11111111-1111-1111-1111-111111111111", false}}, false, 32},  // not after a backslash
    };
    for (const auto& c : cases) {
        tree(c.children, c.reboot);
        for (int force : {0, 1}) {
            detach_asked = 0;
            kbl_destroy(&op, nullptr);
            detach();
            ASSERT_EQ(kbl_nmx_detach_set_force(op, force, nullptr), 0u);
            EXPECT_EQ(run(), force ? 0 : c.code) << c.children[0].first << " force " << force;
            EXPECT_EQ(detach_asked, force || c.code == 0 ? 1 : 0);
        }
    }
}

TEST(disk_identity, guid_text_and_instance_ids) {
    const std::uint8_t bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const std::string text = guid_text(bytes);
    EXPECT_EQ(text, "12345678-9abc-def0-0123-456789abcdef");
    EXPECT_TRUE(instance_id_names("SCSI\\DISK\\12345678-9ABC-DEF0-0123-456789ABCDEF", text));
    EXPECT_FALSE(
        instance_id_names("\\" + text, text));  // the backslash must not be the first character
    EXPECT_FALSE(instance_id_names("SCSI\\DISK" + text, text));
}

}  // namespace
}  // namespace kbl
