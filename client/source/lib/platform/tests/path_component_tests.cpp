/*
 * Runs names through PathComponent::check and joins accepted ones with joinPath and appendPath.
 * check answers twice: an optional that is empty on refusal, and a reason pointer that is null on
 * acceptance.
 */
#include "platform/path_component.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every form that a path reading of the name would take for more than one name is refused,
// with its reason; anything else is one component, joined to its directory as it is.
TEST(PathComponent, OnlyOneComponentIsCheckedAndItIsJoinedAsItIs) {
    // Several cases sit on a boundary: 255 bytes pass and 256 do not, and one character before a
    // colon reads as a drive while "ab:c" passes. The NUL case gives its length, 3, since a plain
    // literal would end at "a".
    const struct {
        std::string name;
        const char* problem; // null: accepted
    } cases[] = {
        {"", "is empty"},
        {".", "is '.' or '..'"},
        {"..", "is '.' or '..'"},
        {"/abs", "holds a separator"},
        {"a/b", "holds a separator"},
        {"..\\..\\victim.geometry", "holds a separator"},
        {"tail\\", "holds a separator"},
        {"b:s.txt", "starts with a drive"},
        {"a:", "starts with a drive"},
        {"1:x", "starts with a drive"},
        {std::string("a\0b", 3), "holds a NUL"},
        {std::string(256, 'n'), "is longer than 255 bytes"},
        {std::string(255, 'n'), nullptr},
        {"crate.geometry", nullptr},
        {"...", nullptr},
        {".hidden", nullptr},
        {"ab:c", nullptr},
        {"x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.name.substr(0, 20) + "'");
        // A non-null start shows that acceptance really sets the reason to null.
        const char* why = "unset";
        const std::optional<platform::fs::PathComponent> checked = platform::fs::PathComponent::check(c.name, &why);
        if (c.problem == nullptr) {
            EXPECT_EQ(why, nullptr);
            // Must stop the test here, as the lines below dereference the optional.
            ASSERT_TRUE(checked);
            EXPECT_EQ(checked->text(), c.name);
            EXPECT_EQ(platform::fs::joinPath("dir", *checked), "dir/" + c.name);
        } else {
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, c.problem);
            EXPECT_FALSE(checked);
        }
    }
}

TEST(PathComponent, JoinPutsOneSeparatorBetweenDirectoryAndName) {
    const platform::fs::PathComponent name = *platform::fs::PathComponent::check("n.txt");
    // An empty directory adds no separator, which would turn the relative name into the absolute
    // "/n.txt". A trailing backslash counts as a separator too.
    const struct {
        const char* directory;
        const char* joined;
    } cases[] = {{"", "n.txt"}, {"d", "d/n.txt"}, {"d/", "d/n.txt"}, {"d\\", "d\\n.txt"}, {"/", "/n.txt"}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fs::joinPath(c.directory, name), c.joined) << c.directory;
        // appendPath changes its string in place, so each case needs a fresh copy.
        std::string path = c.directory;
        platform::fs::appendPath(path, name);
        EXPECT_EQ(path, c.joined) << c.directory;
    }
}

} // namespace
