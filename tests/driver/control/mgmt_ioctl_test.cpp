#include "driver/control/mgmt_ioctl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/control/mgmt_fw_family.h"
#include "driver/port/kqvo_param.h"
#include "mgmt_fixture.h"
#include "record_bytes.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver::test {
namespace {

// --- the ioctl lock ------------------------------------------------------

using mgmt_lock_request = mgmt_card;

int lock_op(mgmt_card& t, std::int32_t operation, std::int32_t pid, std::int32_t* owner) {
    std::uint8_t record[8];
    mgmt_put(record, 0, operation);
    mgmt_put(record, 4, pid);
    int rc = t.call(mgmt_lock, record);
    *owner = i32_at(record, 4);
    return rc;
}

TEST_F(mgmt_lock_request, one_owner_at_a_time_and_release_only_of_a_held_lock) {
    std::int32_t owner = 0;
    EXPECT_EQ(lock_op(*this, mgmt_lock_query, 0, &owner), 0);
    EXPECT_EQ(owner, -1);
    EXPECT_EQ(lock_op(*this, mgmt_lock_acquire, 100, &owner), 0);
    EXPECT_EQ(owner, 100);
    EXPECT_EQ(lock_op(*this, mgmt_lock_acquire, 200, &owner), -16);
    EXPECT_EQ(owner, 100);
    EXPECT_EQ(nd()->ioctl_lock_count.load(), 1);
    EXPECT_EQ(lock_op(*this, mgmt_lock_query, 0, &owner), -16);
    EXPECT_EQ(lock_op(*this, mgmt_lock_release, 100, &owner), 0);
    EXPECT_EQ(owner, -1);
    EXPECT_EQ(lock_op(*this, mgmt_lock_release, 100, &owner), -22);
    EXPECT_EQ(nd()->ioctl_lock_count.load(), 0);
    EXPECT_EQ(lock_op(*this, mgmt_lock_query, 0, &owner), 0);
}

TEST_F(mgmt_lock_request, clear_frees_a_held_lock_and_unknown_operations_change_nothing) {
    std::int32_t owner = 0;
    ASSERT_EQ(lock_op(*this, mgmt_lock_acquire, 7, &owner), 0);
    for (std::int32_t operation : {4, -1, 0x10001}) {
        std::uint8_t record[8] = {};
        mgmt_put(record, 0, operation);
        mgmt_put(record, 4, 55);
        EXPECT_EQ(call(mgmt_lock, record), -22) << operation;
        EXPECT_EQ(i32_at(record, 4), 55) << "the record is not written back";
    }
    EXPECT_EQ(nd()->ioctl_lock_owner.load(), 7);
    EXPECT_EQ(lock_op(*this, mgmt_lock_clear, 0, &owner), 0);
    EXPECT_EQ(owner, -1);
    EXPECT_EQ(nd()->ioctl_lock_count.load(), 0);
    EXPECT_EQ(lock_op(*this, mgmt_lock_acquire, 8, &owner), 0);
    EXPECT_EQ(owner, 8);
}

TEST_F(mgmt_lock_request, a_held_lock_puts_the_card_in_lock_mode_until_released) {
    pd()->minimal_mode_flags = 0;
    std::uint8_t buffer[64] = {};
    const std::uint32_t outside = veltra_ioc(ioc_read, 12, 251);  // no table holds it
    ASSERT_EQ(control_request_find(outside), nullptr);
    auto address = reinterpret_cast<std::uintptr_t>(buffer);
    EXPECT_EQ(control_ioctl(&control, outside, address), -25);
    std::int32_t owner = 0;
    ASSERT_EQ(lock_op(*this, mgmt_lock_acquire, 100, &owner), 0);
    EXPECT_EQ(control_ioctl(&control, outside, address), -22);
    EXPECT_TRUE(logged("zdv0: IOCTL 0x800c68fb unsupported in lock mode"));
    ASSERT_EQ(lock_op(*this, mgmt_lock_release, 100, &owner), 0);
    EXPECT_EQ(control_ioctl(&control, outside, address), -25);
}

TEST_F(mgmt_lock_request, racing_acquires_have_exactly_one_winner) {
    constexpr int callers = 8;
    std::atomic<int> winners{0}, busy{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) {
            }
            std::uint8_t record[8];
            mgmt_put<std::int32_t>(record, 0, mgmt_lock_acquire);
            mgmt_put<std::int32_t>(record, 4, 1000 + i);
            int rc = mgmt_lock(&control, reinterpret_cast<std::uintptr_t>(record));
            (rc == 0 ? winners : busy).fetch_add(1);
        });
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(busy.load(), callers - 1);
    EXPECT_EQ(nd()->ioctl_lock_count.load(), 1);
    EXPECT_GE(nd()->ioctl_lock_owner.load(), 1000);
}

TEST_F(mgmt_lock_request, a_record_the_caller_cannot_supply_changes_nothing) {
    std::uint8_t record[8] = {};
    mgmt_put<std::int32_t>(record, 0, mgmt_lock_acquire);
    auto address = reinterpret_cast<std::uintptr_t>(record);
    control_user_span_set(address, 4);  // the caller's buffer holds half the record
    EXPECT_EQ(mgmt_lock(&control, address), -14);
    control_user_span_clear();
    EXPECT_EQ(nd()->ioctl_lock_count.load(), 0);
}

// --- register access -----------------------------------------------------

using mgmt_registers = mgmt_card;

TEST_F(mgmt_registers, offset_and_width_are_checked_before_any_access) {
    const struct {
        std::uint32_t offset;
        std::int32_t width;
        int result;
    } cases[] = {
        {0xB000, 2, 0},
        {0xB000, 3, 0},
        {mgmt_register_span - 4, 2, 0},
        {mgmt_register_span - 4, 3, -22},  // the high word is past the space
        {mgmt_register_span, 2, -22},
        {0xFFFFFFFC, 3, -22},  // no wrap of offset plus width
        {0xB002, 2, -22},      // unaligned
        {0xB000, 4, -22},
        {0xB000, 0, -22},
        {0xB000, -2, -22},
    };
    for (const auto& c : cases)
        for (control_handler handler : {mgmt_reg_read, mgmt_reg_write}) {
            std::uint8_t record[40] = {};
            mgmt_put(record, 16, c.offset);
            mgmt_put(record, 20, c.width);
            mgmt_put<std::uint64_t>(record, 32, 0x1122334455667788ull);
            EXPECT_EQ(call(handler, record), c.result)
                << std::hex << c.offset << " width " << c.width
                << (handler == mgmt_reg_read ? " read" : " write");
        }
    EXPECT_TRUE(test_hooks(card).register_writes_for_test(0x3002).empty());
}

TEST_F(mgmt_registers, writes_reach_the_register_and_reads_return_it) {
    std::uint8_t record[40] = {};
    // Offsets are in the register space: the register block starts at 0x8000.
    mgmt_put<std::uint32_t>(record, 16, 0xB000);
    mgmt_put<std::int32_t>(record, 20, 3);
    mgmt_put<std::uint64_t>(record, 32, 0xA1B2C3D4E5F60718ull);
    ASSERT_EQ(call(mgmt_reg_write, record), 0);
    EXPECT_EQ(test_hooks(card).register_for_test(0x3000), 0xE5F60718u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x3004), 0xA1B2C3D4u);

    std::uint8_t read[40] = {};
    mgmt_put<std::uint32_t>(read, 16, 0xB004);
    mgmt_put<std::int32_t>(read, 20, 2);
    ASSERT_EQ(call(mgmt_reg_read, read), 0);
    EXPECT_EQ(u32_at(read, 32), 0xA1B2C3D4u);
    EXPECT_EQ(u32_at(read, 16), 0xB004u) << "the record goes back whole";

    mgmt_put<std::int32_t>(read, 20, 3);
    mgmt_put<std::uint32_t>(read, 16, 0x9208);
    ASSERT_EQ(call(mgmt_reg_read, read), 0);
    EXPECT_EQ(u32_at(read, 32), test_hooks(card).register_for_test(0x1208));
    EXPECT_EQ(u32_at(read, 36), test_hooks(card).register_for_test(0x120C));
}

// --- firmware, identity and sensors ---------------------------------------

using mgmt_readers = mgmt_card;

TEST_F(mgmt_readers, firmware_version_prefers_the_running_pair_when_both_are_set) {
    const struct {
        std::uint32_t running_version, running_build;
        bool from_running;
    } cases[] = {
        {0x801C30, 0x777, true},
        {0, 0x777, false},
        {0x801C30, 0, false},
        {0, 0, false},
    };
    for (const auto& c : cases) {
        reg_set(0x1258, c.running_version);
        reg_set(0x1268, c.running_build);
        std::uint8_t record[24];
        std::memset(record, 0xEE, sizeof record);
        ASSERT_EQ(call(mgmt_get_fw_version, record), 0);
        EXPECT_EQ(u32_at(record, 0),
                  c.from_running ? c.running_version : test_hooks(card).register_for_test(0x1208));
        EXPECT_EQ(u32_at(record, 4),
                  c.from_running ? c.running_build : test_hooks(card).register_for_test(0x120C));
        EXPECT_EQ(u32_at(record, 8), 0x00801C02u);
        EXPECT_EQ(u32_at(record, 12), 0x00802000u);
        EXPECT_EQ(u32_at(record, 16), 0u);
        EXPECT_EQ(u32_at(record, 20), 0u);
    }
}

TEST_F(mgmt_readers, failed_channel_refuses_the_live_readers) {
    nd()->channel_state.store(channel_state_failed);
    std::uint8_t record[72];
    std::memset(record, 0xEE, sizeof record);
    EXPECT_EQ(call(mgmt_get_fw_version, record), -6);
    EXPECT_EQ(call(mgmt_get_sensors, record), -6);
    EXPECT_EQ(record[0], 0xEE) << "nothing is written on a refusal";
    std::uint8_t info[904];
    EXPECT_EQ(call(mgmt_get_card_info, info), 0) << "the identity stays readable";
}

TEST_F(mgmt_readers, card_info_carries_the_names_serial_and_identifier) {
    std::snprintf(pd()->name, sizeof pd()->name, "Tarvex Duo 1600 0000:05:00.0");
    std::uint8_t record[904];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(call(mgmt_get_card_info, record), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 4), "zdv0");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 37), "1416G0101");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 166),
                 "3f2c9a61-5d4e-4b7a-9c1e-0a8b7c6d5e4f");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 296), "Tarvex Duo 1600 0000:05:00.0");
    EXPECT_EQ(record[295], 2) << "the card stopped in minimal mode";
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(mgmt_get<std::uint64_t>(record, 552), 0u);
    EXPECT_EQ(record[584], 0) << "no power settings are reported as valid";
    EXPECT_EQ(record[896], 1);
    EXPECT_EQ(u16_at(record, 897), 256);
    EXPECT_EQ(record[903], 0);

    pd()->minimal_mode_flags = 0;
    ASSERT_EQ(call(mgmt_get_card_info, record), 0);
    EXPECT_EQ(record[295], 3);
}

TEST_F(mgmt_readers, card_info_texts_are_cut_to_their_fields) {
    std::memset(nd()->mid.board_serial, 'S', sizeof nd()->mid.board_serial - 1);
    nd()->mid.board_serial[sizeof nd()->mid.board_serial - 1] = 0;
    std::memset(pd()->name, 'N', sizeof pd()->name - 1);
    std::uint8_t record[904];
    ASSERT_EQ(call(mgmt_get_card_info, record), 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(record + 37)), 128u);
    EXPECT_EQ(record[166], '3') << "the identifier after the serial is intact";
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(record + 296)), 255u);
    EXPECT_EQ(record[552], 0);
}

TEST_F(mgmt_readers, nand_info_names_the_identified_part_and_its_identity) {
    const std::uint8_t identity[8] = {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00, 0x11, 0x22};
    std::memcpy(nd()->nand_identity, identity, sizeof identity);
    nd()->nand_part_index = 2;
    std::uint8_t record[16];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(call(mgmt_get_nand_info, record), 0);
    EXPECT_EQ(i32_at(record, 0), 2);
    EXPECT_EQ(record[4], 0x84) << "the device code";
    EXPECT_EQ(std::memcmp(record + 5, identity, sizeof identity), 0);
    EXPECT_EQ(record[13], 0);
    EXPECT_EQ(record[15], 0);

    nd()->nand_part_index = -1;
    std::memset(nd()->nand_identity, 0, sizeof nd()->nand_identity);
    ASSERT_EQ(call(mgmt_get_nand_info, record), 0);
    EXPECT_EQ(i32_at(record, 0), -1) << "no part identified";
    EXPECT_EQ(record[4], 0);
}

TEST_F(mgmt_readers, smp_version_gives_the_controller_microcontroller_versions) {
    std::uint8_t record[24];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(call(mgmt_get_smp_version, record), 0);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 1);
    // 2.1.3 nano 0, as the description's application version packs it.
    EXPECT_EQ(record[10], 0x00);
    EXPECT_EQ(record[11], 0x03);
    EXPECT_EQ(record[12], 0x01);
    EXPECT_EQ(record[13], 0x02);
    EXPECT_EQ(u32_at(record, 14), 0x01000200u);
    EXPECT_EQ(record[8], 0);
    EXPECT_EQ(record[23], 0);
}

TEST_F(mgmt_readers, smp_version_of_a_card_without_its_microcontroller_is_empty) {
    nd()->smp = smp_block{};
    std::uint8_t record[24];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(call(mgmt_get_smp_version, record), 0);
    for (std::uint8_t byte : record) EXPECT_EQ(byte, 0);
}

// --- timeout registers and the fixed answers ------------------------------

using mgmt_timeouts = mgmt_card;

TEST_F(mgmt_timeouts, reset_writes_the_timeout_pair_by_the_module_setting) {
    const std::int32_t saved = use_command_timeouts;
    for (std::int32_t setting : {1, 0}) {
        use_command_timeouts = setting;
        reg_set(0x2008, 0);
        std::uint8_t record[4] = {};
        EXPECT_EQ(call(mgmt_reset_timeout_regs, record), 0);
        EXPECT_EQ(test_hooks(card).register_for_test(0x2004), 0x6000000Au);
        EXPECT_EQ(test_hooks(card).register_for_test(0x2008), setting ? 0xFFFFFFF8u : 0xFFFFFFFAu);
    }
    use_command_timeouts = saved;
}

TEST_F(mgmt_timeouts, zero_words_leave_their_registers) {
    reg_set(0x2584, 0x11);
    reg_set(0x2588, 0x22);
    reg_set(0x1314, 0xABCD1234);
    std::uint8_t set[16] = {};
    mgmt_put<std::uint32_t>(set, 4, 0x99);
    ASSERT_EQ(call(mgmt_set_timeout_words, set), 0);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2584), 0x11u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2588), 0x99u);

    mgmt_put<std::uint32_t>(set, 0, 0x44);
    mgmt_put<std::uint32_t>(set, 4, 0);
    ASSERT_EQ(call(mgmt_set_timeout_words, set), 0);
    std::uint8_t get[16];
    std::memset(get, 0xEE, sizeof get);
    ASSERT_EQ(call(mgmt_get_timeout_words, get), 0);
    EXPECT_EQ(u32_at(get, 0), 0x44u);
    EXPECT_EQ(u32_at(get, 4), 0u);
    EXPECT_EQ(u32_at(get, 8), 0x1234u);
    EXPECT_EQ(u32_at(get, 12), 0u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x2588), 0x99u);
}

TEST_F(mgmt_timeouts, reserved_answer_is_zeros_and_the_nop_touches_nothing) {
    std::uint8_t record[16];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(call(mgmt_get_reserved30, record), 0);
    for (std::uint8_t byte : record) EXPECT_EQ(byte, 0);
    EXPECT_EQ(mgmt_nop57(&control, 0), 0);
}

// --- the table as a whole --------------------------------------------------

using mgmt_table = mgmt_card;

TEST_F(mgmt_table, each_handler_serves_its_whole_number_in_the_control_table) {
    const struct {
        std::uint32_t number;
        control_handler handler;
    } rows[] = {
        {veltra_ioc(ioc_write, 4, 10), mgmt_reset_timeout_regs},
        {veltra_ioc(ioc_read_write, 520, 18), mgmt_get_sensor_list},
        {veltra_ioc(ioc_read, 72, 25), mgmt_get_sensors},
        {veltra_ioc(ioc_read_write, 904, 27), mgmt_get_card_info},
        {veltra_ioc(ioc_read, 16, 29), mgmt_get_nand_info},
        {veltra_ioc(ioc_read, 16, 30), mgmt_get_reserved30},
        {veltra_ioc(ioc_write, 1056, 38), mgmt_read_data_block},
        {veltra_ioc(ioc_read, 128, 63), mgmt_get_monitor_counters},
        {veltra_ioc(ioc_read, 24, 32), mgmt_get_fw_version},
        {veltra_ioc(ioc_read_write, 40, 47), mgmt_reg_read},
        {veltra_ioc(ioc_read_write, 40, 48), mgmt_reg_write},
        {veltra_ioc(ioc_read_write, 8, 51), mgmt_lock},
        {veltra_ioc(ioc_write, 4, 57), mgmt_nop57},
        {veltra_ioc(ioc_read, 16, 59), mgmt_get_power},
        {veltra_ioc(ioc_write, 16, 60), mgmt_set_timeout_words},
        {veltra_ioc(ioc_read, 16, 61), mgmt_get_timeout_words},
        {veltra_ioc(ioc_read, 24, 146), mgmt_get_smp_version},
        {veltra_ioc(ioc_read, 16, 157), mgmt_get_board_revision},
        {veltra_ioc(ioc_read, 56, 158), mgmt_get_fw_family},
    };
    for (const auto& r : rows) {
        const control_request_row* row = control_request_find(r.number);
        ASSERT_NE(row, nullptr) << std::hex << r.number;
        EXPECT_TRUE(row->management) << row->name;
        EXPECT_EQ(row->handler, r.handler) << row->name;
    }
}

TEST_F(mgmt_table, the_index_alone_is_not_enough) {
    EXPECT_EQ(control_request_find(veltra_ioc(ioc_read_write, 16, 51)), nullptr);
    EXPECT_EQ(control_request_find(veltra_ioc(ioc_read, 8, 51)), nullptr);
    EXPECT_EQ(control_request_find(ioc_number(ioc_read_write, 8, 0x69, 51)), nullptr);
}

TEST_F(mgmt_table, answers_larger_than_the_callers_buffer_are_refused) {
    std::uint8_t buffer[904] = {};
    auto address = reinterpret_cast<std::uintptr_t>(buffer);
    const struct {
        control_handler handler;
        std::size_t needed;
    } cases[] = {
        {mgmt_get_card_info, 904}, {mgmt_get_sensors, 72},       {mgmt_get_fw_version, 24},
        {mgmt_get_reserved30, 16}, {mgmt_get_timeout_words, 16}, {mgmt_get_smp_version, 24},
        {mgmt_reg_read, 40},       {mgmt_set_timeout_words, 16}, {mgmt_reset_timeout_regs, 4},
        {mgmt_get_power, 16},      {mgmt_get_sensor_list, 520},  {mgmt_get_board_revision, 16},
        {mgmt_get_fw_family, 56},  {mgmt_get_nand_info, 16},
        {mgmt_read_data_block, 1056}, {mgmt_get_monitor_counters, 128},
    };
    for (const auto& c : cases) {
        control_user_span_set(address, c.needed - 1);
        EXPECT_EQ(c.handler(&control, address), -14) << c.needed;
        control_user_span_clear();
    }
}

}  // namespace
}  // namespace qvo::driver::test
