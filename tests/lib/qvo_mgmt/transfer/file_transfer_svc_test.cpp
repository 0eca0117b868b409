#include "lib/qvo_mgmt/transfer/file_transfer_svc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/AgentPayload.pb.h"
#include "lib/qvo_mgmt/app/service_base.h"
#include "log_capture.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

namespace fs = std::filesystem;

class transfer : public testing::Test {
protected:
    void SetUp() override {
        file_transfer_svc::release_instance();
        service_base::reset_settings_dirs_for_test();
        service_base::runtime_data_dir = dir.path();
        ASSERT_TRUE(create_file_transfer_svc());
        svc = std::dynamic_pointer_cast<file_transfer_svc_pb>(file_transfer_svc::instance());
        ASSERT_TRUE(svc);
        folder = dir / "transfer";
    }
    void TearDown() override {
        file_transfer_svc::release_instance();
        service_base::reset_settings_dirs_for_test();
    }
    test::temp_dir dir{"transfer"};
    std::shared_ptr<file_transfer_svc_pb> svc;
    fs::path folder;
    test::log_capture log{"file_transfer_svc"};
};

TEST_F(transfer, the_instance_is_made_once_with_its_folder) {
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(create_file_transfer_svc());
    EXPECT_EQ(file_transfer_svc::instance(), svc);
    EXPECT_EQ(svc->get_transfer_dir(), folder);
}

TEST_F(transfer, payloads_carry_plain_regular_files_only) {
    test::write_file(folder / "log.tar.bz2", "BZh9data");
    test::write_file(folder / "empty", "");
    test::write_file(dir / "secret", "outside");
    fs::create_symlink(dir / "secret", folder / "link");
    fs::create_directory(folder / "sub");
    const struct {
        const char* name;
        bool success;
        int reason;
        const char* bytes;
    } cases[] = {
        {"log.tar.bz2", true, -1, "BZh9data"},         {"empty", true, -1, ""},
        {"missing", false, TF_NOT_FOUND, ""},          {"../secret", false, TF_NOT_FOUND, ""},
        {"sub/../../secret", false, TF_NOT_FOUND, ""}, {"link", false, TF_PERMISSION_DENIED, ""},
        {"sub", false, TF_PERMISSION_DENIED, ""},
    };
    for (const auto& c : cases) {
        FilePayload payload;
        EXPECT_EQ(svc->fill_file_payload(c.name, payload), c.success) << c.name;
        EXPECT_EQ(payload.file_name(), c.name);
        EXPECT_EQ(payload.success(), c.success);
        if (c.reason >= 0) {
            EXPECT_EQ(payload.failed_reason(), c.reason) << c.name;
        }
        EXPECT_EQ(payload.payload(), c.bytes) << c.name;
    }
}

TEST_F(transfer, files_are_copied_in_read_and_removed) {
    test::write_file(dir / "report.tar.bz2", "first");
    EXPECT_TRUE(svc->copy_file_into(dir / "report.tar.bz2"));
    test::write_file(dir / "report.tar.bz2", "second");
    EXPECT_TRUE(svc->copy_file_into(dir / "report.tar.bz2"));
    std::shared_ptr<std::uint8_t[]> data;
    std::uint32_t size = 0;
    ASSERT_TRUE(svc->stream_from_file_to_array("report.tar.bz2", data, size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), size), "first");
    test::write_file(folder / "empty", "");
    EXPECT_TRUE(svc->stream_from_file_to_array("empty", data, size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(svc->stream_from_file_to_array("nothing", data, size));
    EXPECT_TRUE(log.contains("ERROR", "Failed to find file: nothing"));
    fs::create_directory(folder / "sub");
    EXPECT_FALSE(svc->stream_from_file_to_array("sub", data, size));
    EXPECT_TRUE(log.contains("ERROR", "Permission denied failure for reading in file: sub"));
    EXPECT_TRUE(svc->remove_transfer_file("report.tar.bz2"));
    EXPECT_FALSE(fs::exists(folder / "report.tar.bz2"));
    EXPECT_TRUE(svc->remove_transfer_file("report.tar.bz2"));
    test::write_file(dir / "keep", "x");
    EXPECT_TRUE(svc->remove_transfer_file("../keep"));
    EXPECT_TRUE(fs::exists(dir / "keep"));
}

TEST(transfer_folder, an_unmakeable_folder_is_reported) {
    test::temp_dir dir("transfer-bad");
    test::write_file(dir / "file", "x");
    test::log_capture log("file_transfer_svc");
    EXPECT_FALSE(file_transfer_svc::initialize(
        std::make_shared<file_transfer_svc_pb>(dir / "file" / "transfer")));
    EXPECT_TRUE(log.contains("ERROR", "Failed to create file transfer directory (\""));
    EXPECT_TRUE(file_transfer_svc::initialize(std::make_shared<file_transfer_svc_pb>(dir / "file")))
        << "a plain file in its place counts as there";
    file_transfer_svc::release_instance();
}

}  // namespace
}  // namespace qvo
