#include <gtest/gtest.h>

#include "lib/qvo_mgmt/mobj/sample_interval.h"
#include "lib/qvo_mgmt/mobj/zms_data_archive.h"
#include "support/temp_dir.h"

namespace qvo {
namespace {

using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;

TEST(sample_interval, rates_need_more_than_400_ms_between_real_samples) {
    sample_interval s;
    EXPECT_FALSE(s.long_enough());
    s.take_sample();
    EXPECT_FALSE(s.long_enough()) << "the previous sample is not a time yet";
    s.previous = s.current - milliseconds(400);
    EXPECT_FALSE(s.long_enough());
    s.previous = s.current - milliseconds(400) - microseconds(999);
    EXPECT_FALSE(s.long_enough()) << "whole milliseconds count";
    s.previous = s.current - milliseconds(401);
    EXPECT_TRUE(s.long_enough());
    s.previous = boost::posix_time::ptime(boost::posix_time::neg_infin);
    EXPECT_FALSE(s.long_enough());
}

TEST(zms_data_archive, the_location_is_made_or_taken_over) {
    test::temp_dir dir("zms");
    zms_data_archive archive;
    EXPECT_TRUE(archive.set_data_location(dir / "a" / "b"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
    test::write_file(dir / "file", "x");
    EXPECT_TRUE(archive.set_data_location(dir / "file")) << "an existing path is taken as it is";
    EXPECT_EQ(archive.data_location(), dir / "file");
    EXPECT_FALSE(archive.set_data_location(dir / "file" / "below"));
    EXPECT_EQ(archive.data_location(), dir / "file");
}

}  // namespace
}  // namespace qvo
