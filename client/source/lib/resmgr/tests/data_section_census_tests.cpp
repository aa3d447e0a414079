#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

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

// Threads whose first use of one slot comes at the same time share the one storage that the first
// of them makes: no thread's registrations land in a storage that another thread replaced (and
// freed), and every thread's section of one path is the same object.
TEST(CensusThreads, FirstUseFromSeveralThreadsMakesOneStorage) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SmartPointer<DSCStuff> slot;
        std::vector<DataSectionPtr> own(kThreads);
        std::vector<DataSectionPtr> shared(kThreads);
        std::vector<DataSectionPtr> found(kThreads);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            own[t] = SizedSection::make("own", 1);
            shared[t] = SizedSection::make("shared", 1);
            threads.emplace_back([&, t] {
                DataSectionCensus::store(&slot);
                start.arrive_and_wait();
                DataSectionCensus::add("own/" + std::to_string(t), own[t]);
                shared[t] = DataSectionCensus::add("shared", shared[t]);
                found[t] = DataSectionCensus::find("own/" + std::to_string(t));
                DataSectionCensus::del(nullptr);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_TRUE(slot);
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(found[t], own[t]) << "round " << round << ", thread " << t;
            EXPECT_EQ(shared[t], shared[0]);
        }
        EXPECT_EQ(slot->sectionsByPath.size(), static_cast<size_t>(kThreads + 1));
        // The threads' redirections end with them; the sections outlive the storage here.
        slot = nullptr;
    }
}
