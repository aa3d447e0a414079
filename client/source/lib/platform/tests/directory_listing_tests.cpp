#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "testing/temp_dir.hpp"

namespace directory_listing_test {

using meshfold::testing::TempDir;

// A listing checks every name it hands out: an entry whose name a path reading would take for
// more than one name is left out, and the caller is told which and why.
TEST(DirectoryListing, HandsOutOnlyCheckedComponents) {
    TempDir dir;
    for (const char* name : {"n:x.txt", "d:", "..\\x.txt", "tail\\", "ab:c", "plain.txt"})
        dir.writeFile(name, "");
    std::vector<platform::fs::DirEntry> entries;
    std::vector<platform::fs::RefusedEntry> refused;
    ASSERT_EQ(platform::fs::listDirectory(dir.path(), entries, &refused), 0);
    std::vector<std::string> listed;
    for (const platform::fs::DirEntry& entry : entries)
        listed.push_back(entry.name.text());
    EXPECT_EQ(listed, (std::vector<std::string>{"ab:c", "plain.txt"}));
    std::vector<std::string> left;
    for (const platform::fs::RefusedEntry& entry : refused)
        left.push_back(entry.name + ": " + entry.problem);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"..\\x.txt: holds a separator", "d:: starts with a drive",
                                              "n:x.txt: starts with a drive", "tail\\: holds a separator"}));
    entries.clear();
    ASSERT_EQ(platform::fs::listDirectory(dir.path(), entries), 0); // without a caller to tell
    EXPECT_EQ(entries.size(), 2u);
}

} // namespace directory_listing_test
