#include <gtest/gtest.h>

#include "resmgr/data_section_census.hpp"
#include "sized_section.hpp"

using resmgr_test::SizedSection;

namespace {

// Each test runs on a storage of its own, through the census's per-thread redirection.
class Census : public ::testing::Test {
protected:
    void SetUp() override { DataSectionCensus::store(&slot); }
    void TearDown() override {
        DataSectionCensus::store(nullptr);
        slot = nullptr;
    }

    SmartPointer<DSCStuff> slot;
};

} // namespace

TEST_F(Census, FindBeforeAnyAddMakesNoStorage) {
    EXPECT_FALSE(DataSectionCensus::find("a.xml"));
    DataSectionCensus::del(nullptr);
    DataSectionCensus::clear();
    EXPECT_FALSE(slot);
}

TEST_F(Census, OnePathSharesOneLiveSection) {
    bool secondDestroyed = false;
    DataSectionPtr first = SizedSection::make("a", 1);
    EXPECT_EQ(DataSectionCensus::add("dir/a", first), first);
    EXPECT_EQ(DataSectionCensus::add("dir/a", SizedSection::make("a", 1, &secondDestroyed)), first);
    EXPECT_TRUE(secondDestroyed);
    EXPECT_EQ(first->refCount(), 1);
    EXPECT_EQ(DataSectionCensus::find("dir/a"), first);
    EXPECT_FALSE(DataSectionCensus::find("dir"));

    first = nullptr;
    EXPECT_FALSE(DataSectionCensus::find("dir/a"));
    EXPECT_TRUE(slot->sectionsByPath.empty());
    EXPECT_TRUE(slot->pathsBySection.empty());
}

TEST_F(Census, ClearForgetsButKeepsTheSections) {
    bool destroyed = false;
    DataSectionPtr section = SizedSection::make("a", 1, &destroyed);
    DataSectionCensus::add("a", section);
    DataSectionCensus::clear();
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(DataSectionCensus::find("a"));
    DataSectionPtr other = SizedSection::make("b", 1);
    DataSectionCensus::add("b", other);
    section = nullptr; // finds nothing of its own to remove
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(DataSectionCensus::find("b"), other);

    DataSectionPtr never = SizedSection::make("c", 1);
    DataSectionCensus::del(never.get());
    EXPECT_EQ(slot->sectionsByPath.size(), 1u);
}

// A section whose count has reached zero is on its way out: it is absent to find, and add puts a
// new section in its place; its own removal then finds nothing of it.
TEST_F(Census, SectionBeingDestroyedCountsAsAbsent) {
    DataSectionPtr replacement = SizedSection::make("a", 1);
    DataSectionPtr seenWhileDying;
    DataSectionPtr addedWhileDying;
    {
        auto* dying = new SizedSection("a", 1);
        dying->onDestroy = [&] {
            seenWhileDying = DataSectionCensus::find("a");
            addedWhileDying = DataSectionCensus::add("a", replacement);
        };
        DataSectionCensus::add("a", DataSectionPtr(dying));
    }
    EXPECT_FALSE(seenWhileDying);
    EXPECT_EQ(addedWhileDying, replacement);
    EXPECT_EQ(DataSectionCensus::find("a"), replacement);
    EXPECT_EQ(slot->pathsBySection.size(), 1u);
}

// A section is registered under one path at most; a second path for it registers nothing, so no
// entry can outlive the section.
TEST_F(Census, SecondPathOfOneSectionIsNotRegistered) {
    DataSectionPtr section = SizedSection::make("a", 1);
    DataSectionCensus::add("a", section);
    EXPECT_EQ(DataSectionCensus::add("b", section), section);
    EXPECT_FALSE(DataSectionCensus::find("b"));
    section = nullptr;
    EXPECT_TRUE(slot->sectionsByPath.empty());
}

TEST(CensusStorage, FiniDropsTheThreadsStorage) {
    SmartPointer<DSCStuff> slot;
    DataSectionCensus::store(&slot);
    DataSectionPtr section = SizedSection::make("a", 1);
    DataSectionCensus::add("a", section);
    ASSERT_TRUE(slot);
    DataSectionCensus::fini();
    EXPECT_FALSE(slot);
    EXPECT_FALSE(DataSectionCensus::find("a"));
    DataSectionCensus::store(nullptr);
}
