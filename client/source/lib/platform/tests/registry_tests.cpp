/*
 * Checks a registry whose values are looked up by root, key path and value name. The values are
 * shared by the whole process, so what a test sets stays visible to later ones until it is removed
 * or reset; the tests here end by resetting or leave nothing set.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>

namespace {
using platform::registry::Root;

TEST(Registry, HoldsTheLongPathSwitchAndMatchesNamesRegardlessOfCase) {
    // Drops whatever an earlier test set, so the lookups below see only the built-in values.
    platform::registry::resetForTesting();
    uint32_t value = 0;
    EXPECT_TRUE(platform::registry::queryDword(Root::LocalMachine, "System\\CurrentControlSet\\Control\\FileSystem",
                                               "LongPathsEnabled", value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(platform::registry::queryDword(Root::LocalMachine, "SYSTEM\\currentcontrolset\\control\\filesystem",
                                               "longpathsenabled", value));
    // The root is part of the lookup: the same path and name under the other root find nothing.
    EXPECT_FALSE(platform::registry::queryDword(Root::CurrentUser, "System\\CurrentControlSet\\Control\\FileSystem",
                                                "LongPathsEnabled", value));
    EXPECT_FALSE(platform::registry::queryDword(Root::LocalMachine, "SOFTWARE\\Vantoril", "hardware_id", value));
}

TEST(Registry, TestsSetAndRemoveValues) {
    platform::registry::setDwordForTesting(Root::CurrentUser, "Software\\Test", "Answer", 42);
    uint32_t value = 0;
    EXPECT_TRUE(platform::registry::queryDword(Root::CurrentUser, "software\\test", "answer", value));
    EXPECT_EQ(value, 42u);
    // An empty optional removes the value, so the next query reports it missing rather than giving
    // 42 or 0.
    platform::registry::setDwordForTesting(Root::CurrentUser, "Software\\Test", "Answer", std::nullopt);
    EXPECT_FALSE(platform::registry::queryDword(Root::CurrentUser, "Software\\Test", "Answer", value));
    platform::registry::resetForTesting();
}

TEST(Registry, TextValuesAreKeptApartFromNumbers) {
    std::u16string text;
    EXPECT_FALSE(platform::registry::queryString(Root::CurrentUser, "SOFTWARE\\Vantoril", "hardware_id", text));
    platform::registry::setStringForTesting(Root::CurrentUser, "SOFTWARE\\Vantoril", "hardware_id", u"ab-12");
    EXPECT_TRUE(platform::registry::queryString(Root::CurrentUser, "software\\vantoril", "HARDWARE_ID", text));
    EXPECT_EQ(text, u"ab-12");
    uint32_t number = 0;
    // The name exists but holds text, so a number query fails just as it does for a missing value.
    EXPECT_FALSE(platform::registry::queryDword(Root::CurrentUser, "SOFTWARE\\Vantoril", "hardware_id", number));
    platform::registry::resetForTesting();
    // A reset also drops text values, not only numbers.
    EXPECT_FALSE(platform::registry::queryString(Root::CurrentUser, "SOFTWARE\\Vantoril", "hardware_id", text));
}
} // namespace
