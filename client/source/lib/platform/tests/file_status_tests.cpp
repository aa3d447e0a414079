// Status of paths: the device and inode tell what a path leads to, through links or not.
#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "testing/temp_dir.hpp"

namespace {
namespace fs = platform::fs;

TEST(FileStatus, DeviceAndInodeNameWhatAPathLeadsTo) {
    meshfold::testing::TempDir temp;
    const std::string directory = temp.makeDir("d");
    const std::string other = temp.makeDir("e");
    const std::string link = temp.makeSymlink(".", "d/self");
    fs::Status target, throughLink, unfollowed, elsewhere;
    ASSERT_EQ(fs::queryStatus(directory, true, target), 0);
    ASSERT_EQ(fs::queryStatus(link, true, throughLink), 0);
    ASSERT_EQ(fs::queryStatus(link, false, unfollowed), 0);
    ASSERT_EQ(fs::queryStatus(other, true, elsewhere), 0);
    EXPECT_NE(target.inode, 0u);
    EXPECT_EQ(throughLink.device, target.device);
    EXPECT_EQ(throughLink.inode, target.inode);
    EXPECT_NE(unfollowed.inode, target.inode); // the link itself
    EXPECT_NE(elsewhere.inode, target.inode);
}
} // namespace
