#include "driver/port/kinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/event_trace.h"

namespace qvo::driver {
namespace {

// The caller's buffer: the record and its data area, as one block.
struct request_block {
    kinfo_request r{};
    char data[4096]{};
};

struct kinfo_fixture : ::testing::Test {
    kinfo_fixture()
    {
        kinfo_fini();
        EXPECT_EQ(kinfo_init(), 0);
        qvo::kernel::trace_capture_clear_for_test();
    }
    ~kinfo_fixture() override { kinfo_fini(); }

    int access(const char* path, std::uint32_t size, std::uint32_t kind, std::uint32_t how, std::uint32_t root = 0,
               std::uint64_t value = 0)
    {
        block = request_block{};
        std::snprintf(block.r.path, sizeof block.r.path, "%s", path);
        block.r.size = size;
        block.r.kind = kind;
        block.r.access = how;
        block.r.root = root;
        block.r.value = value;
        return kinfo_access(card, reinterpret_cast<std::uintptr_t>(&block));
    }

    request_block block;
    kinfo_node* card = nullptr;
    std::uint32_t field = 41;
};

TEST_F(kinfo_fixture, version_is_found_through_dots_and_read_twice)
{
    ASSERT_EQ(access("..kbl4..version", 0, 0, 0), 0);
    std::uint32_t length = block.r.size;
    EXPECT_EQ(block.r.kind, kinfo_text);
    EXPECT_EQ(block.r.access, 0444u);
    ASSERT_EQ(access("kbl4.version", length, kinfo_text, 0x100), 0);
    EXPECT_EQ(std::string(block.data, block.r.size), "4.1.1.518 local@000000000000\n");
    EXPECT_EQ(block.r.size, length);
    ASSERT_EQ(access("version", 0, 0, 0, 2), 0);  // from the driver root
}

TEST_F(kinfo_fixture, value_nodes_read_write_and_refuse)
{
    kinfo_node* dir = nullptr;
    ASSERT_EQ(kinfo_create_dir(nullptr, "zdv0", &dir), 0);
    ASSERT_EQ(kinfo_create_u32(dir, "ro", &field), 0);
    ASSERT_EQ(kinfo_create_u32(dir, "rw", &field, nullptr, 0666), 0);
    card = dir;
    EXPECT_EQ(access("ro", 8, kinfo_u32, 0x100, 1), 0);
    EXPECT_EQ(block.r.value, 41u);
    EXPECT_EQ(access("ro", 2, kinfo_u32, 0x100, 1), -12);
    EXPECT_EQ(access("ro", 4, kinfo_u32, 0x80, 1, 5), -13);
    // Asking for read and write must not write a read-only node.
    EXPECT_EQ(access("ro", 4, kinfo_u32, 0x180, 1, 5), -13);
    EXPECT_EQ(field, 41u);
    EXPECT_EQ(access("rw", 4, kinfo_u32, 0x180, 1, 7), 0);
    EXPECT_EQ(field, 7u);
    EXPECT_EQ(block.r.value, 7u);
    EXPECT_EQ(access("rw", 8, kinfo_u32, 0x80, 1, 9), -12);  // more than the node holds
}

TEST_F(kinfo_fixture, refusals)
{
    const struct {
        const char* path;
        std::uint32_t size, kind, how, root;
        int result;
    } cases[] = {
        {"kbl4.nothing", 0, 0, 0, 0, -2},
        {"", 0, 0, 0, 1, -2},                       // no card directory
        {"", 0, 0, 0, 3, -22},                      // no such root
        {"kbl4.version", 0x1000001, 6, 0x100, 0, -7},
        {"kbl4.version", 16, 0, 0x100, 0, -22},
        {"kbl4.version", 16, 6, 0, 0, -22},
        {"kbl4.version", 16, 3, 0x100, 0, -22},
        {"kbl4.version.deeper", 0, 0, 0, 0, -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access(c.path, c.size, c.kind, c.how, c.root), c.result) << c.path << " root " << c.root;
}

TEST_F(kinfo_fixture, listing_walks_the_tree_and_skips_over_long_paths)
{
    kinfo_node* dir = nullptr;
    ASSERT_EQ(kinfo_create_dir(nullptr, "zdv0", &dir), 0);
    ASSERT_EQ(kinfo_create_u32(dir, "a", &field), 0);
    kinfo_node* deep = dir;
    for (int i = 0; i < 4; ++i) {
        kinfo_node* next = nullptr;
        ASSERT_EQ(kinfo_create_dir(deep, std::string(64, char('p' + i)).c_str(), &next), 0);
        deep = next;
    }
    ASSERT_EQ(kinfo_create_u32(deep, "lost", &field), 0);
    ASSERT_EQ(kinfo_create_u32(dir, "z", &field), 0);
    ASSERT_EQ(access("zdv0", 0, 0, 0), 0);
    std::uint32_t total = block.r.size;
    ASSERT_EQ(access("zdv0", total, kinfo_dir, 0x100), 0);
    std::string listing(block.data, block.r.size);
    EXPECT_EQ(listing, std::string("zdv0.a\0zdv0.z\0", 14));
    bool skipped = false;
    for (const auto& r : qvo::kernel::trace_capture_for_test())
        skipped |= r.text.find("Skipping entry with long path") != std::string::npos;
    EXPECT_TRUE(skipped);
}

TEST_F(kinfo_fixture, duplicate_names_and_destroy)
{
    kinfo_node* dir = nullptr;
    ASSERT_EQ(kinfo_create_dir(nullptr, "zdv0", &dir), 0);
    EXPECT_EQ(kinfo_create_dir(nullptr, "zdv0", nullptr), -17);
    EXPECT_EQ(kinfo_create_file(nullptr, "x", nullptr, nullptr), -22);
    EXPECT_EQ(kinfo_node_alloc(kinfo_dir, std::string(65, 'n').c_str()), nullptr);
    kinfo_destroy_node(&dir);
    EXPECT_EQ(dir, nullptr);
    EXPECT_EQ(access("zdv0", 0, 0, 0), -2);
}

TEST_F(kinfo_fixture, printf_counts_what_does_not_fit)
{
    char small[4];
    kinfo_buffer out{small, sizeof small, 0, 0, false};
    EXPECT_EQ(kinfo_printf(&out, "%s", "abcdef"), 6);
    EXPECT_TRUE(out.full);
    EXPECT_EQ(out.wanted, 6u);
}

}  // namespace
}  // namespace qvo::driver
