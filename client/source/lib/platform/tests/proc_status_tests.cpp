#include <gtest/gtest.h>

#include <string>

#include "../src/system/proc_status.hpp"
#include "testing/temp_dir.hpp"

namespace {

// A field is found wherever it stands in the file, whatever the lines before it hold, and only a
// line that starts with its whole name is it.
TEST(ProcStatus, AFieldIsReadWhereverItStands) {
    const std::string longGroups = "Groups:\t" + [] {
        std::string ids;
        for (int i = 0; i < 3000; ++i)
            ids += std::to_string(100000 + i) + " ";
        return ids;
    }() + "\n";
    struct Case {
        const char* what;
        const char* name;
        std::string text;
        bool found;
        const char* value;
    } cases[] = {
        {"first line", "SigBlk:", "SigBlk:\t0000000000000400\nName:\tx\n", true, "0000000000000400"},
        {"after a long groups line", "SigBlk:", "Name:\tx\n" + longGroups + "SigBlk:\t0000000000000001\n", true,
         "0000000000000001"},
        {"at the end, no newline", "TracerPid:", "Name:\tx\nTracerPid:\t42", true, "42"},
        {"a longer name that begins alike", "SigBlk:", "SigBlkX:\t7\nSigBlk:  5\n", true, "5"},
        {"the name inside another line", "SigBlk:", "Name:\tSigBlk:\t9\n", false, ""},
        {"missing", "SigBlk:", "Name:\tx\nSigIgn:\t0\n", false, ""},
        {"empty file", "SigBlk:", "", false, ""},
    };
    meshfold::testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.join("status");
        dir.writeFile("status", c.text);
        char value[32] = "untouched";
        EXPECT_EQ(platform::proc_status::field(path.c_str(), c.name, value), c.found);
        if (c.found) {
            EXPECT_STREQ(value, c.value);
        }
    }
    char value[8];
    EXPECT_FALSE(platform::proc_status::field(dir.join("none").c_str(), "SigBlk:", value));
}

// A value longer than the caller's room is cut to it, and the process's own status answers.
TEST(ProcStatus, ALongValueIsCutAndTheProcessesOwnStatusAnswers) {
    meshfold::testing::TempDir dir;
    dir.writeFile("status", "SigBlk:\t0123456789abcdef\n");
    char shortValue[5];
    ASSERT_TRUE(platform::proc_status::field(dir.join("status").c_str(), "SigBlk:", shortValue));
    EXPECT_STREQ(shortValue, "0123");
    char mask[64];
    ASSERT_TRUE(platform::proc_status::field("/proc/self/status", "SigBlk:", mask));
    EXPECT_EQ(std::string(mask).size(), 16u);
}

} // namespace
