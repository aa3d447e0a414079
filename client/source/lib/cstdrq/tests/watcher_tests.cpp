#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cstdrq/debug_output.hpp"
#include "cstdrq/watcher.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/debugger.hpp"

using namespace Watchers;

namespace {
// Each test works on a fresh root.
class WatcherTree : public ::testing::Test {
protected:
    void SetUp() override { releaseRootWatcher(); }
    void TearDown() override { releaseRootWatcher(); }
};

struct Recorder : WatcherVisitor {
    std::vector<std::string> seen;
    bool visit(Mode mode, const std::string& label, const std::string&, const std::string& value,
               const DisplayHint&) override {
        seen.push_back(label + "=" + value + "/" + std::to_string(mode));
        return true;
    }
};

template <typename T>
WatcherPtr data(T& variable, Mode mode = WT_READ_WRITE) {
    return WatcherPtr(new DataWatcher<T>(variable, mode));
}
} // namespace

TEST_F(WatcherTree, PathsMakeDirectoriesAndRefuseBadNames) {
    int a = 1;
    int b = 2;
    cstdrq_test::LogCapture log;
    ASSERT_TRUE(addWatcher("a/b/c", data(a), "the c value"));
    EXPECT_EQ(rootWatcher().getAsString(nullptr, "a/b/c"), "1");

    std::string value, description;
    Mode mode{};
    ASSERT_TRUE(rootWatcher().getAsString(nullptr, "a", value, description, mode));
    EXPECT_EQ(value, "<DIR>");
    EXPECT_EQ(mode, WT_DIRECTORY);
    ASSERT_TRUE(rootWatcher().getAsString(nullptr, "a/b/c", value, description, mode));
    EXPECT_EQ(description, "the c value");

    EXPECT_FALSE(addWatcher("a/b/c", data(b)));
    EXPECT_FALSE(addWatcher("lonely", data(b)));
    EXPECT_FALSE(addWatcher("x/y/", data(b)));
    EXPECT_TRUE(rootWatcher().getChild("x/y"));
    EXPECT_EQ(rootWatcher().getAsString(nullptr, "a//c"), "");

    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR|[CStdRQ] DirectoryWatcher::addChild: tried to replace existing watcher c\n"),
              std::string::npos);
    EXPECT_NE(text.find("DirectoryWatcher::addChild: ImGui Watchers panel cannot display watchers having no "
                        "parent path, like lonely\n"),
              std::string::npos);
    EXPECT_NE(text.find("DirectoryWatcher::addChild: tried to add unnamed child (no trailing slashes please)\n"),
              std::string::npos);
    EXPECT_NE(text.find("DirectoryWatcher::findChild: Empty watcher path segment\n"), std::string::npos);
}

TEST_F(WatcherTree, RefusedWatcherIsReleased) {
    int a = 0;
    ASSERT_TRUE(addWatcher("d/a", data(a)));
    WatcherPtr extra = data(a);
    EXPECT_EQ(extra->refCount(), 1);
    EXPECT_FALSE(addWatcher("d/a", extra));
    EXPECT_EQ(extra->refCount(), 1);
}

TEST_F(WatcherTree, ChildrenAreListedInByteOrderAndRemovedOneByOne) {
    int v = 7;
    for (const char* path : {"dir/ab", "dir/a", "dir/B"})
        ASSERT_TRUE(addWatcher(path, data(v)));
    Recorder recorder;
    ASSERT_TRUE(rootWatcher().visitChildren(nullptr, "dir", recorder));
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"B=7/3", "a=7/3", "ab=7/3"}));

    EXPECT_TRUE(rootWatcher().removeChild("dir/a"));
    EXPECT_FALSE(rootWatcher().removeChild("dir/a"));
    EXPECT_TRUE(rootWatcher().getChild("dir"));
    EXPECT_EQ(rootWatcher().getAsString(nullptr, "dir/ab"), "7");
}

TEST_F(WatcherTree, DataWatchersConvertTextByType) {
    int number = 0;
    int readOnly = 5;
    uint64_t big = 0;
    bool flag = false;
    ASSERT_TRUE(addWatcher("v/int", data(number)));
    ASSERT_TRUE(addWatcher("v/ro", data(readOnly, WT_READ_ONLY)));
    ASSERT_TRUE(addWatcher("v/u64", data(big)));
    ASSERT_TRUE(addWatcher("v/bool", data(flag)));
    DirectoryWatcher& root = rootWatcher();

    EXPECT_TRUE(root.setFromString(nullptr, "v/int", "42abc"));
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(root.setFromString(nullptr, "v/int", "abc"));
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(root.setFromString(nullptr, "v/ro", "1"));
    EXPECT_EQ(readOnly, 5);
    EXPECT_FALSE(root.setFromString(nullptr, "v/int/deeper", "1"));

    EXPECT_TRUE(root.setFromString(nullptr, "v/u64", "18446744073709551615"));
    EXPECT_EQ(root.getAsString(nullptr, "v/u64"), "18446744073709551615");

    const struct {
        const char* text;
        bool accepted;
        bool value;
    } bools[] = {{"TRUE", true, true}, {"false", true, false}, {"1", true, true},
                 {"0", true, false},   {"yes", false, false},  {"2", false, false}};
    for (const auto& c : bools) {
        flag = !c.value;
        EXPECT_EQ(root.setFromString(nullptr, "v/bool", c.text), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(flag, c.value) << c.text;
        }
    }
    flag = true;
    EXPECT_EQ(root.getAsString(nullptr, "v/bool"), "true");
}

TEST(DebugOutput, MessagesReachTheDebuggerChannel) {
    platform::clearDebuggerOutput();
    debugMsg("size %d of %s\n", 12, "cache");
    debugMsgWithPriority(static_cast<DebugMessagePriority>(12), "x", "hi\n");
    debugMsgWithPriority(DebugMessagePriority::WARNING, "", "w\n");
    EXPECT_EQ(platform::debuggerOutput(), "size 12 of cache\n: [x] hi\nWARNING: w\n");
    platform::clearDebuggerOutput();
}
