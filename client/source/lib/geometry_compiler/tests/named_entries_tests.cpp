// The compiler's named lists: the order of adding is kept, names are found through the index,
// and the index follows every removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry_compiler/named_entries.hpp"

namespace {

using Entries = geometry_compiler::NamedEntries<int>;

std::vector<std::string> namesOf(const Entries& entries) {
    std::vector<std::string> names;
    for (const auto& [name, value] : entries) {
        names.push_back(name);
    }
    return names;
}

TEST(NamedEntries, KeepsTheOrderAndFindsEveryName) {
    Entries entries;
    // Many names, so that the index grows through several rehashes, and names that differ only
    // in case or by a terminating byte.
    std::vector<std::string> names = {"b.vertices", "B.vertices", "a.indices", std::string("a\0x", 3)};
    for (int i = 0; i < 5000; ++i) {
        names.push_back("part" + std::to_string(i) + ".vertices");
    }
    for (size_t i = 0; i < names.size(); ++i) {
        entries.append(names[i], int(i));
    }
    EXPECT_EQ(namesOf(entries), names);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(entries.indexOf(names[i]), i) << names[i];
        ASSERT_NE(entries.find(names[i]), nullptr);
        EXPECT_EQ(*entries.find(names[i]), int(i));
    }
    for (const char* missing : {"", "a", "b.Vertices", "part5000.vertices"}) {
        EXPECT_FALSE(entries.contains(missing)) << missing;
        EXPECT_EQ(entries.find(missing), nullptr) << missing;
        EXPECT_EQ(entries.indexOf(missing), Entries::npos) << missing;
    }
}

TEST(NamedEntries, RemovalsLeaveTheIndexInStep) {
    Entries entries;
    entries.append("first", 1);
    entries.append("second", 2);
    entries.pop_back();
    EXPECT_FALSE(entries.contains("second"));
    // The name can be added again, at its new place.
    entries.append("third", 3);
    entries.append("second", 4);
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"first", "third", "second"}));
    EXPECT_EQ(entries.indexOf("second"), 2u);
    EXPECT_EQ(*entries.find("second"), 4);
    // Values change in place; the index still finds them.
    entries[0].second = 10;
    EXPECT_EQ(*entries.find("first"), 10);
    entries.clear();
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(entries.contains("first"));
    entries.append("first", 5);
    EXPECT_EQ(entries.indexOf("first"), 0u);
}

} // namespace
