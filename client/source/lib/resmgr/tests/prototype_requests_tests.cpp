#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <tuple>
#include <vector>

#include "red/ppa.hpp"
#include "resmgr/prototype_requests.hpp"
#include "resource_root_fixture.hpp"
#include "testing/prototype_database_file.hpp"

namespace prototype_requests_test {

// A record type of the database whose loader reads a decimal tag from the id's file, so that
// every record tells which file it came from.
struct Box {
    uint32_t tag = 0;
    uint32_t size = 0;
};

bool load(Box& box, ResourceID id) {
    const DataSectionPtr& root = ZQResource::borrow()->rootSection();
    const BinaryBlockPtr bytes = root ? root->readBinary(resmgr::getResourcePath(id)) : BinaryBlockPtr();
    if (!bytes || !bytes->hasData()) {
        return false;
    }
    const char* end = bytes->cdata() + bytes->len();
    return std::from_chars(bytes->cdata(), end, box.tag).ptr == end;
}

} // namespace prototype_requests_test

template <>
struct red::ppa::TypeOf<prototype_requests_test::Box> {
    using Box = prototype_requests_test::Box;
    static constexpr Field fields[] = {RED_PPA_PLAIN(Box, tag), RED_PPA_PLAIN(Box, size)};
    static constexpr TypeInfo info{"Box", sizeof(Box), fields};
};

namespace prototype_requests_test {

using resmgr::PrototypeDatabase;
using resmgr::PrototypeTypeRegistration;

// Box's registration, made once per process (a type is registered once) in a table of its own.
const PrototypeTypeRegistration& boxType() {
    static const PrototypeTypeRegistration registration = [] {
        const auto previous = resmgr::replacePrototypeTypesForTesting({});
        const PrototypeDatabase::Registrator<Box> registrator(0, "Box");
        PrototypeTypeRegistration registered = resmgr::registeredPrototypeType(0);
        resmgr::replacePrototypeTypesForTesting(previous);
        return registered;
    }();
    return registration;
}

// A resource root over a temporary directory whose database knows Box; each box is a file
// "boxes/<name>" holding its tag.
class Prototypes : public resmgr_test::ResourceRoot {
protected:
    void SetUp() override {
        previous_ = resmgr::replacePrototypeTypesForTesting({boxType()});
        temp.makeDir("content");
        temp.makeDir("boxes");
        startOverTemp();
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    }
    void TearDown() override {
        ResourceRoot::TearDown();
        resmgr::replacePrototypeTypesForTesting(previous_);
    }

    // Starts the root again over the same directory, as a new process would: the database
    // starts from the file saved last.
    void restart() {
        stop();
        startOverTemp();
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    }

    // `use` run on the database under the prototype mutex.
    template <typename Use>
    static auto db(Use use) {
        return ZQResource::borrow()->withPrototypes(use);
    }
    static ResourceID idOf(const std::string& name) {
        const std::string path = "boxes/" + name;
        return resmgr::getResourceId(path.data(), path.size());
    }
    void writeBox(const std::string& name, uint32_t tag) {
        temp.writeFile("boxes/" + name, std::to_string(tag));
        ZQResource::purgeAll();
    }
    void removeBox(const std::string& name) {
        std::remove(temp.join("boxes/" + name).c_str());
        ZQResource::purgeAll();
    }
    // The tag of the record a request answers, 0 for none. A record of a loaded file lies
    // where the file put it, maybe unaligned.
    static uint32_t tagOf(const std::string& name, bool reload = false) {
        return resmgr::withPrototype<Box>(idOf(name), reload, [](const Box* box) {
            return box == nullptr
                       ? 0u
                       : red::ppa::load<uint32_t>(reinterpret_cast<const uint8_t*>(box) + offsetof(Box, tag));
        });
    }
    void unload(const std::string& name) {
        const bool unloaded = db([&](resmgr::PrototypeDatabase& database) {
            const int32_t at = database.dynamicResourceMap().find(idOf(name));
            if (at < 0) {
                return false;
            }
            database.unloadDynamicPrototype<Box>(idOf(name), database.dynamicResourceMap().getValuePtr(at)->index());
            return true;
        });
        ASSERT_TRUE(unloaded);
    }

private:
    std::vector<PrototypeTypeRegistration> previous_;
};

// A database saved after loads, a reload that fails and an unload answers, in the next process,
// every id with its own record; a record that failed or was unloaded is loaded again from its
// file; the records of a loaded file go on into the next save.
TEST_F(Prototypes, SavedDatabaseAnswersEachIdWithItsOwnRecordAcrossProcesses) {
    for (const auto& [name, tag] : {std::pair{"a", 1u}, {"b", 2u}, {"c", 3u}, {"d", 4u}}) {
        writeBox(name, tag);
        ASSERT_EQ(tagOf(name), tag);
    }
    removeBox("b");
    EXPECT_EQ(tagOf("b", true), 0u); // its slot is free now
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));

    restart();
    EXPECT_TRUE(db([&](resmgr::PrototypeDatabase& d) { return d.existInStaticDatabase(idOf("d")); }));
    EXPECT_EQ(tagOf("a"), 1u);
    EXPECT_EQ(tagOf("c"), 3u);
    EXPECT_EQ(tagOf("d"), 4u);
    writeBox("b", 2);
    EXPECT_EQ(tagOf("b"), 2u) << "a failed load is not kept by the file";
    writeBox("e", 5);
    EXPECT_EQ(tagOf("e"), 5u);
    writeBox("f", 6);
    EXPECT_EQ(tagOf("f"), 6u);
    unload("f");
    removeBox("c");
    EXPECT_EQ(tagOf("c", true), 0u); // hides the loaded record
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));

    restart();
    for (const char* name : {"a", "b", "d", "e", "f"}) {
        removeBox(name);
    }
    EXPECT_EQ(tagOf("a"), 1u);
    EXPECT_EQ(tagOf("b"), 2u);
    EXPECT_EQ(tagOf("d"), 4u);
    EXPECT_EQ(tagOf("e"), 5u);
    EXPECT_EQ(tagOf("f"), 0u) << "an unloaded record is not saved";
    writeBox("c", 30);
    EXPECT_EQ(tagOf("c"), 30u);
}

// Requests that name an id's path in their messages (a wrong type, a damaged index) and the
// existence test of the dynamic map run beside threads that add paths and dynamic entries.
TEST_F(Prototypes, RequestsReadPathsAndEntriesBesideThreadsThatAddThem) {
    writeBox("damaged", 1);
    ASSERT_EQ(tagOf("damaged"), 1u);
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    temp.writeFile("content/assets.bin",
                   meshfold::testing::withEveryPrototypeEntryAt(temp.readFile("content/assets.bin"), 0, 99));
    restart();
    ASSERT_EQ(db([&](resmgr::PrototypeDatabase& d) {
                  return d.dynamicResourceMap().insert(idOf("wrong"), PrototypeInfo::make(PrototypeInfo::LOADED, 5, 0),
                                                       false);
              }),
              red::data::EC_SUCCESS);

    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                answered += tagOf("damaged") + tagOf("wrong") + tagOf("missing/" + std::to_string(t * kRounds + i));
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < 3000; ++i) {
            idOf("added/" + std::to_string(i));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_TRUE(ZQResource::borrow()->existInDynamicDatabase(idOf("wrong")));
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered, 0);
    EXPECT_TRUE(log.contains("ERROR: [Other] Prototype boxes/damaged: index 99 beyond the 1 static Box prototypes. "
                             "No operation is done.\n"));
    EXPECT_TRUE(log.contains("ERROR: [Other] Invalid type for prototype boxes/wrong: Box expected, <unregistered "
                             "type> found. No operation is done.\n"));
    EXPECT_EQ(resmgr::getResourcePath(idOf("added/2999")), "boxes/added/2999");
}

// Saves and resets beside a thread that requests with reload: the save reads the dynamic map,
// the slots and the records, which a reload frees and writes, under the same prototype mutex.
TEST_F(Prototypes, SavesAndResetsBesideAThreadRequestingWithReload) {
    writeBox("a", 7);
    writeBox("b", 8);
    constexpr int kRounds = 150;
    std::atomic<bool> done{false};
    std::thread requester([&] {
        for (int i = 0; i < kRounds * 4 && !done; ++i) {
            tagOf("a", true);
            tagOf("b", i % 2 == 0);
        }
    });
    int saved = 0;
    for (int i = 0; i < kRounds; ++i) {
        saved += ZQResource::borrow()->savePrototypeDatabase("") ? 1 : 0;
        if (i % 50 == 49) {
            ZQResource::borrow()->resetPrototypeDatabase();
        }
        ZQResource::borrow()->existInStaticDatabase(idOf("a"));
    }
    done = true;
    requester.join();
    EXPECT_EQ(saved, kRounds);
    restart();
    EXPECT_FALSE(log.contains("Corrupted assets database!"));
}

// Records are read while the prototype mutex is held: a thread that resets the database (which
// frees every record) and reloads beside readers never frees a record while one is read.
TEST_F(Prototypes, RecordsAreReadUnderTheMutexBesideAThreadThatResets) {
    const std::vector<std::pair<std::string, uint32_t>> boxes = {{"a", 7}, {"b", 8}, {"c", 9}};
    for (const auto& [name, tag] : boxes) {
        writeBox(name, tag);
    }
    constexpr int kRounds = 400;
    std::atomic<bool> done{false};
    std::thread resetter([&] {
        for (int i = 0; i < kRounds && !done; ++i) {
            ZQResource::borrow()->resetPrototypeDatabase();
            tagOf("a", true);
        }
    });
    // A reset drops the paths added since the file too, so a request meanwhile may find nothing;
    // a record found is always whole.
    std::atomic<int> wrong{0};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                for (const auto& [name, tag] : boxes) {
                    const uint32_t read = tagOf(name);
                    found += read == tag ? 1 : 0;
                    wrong += read == tag || read == 0 ? 0 : 1;
                }
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    done = true;
    resetter.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(found, 0);
}

// Every path that an entry point takes is kept only when a saved database holds it and loads it
// back whole, however long; a path with a record no database may hold (a drive-form component
// below another, the empty component of "C:/" or "/", an over-long component) is refused where
// it enters, with an ERROR naming it, and the database saved after it still loads.
TEST_F(Prototypes, PathsAreKeptOnlyWhenTheSavedDatabaseLoadsThemBack) {
    std::string deep = "boxes";
    for (int i = 0; i < 40; ++i) {
        deep += "/folder" + std::to_string(i);
    }
    deep += "/leaf.dds"; // far past 258 characters
    struct Case {
        std::string path;
        std::string kept; // the path given back, empty when refused
    };
    const std::vector<Case> cases = {
        {"boxes/hull.dds", "boxes/hull.dds"},
        {deep, deep},
        {"/abs/x", "/abs/x"},
        {"C:/game/a.dds", "C:/game/a.dds"},
        {"boxes/c:leaf.dds", ""},
        {"C:/", ""},
        {"/", "."},
        {"boxes/" + std::string(256, 'n'), ""},
    };
    // Half through a request for an id, half through expanding the storage from counted texts.
    std::vector<ResourceID> ids;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string& path = cases[i].path;
        if (i % 2 == 0) {
            ids.push_back(resmgr::getResourceId(path.data(), path.size()));
        } else {
            SimpleStringPrototype record;
            record.size = static_cast<uint32_t>(path.size() + 1);
            record.data = const_cast<char*>(path.c_str());
            ZQResource::borrow()->expandPathsWith(&record, 1);
            ids.push_back(resmgr::resourceIdOfPath(path));
        }
        EXPECT_EQ(cases[i].kept.empty(), log.contains("is not kept")) << path;
        log.clear();
    }
    writeBox("hull.dds", 3);
    ASSERT_EQ(tagOf("hull.dds"), 3u);
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    restart();
    EXPECT_FALSE(log.contains("ERROR")) << log.text();
    EXPECT_TRUE(db([&](resmgr::PrototypeDatabase& d) { return d.existInStaticDatabase(idOf("hull.dds")); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(resmgr::getResourcePath(ids[i]), cases[i].kept) << cases[i].path;
    }
}

// A reading under the prototype mutex answers only values that own what they hold: the compiler
// refuses every answer that could refer into a record or the database after the unlock.
template <typename Use>
concept ReadsARecord = requires(Use use) {
    resmgr::withPrototype<Box>(ResourceID{}, false, use);
};
template <typename Use>
concept ReadsTheDatabase = requires(Use use) {
    ZQResource::borrow()->withPrototypes(use);
};

TEST(PrototypeAnswers, OnlyValuesThatOwnWhatTheyHoldLeaveTheMutex) {
    static_assert(ReadsARecord<decltype([](const Box*) {})>);
    static_assert(ReadsARecord<decltype([](const Box* box) { return box != nullptr ? box->tag : 0u; })>);
    static_assert(ReadsARecord<decltype([](const Box*) {
        return std::optional<std::vector<std::pair<std::string, std::tuple<ResourceID, StringID>>>>();
    })>);
    static_assert(!ReadsARecord<decltype([](const Box* box) { return box; })>);
    static_assert(!ReadsARecord<decltype([](const Box* box) -> const Box& { return *box; })>);
    static_assert(!ReadsARecord<decltype([](const Box* box) { return std::cref(*box); })>);
    static_assert(!ReadsARecord<decltype([](const Box* box) { return std::optional(std::cref(*box)); })>);
    static_assert(!ReadsARecord<decltype([](const Box* box) { return std::span<const Box>(box, 1); })>);
    static_assert(!ReadsARecord<decltype([](const Box*) { return std::string_view("x"); })>);
    static_assert(!ReadsARecord<decltype([](const Box* box) { return std::vector<const Box*>{box}; })>);
    static_assert(!ReadsARecord<decltype([](const Box* box) { return std::pair(1, box); })>);
    static_assert(!ReadsARecord<decltype([](const Box* box) { return *box; })>);
    static_assert(!ReadsARecord<decltype([](const Box*) { return &Box::tag; })>);
    static_assert(ReadsTheDatabase<decltype([](resmgr::PrototypeDatabase&) { return 1; })>);
    static_assert(!ReadsTheDatabase<decltype([](resmgr::PrototypeDatabase& database) { return std::ref(database); })>);
    static_assert(!ReadsTheDatabase<decltype([](resmgr::PrototypeDatabase& database) { return &database; })>);
}

} // namespace prototype_requests_test
