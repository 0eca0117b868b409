// The module parameter requests as the device library sends them: the
// count and name-list sizes, a set then read back by name, the whole query
// record returned even for an unknown name, and a list with a wrong size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "driver/control/param_requests.h"
#include "driver/port/kqvo_le.h"
#include "driver/port/kqvo_param.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::driver::test {
namespace {

class param_requests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kqvo_param_table_init(), 0); }
    void TearDown() override {
        kqvo_param_reset_for_test();
        kqvo_param_table_free();
    }
    static int call(int (*handler)(card_control*, std::uint64_t), std::vector<std::uint8_t>& r) {
        const auto address = reinterpret_cast<std::uintptr_t>(r.data());
        control_user_span_set(address, r.size());
        const int rc = handler(nullptr, address);
        control_user_span_clear();
        return rc;
    }
    static std::vector<std::uint8_t> named(std::size_t bytes, const char* name) {
        std::vector<std::uint8_t> r(bytes, 0);
        std::memcpy(r.data(), name, std::strlen(name));
        return r;
    }
};

TEST_F(param_requests, count_and_list_sizes_agree_with_the_table) {
    std::vector<std::uint8_t> r(8, 0xEE);
    ASSERT_EQ(call(param_req_count, r), 0);
    const auto n = le_get<std::uint32_t>(r.data(), 0);
    EXPECT_EQ(n, static_cast<std::uint32_t>(kqvo_param_row_count));
    EXPECT_EQ(le_get<std::uint32_t>(r.data(), 4), n * param_name_bytes);

    std::vector<std::uint8_t> list(8 + n * param_name_bytes, 0);
    le_put<std::uint32_t>(list.data(), 0, n * param_name_bytes - 1);
    EXPECT_EQ(call(param_req_list, list), -ENOMEM);
    EXPECT_EQ(list[8], 0) << "nothing is copied for a wrong size";
    le_put<std::uint32_t>(list.data(), 0, n * param_name_bytes);
    ASSERT_EQ(call(param_req_list, list), 0);
    const std::string first(reinterpret_cast<const char*>(list.data() + 8));
    EXPECT_EQ(first, kqvo_param_table[0].registry_name);
}

TEST_F(param_requests, a_set_value_reads_back_and_an_unknown_name_still_gets_its_record) {
    const char* name = "PREFERRED_PARITY_PAD";
    std::vector<std::uint8_t> set = named(sizeof(kqvo_param_set_request), name);
    le_put<std::uint32_t>(set.data(), offsetof(kqvo_param_set_request, kind), KQVO_PARAM_KIND_INT);
    le_put<std::int32_t>(set.data(), offsetof(kqvo_param_set_request, value), 17);
    ASSERT_EQ(call(param_req_set, set), 0);
    le_put<std::int32_t>(set.data(), offsetof(kqvo_param_set_request, value), 33);
    EXPECT_EQ(call(param_req_set, set), -EACCES) << "out of range";
    std::vector<std::uint8_t> query = named(sizeof(kqvo_param_query), name);
    ASSERT_EQ(call(param_req_get, query), 0);
    EXPECT_EQ(le_get<std::int32_t>(query.data(), offsetof(kqvo_param_query, current_value)), 17);

    std::vector<std::uint8_t> unknown = named(sizeof(kqvo_param_query), "no_such_parameter");
    EXPECT_EQ(call(param_req_get, unknown), -ENOTTY);

    set = named(sizeof(kqvo_param_set_request), "no_such_parameter");
    EXPECT_EQ(call(param_req_set, set), -ENOTTY);
}

}  // namespace
}  // namespace qvo::driver::test
