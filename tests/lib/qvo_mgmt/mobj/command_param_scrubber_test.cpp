#include "lib/qvo_mgmt/mobj/command_param_scrubber.h"

#include <gtest/gtest.h>

#include "lib/qvo_mgmt/mobj/attribute_table_provider.h"
#include "sample_table.h"

namespace qvo::test {
namespace {

const attribute_type vm_password =
    make_attr(1475, "vm_config:password", 40, attribute_kind_text, attribute_storage_string);
const attribute_type vm_name =
    make_attr(12, "vm_config:name", 40, attribute_kind_text, attribute_storage_string);
const attribute_type vm_count =
    make_attr(5, "vm_config:count", 40, attribute_kind_integer, attribute_storage_string);
const attribute_type* const vm_table[] = {&vm_password, &vm_name, &vm_count, nullptr};

struct vm_provider : table_provider {
    vm_provider() : table_provider(vm_table) {}
    bool is_scrubbed_attribute(const attribute_type& a) const override { return a.id == 1475; }
};

class scrubber : public testing::Test {
protected:
    void SetUp() override {
        clear_attribute_table_providers_for_test();
        register_attribute_table_provider(std::make_shared<vm_provider>());
    }
    void TearDown() override { clear_attribute_table_providers_for_test(); }
    std::shared_ptr<const std::string> scrub(const char* text) {
        return command_param_scrubber().scrub_params(std::make_shared<const std::string>(text));
    }
};

TEST_F(scrubber, secrets_are_masked_and_the_rest_kept) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"5:a\\,b", "5:a\\,b"},
        {"1475:pa\\,ss,12:x", "1475:*** SCRUBBED ***,12:x"},
        {"1475:,12:x", "1475:*** SCRUBBED ***,12:x"},
        {"999:gone,12:x", "12:x"},
        {"999:gone", ""},
        {"5:007", "5:007"},
    };
    for (const auto& c : cases) {
        const auto out = scrub(c.in);
        ASSERT_TRUE(out) << c.in;
        EXPECT_EQ(*out, c.out) << c.in;
    }
}

TEST_F(scrubber, a_text_that_does_not_parse_is_masked_whole) {
    for (const char* bad : {"", "12:x,", "12:\x80"}) {
        const auto out = scrub(bad);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, "*** SCRUBBED ***") << bad;
    }
    EXPECT_EQ(command_param_scrubber().scrub_params(nullptr), nullptr);
}

}  // namespace
}  // namespace qvo::test
