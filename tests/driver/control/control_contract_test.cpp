// The control-request contract: the driver's request table, the request
// numbers the device library sends and the record structs all come from one
// table; these tests check that they still agree with each other and with
// numbers taken from the interface's own examples.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "control_api/control_requests_gen.h"
#include "driver/control/control_ioctl.h"
#include "kbl/control_device.h"

namespace qvo::driver::test {
namespace {

namespace api = qvo::control_api;

TEST(control_contract, every_record_struct_is_the_size_its_request_encodes) {
    int with_record = 0;
    for (const api::request_row& row : api::request_rows) {
        if (row.record_size == 0) continue;
        ++with_record;
        EXPECT_EQ(row.record_size, api::request_size(row.number)) << row.name;
    }
    EXPECT_GT(with_record, 30);
}

TEST(control_contract, the_driver_table_is_the_contract_table) {
    ASSERT_EQ(control_request_count, api::request_row_count);
    std::set<std::uint32_t> numbers;
    for (std::size_t i = 0; i < control_request_count; ++i) {
        const control_request_row& driver = control_request_table[i];
        const api::request_row& contract = api::request_rows[i];
        SCOPED_TRACE(driver.name);
        EXPECT_TRUE(numbers.insert(driver.number).second) << "a number twice";
        EXPECT_EQ(driver.number, contract.number);
        if (contract.name[0]) {
            EXPECT_STREQ(driver.name, contract.name);
        }
        EXPECT_EQ(driver.management, contract.table == api::table_management);
        EXPECT_EQ(driver.last_resort != nullptr, contract.table == api::table_last_resort);
        EXPECT_EQ(driver.lock_mode, contract.lock_mode);
        EXPECT_EQ(driver.minimal_mode, contract.minimal_mode);
        EXPECT_EQ(control_request_find(driver.number), &driver);
    }
}

// Each request the library sends decodes, through the driver's decoding of a
// control code and the record size, to a number the driver's table holds.
TEST(control_contract, library_control_codes_decode_to_the_driver_rows) {
    for (const api::request_row& row : api::request_rows) {
        const std::uint32_t code = kbl::control_code(row.number);
        EXPECT_EQ(control_code_to_request(code, api::request_size(row.number)), row.number)
            << row.name;
    }
}

// Numbers written out from the interface's examples, not from the table.
TEST(control_contract, request_numbers_match_the_interface_examples) {
    const struct {
        std::uint32_t number, expected;
        std::uint32_t control_code;
    } cases[] = {
        {kbl::req::get_names, 0xc058681f, 0x68E07F},
        {kbl::req::set_param, 0x50e06837, 0x6860DF},
        {kbl::req::attach, 0x40046895, 0x686257},
        {kbl::req::last_pci_config_read, 0xc02877fb, 0x77E3EF},
        {kbl::req::checker_message, 0xc1007702, 0x77E00B},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.number, c.expected) << std::hex << c.expected;
        EXPECT_EQ(kbl::control_code(c.number), c.control_code) << std::hex << c.expected;
    }
}

}  // namespace
}  // namespace qvo::driver::test
