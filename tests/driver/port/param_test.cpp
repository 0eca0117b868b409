// Module parameters: table, get, set, list and the registry loaders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/port/kqvo_param.h"
#include "platform/kernel/registry_view.h"
#include "platform/win32/registry_store.h"

namespace {

using qvo::win32::registry_value;

const std::string service = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4";
const std::string parameters_key = "SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters";

class params : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kqvo_param_table_init(), 0); }
    void TearDown() override {
        kqvo_param_reset_for_test();
        kqvo_param_table_free();
    }

    static std::unique_ptr<kqvo_param_query> get(const char* name, int* rc) {
        auto q = std::make_unique<kqvo_param_query>();
        std::memset(q.get(), 0, sizeof *q);
        std::strncpy(q->registry_name, name, sizeof q->registry_name - 1);
        *rc = kqvo_param_get_by_name(q.get());
        return q;
    }
    static int set_int(const char* name, std::int32_t value, std::uint64_t flags = 0) {
        auto r = std::make_unique<kqvo_param_set_request>();
        std::memset(r.get(), 0, sizeof *r);
        std::strncpy(r->registry_name, name, sizeof r->registry_name - 1);
        r->kind = KQVO_PARAM_KIND_INT;
        std::memcpy(r->value, &value, sizeof value);
        r->source_flags = flags;
        return kqvo_param_set_by_name(r.get());
    }
    static int set_text(const char* name, const std::string& text, std::uint32_t kind = KQVO_PARAM_KIND_TEXT) {
        auto r = std::make_unique<kqvo_param_set_request>();
        std::memset(r.get(), 0, sizeof *r);
        std::strncpy(r->registry_name, name, sizeof r->registry_name - 1);
        r->kind = kind;
        std::memcpy(r->value, text.data(), std::min(text.size(), sizeof r->value));
        return kqvo_param_set_by_name(r.get());
    }
    static std::int32_t current_int(const char* name) {
        int rc = 0;
        auto q = get(name, &rc);
        std::int32_t v;
        std::memcpy(&v, q->current_value, sizeof v);
        return v;
    }
    static void store(const registry_value& value) {
        qvo::win32::registry_store().set_value(parameters_key, value);
    }
};

TEST_F(params, get_reports_the_row_and_the_default_as_current) {
    EXPECT_EQ(kqvo_param_row_count, 53);
    int rc = -1;
    auto q = get("AUTO_ATTACH", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(q->param_name, "auto_attach");
    EXPECT_EQ(q->kind, 0u);
    EXPECT_EQ(q->count, 1u);
    EXPECT_EQ(q->minimum, 0);
    EXPECT_EQ(q->maximum, 2);
    EXPECT_EQ(q->read_only, 0u);
    std::int32_t def, cur;
    std::memcpy(&def, q->default_value, 4);
    std::memcpy(&cur, q->current_value, 4);
    EXPECT_EQ(def, 1);
    EXPECT_EQ(cur, 1);
    // Descriptions are cut to 255 characters.
    EXPECT_EQ(std::strlen(q->description), 255u);
    EXPECT_EQ(current_int("PREFERRED_PARITY_PAD"), -1);
    EXPECT_EQ(current_int("TARVEX_MAX_EBMAP_PROBE"), 100);
    get("NO_SUCH_PARAMETER", &rc);
    EXPECT_EQ(rc, -25);
}

TEST_F(params, integer_ranges_are_signed_and_inclusive) {
    struct row {
        const char* name;
        std::int32_t value;
        int rc;
    } rows[] = {
        {"PREFERRED_PARITY_PAD", -1, 0},  {"PREFERRED_PARITY_PAD", 32, 0},  {"PREFERRED_PARITY_PAD", 33, -13},
        {"PREFERRED_PARITY_PAD", -2, -13}, {"TARVEX_MAX_NUM_REQUEST_STRUCTURES", 1023, -13},
        {"TARVEX_MAX_NUM_REQUEST_STRUCTURES", 1024, 0}, {"WIN_BLOCK_SIZE", -1, -13},
        {"PORT_SUPPORTS_NUMA_NODE_CACHE_ALLOCATIONS", 1, 0}, {"NO_SUCH_PARAMETER", 1, -25},
    };
    for (const auto& r : rows) EXPECT_EQ(set_int(r.name, r.value), r.rc) << r.name << " = " << r.value;
    EXPECT_EQ(preferred_ppad, 32);
    EXPECT_EQ(max_requests, 1024);
    EXPECT_EQ(win_block_size, 512);  // refused value left it alone
}

TEST_F(params, read_only_rows_refuse_but_keep_the_source_flags) {
    const char* read_only[] = {"PORT_SUPPORTS_PCI_NUMA_INFO", "PORT_SUPPORTS_NUMA_NODE_OVERRIDE",
                               "PORT_SUPPORTS_ATOMIC_WRITE",  "PORT_SUPPORTS_USER_PAGES",
                               "BOOT_FLAG_DISABLE",           "PORT_SUPPORTS_SGLIST_COPY",
                               "PORT_SUPPORTS_PER_CPU",       "PORT_SUPPORTS_DEVFS_HANDLE",
                               "TARVEX_MAX_EBMAP_PROBE"};
    for (const char* name : read_only) {
        EXPECT_EQ(set_int(name, 0, 0x5), -13) << name;
        int rc = 0;
        auto q = get(name, &rc);
        EXPECT_EQ(q->read_only, 1u) << name;
        EXPECT_EQ(q->source_flags, 0x5u) << name;
    }
    EXPECT_EQ(port_supports_pci_numa_info, 1);
}

TEST_F(params, text_length_limit_and_kind) {
    EXPECT_EQ(set_text("QVO_AFFINITY", std::string(4223, 'a')), 0);
    EXPECT_EQ(std::strlen(qvo_affinity), 4223u);
    EXPECT_EQ(set_text("QVO_AFFINITY", std::string(4224, 'b')), -13);
    EXPECT_EQ(qvo_affinity[0], 'a');
    EXPECT_EQ(set_text("EXCLUDE_DEVICES", "0000:05:00.0"), 0);
    EXPECT_STREQ(exclude_devices, "0000:05:00.0");
    // A text for a number (or a number for a text) is refused, not reinterpreted.
    EXPECT_EQ(set_text("AUTO_ATTACH", "2"), -13);
    EXPECT_EQ(auto_attach, 1);
    EXPECT_EQ(set_int("EXCLUDE_DEVICES", 7), -13);
}

TEST_F(params, list_names_fits_exactly_or_fails) {
    std::uint32_t total = 0;
    std::vector<char> big(53 * 81);
    ASSERT_EQ(kqvo_param_list_names(&total, big.data(), static_cast<std::uint32_t>(big.size())), 0);
    EXPECT_STREQ(big.data(), "WIN_SCSI_BUS_ID");
    EXPECT_STREQ(big.data() + total - std::strlen("ENABLE_MULTQ_AT_LOAD") - 1, "ENABLE_MULTQ_AT_LOAD");
    std::vector<char> exact(total);
    std::uint32_t length = 99;
    EXPECT_EQ(kqvo_param_list_names(&length, exact.data(), total), 0);
    EXPECT_EQ(length, total);
    EXPECT_EQ(kqvo_param_list_names(&length, exact.data(), total - 1), -22);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kqvo_param_list_names(&length, nullptr, total), -12);
    EXPECT_EQ(kqvo_param_list_names(&length, exact.data(), 0), -22);
}

TEST_F(params, list_parsing) {
    kqvo_param_list_value list{};
    EXPECT_TRUE(kqvo_param_parse_list("3,17,,42", &list));
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(list.values[2], 42u);
    EXPECT_FALSE(kqvo_param_parse_list("", &list));
    EXPECT_FALSE(kqvo_param_parse_list("4,0,5", &list));
    EXPECT_FALSE(kqvo_param_parse_list(nullptr, &list));
    std::string many;
    for (int i = 1; i <= 257; ++i) many += std::to_string(i) + ",";
    EXPECT_FALSE(kqvo_param_parse_list(many.c_str(), &list));  // more than the record holds
    EXPECT_EQ(list.count, 0u);
}

TEST_F(params, registry_load_applies_values_and_skips_bad_ones) {
    registry_value v;
    v.type = qvo::win32::REG_DWORD;
    v.name = "tarvex_throttle_capacity_warning_threshold";  // names are case-blind
    v.dword = 2500;
    store(v);
    v.name = "PORT_SUPPORTS_NUMA_NODE_CACHE_ALLOCATIONS";
    v.dword = 1;
    store(v);
    v.name = "PREFERRED_PARITY_PAD";
    v.dword = 0xFFFFFFFF;  // -1
    store(v);
    v.name = "KQVO_SCSI_QUEUE_DEPTH";
    v.dword = 5000;  // out of range: left as it was
    store(v);
    v.name = "PORT_SUPPORTS_PER_CPU";
    v.dword = 0;  // read-only
    store(v);
    registry_value text;
    text.type = qvo::win32::REG_SZ;
    text.name = "QVO_PREALLOCATE_MEMORY";
    text.strings = {"1234,5678"};
    store(text);
    registry_value multi;
    multi.type = qvo::win32::REG_MULTI_SZ;
    multi.name = "INCLUDE_DEVICES";
    multi.strings = {"0000:05:00.0", "0000:06:00.0"};
    store(multi);

    kqvo_param_load_registry(service);
    EXPECT_EQ(capacity_warning_threshold, 2500);
    EXPECT_EQ(port_supports_numa_node_cache_allocations, 1);
    EXPECT_EQ(preferred_ppad, -1);
    EXPECT_EQ(scsi_queue_depth, 256);
    EXPECT_EQ(port_supports_per_cpu, 1);
    EXPECT_STREQ(preallocate_memory, "1234,5678");
    EXPECT_STREQ(include_devices, "");
    int rc = 0;
    EXPECT_EQ(get("PREFERRED_PARITY_PAD", &rc)->source_flags, KQVO_PARAM_SOURCE_REGISTRY);

    // Framework mode reads the same key; an empty text is refused there.
    text.strings = {""};
    store(text);
    kqvo_registry_values key;
    ASSERT_EQ(qvo::kernel::registry_read_key(service + "\\Parameters", &key), 0);
    EXPECT_EQ(kqvo_param_read_value(true, key, "QVO_PREALLOCATE_MEMORY"), qvo::kernel::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_STREQ(preallocate_memory, "1234,5678");
    EXPECT_EQ(static_cast<std::uint32_t>(kqvo_param_read_value(false, key, "KQVO_SCSI_QUEUE_DEPTH")), 0x80000001u);
    EXPECT_EQ(kqvo_param_read_value(false, key, "INCLUDE_DEVICES"), qvo::kernel::STATUS_INVALID_PARAMETER);
}

TEST_F(params, missing_key_leaves_every_value) {
    kqvo_param_load_registry(service + "Missing");
    EXPECT_EQ(auto_attach, 1);
    EXPECT_EQ(kqvo_read_parallel_attach(service + "Missing"), qvo::kernel::STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(params, parallel_attach_is_read_at_device_add) {
    registry_value v;
    v.type = qvo::win32::REG_DWORD;
    v.name = "parallel_attach";
    v.dword = 1;
    store(v);
    EXPECT_EQ(kqvo_read_parallel_attach(service), qvo::kernel::STATUS_SUCCESS);
    EXPECT_EQ(parallel_attach, 1);
}

TEST(params_without_table, empty_table_answers_unknown) {
    kqvo_param_table_free();
    int rc = 0;
    kqvo_param_query q{};
    std::strcpy(q.registry_name, "AUTO_ATTACH");
    rc = kqvo_param_get_by_name(&q);
    EXPECT_EQ(rc, -25);
    std::uint32_t length = 7;
    char buffer[16];
    EXPECT_EQ(kqvo_param_list_names(&length, buffer, sizeof buffer), 0);
    EXPECT_EQ(length, 0u);
}

}  // namespace
