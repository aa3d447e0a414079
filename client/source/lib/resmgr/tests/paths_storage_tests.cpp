#include "cstdrq/zq_util.hpp"
#include "resmgr/resmgr_identifier_operations.hpp"
#include "resmgr/resmgr_paths_storage.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {
ResourceID request(resmgr::PathsStorage& paths, std::string_view path) {
    ResourceID id;
    resmgr::requestResourceIdIn(paths, id, path.data(), path.size());
    return id;
}

std::string pathOf(const resmgr::PathsStorage& paths, ResourceID id) {
    std::string out = "not set";
    paths.getPath(out, id);
    return out;
}

ResourceID idOf(std::string_view normalised) { return resmgr::computeResourceId(normalised); }

TEST(PathsStorage, StoresPathsAsChainsOfLastComponents) {
    resmgr::PathsStorage paths;
    paths.init(0);
    const ResourceID id = request(paths, "a\\b/../c");
    EXPECT_EQ(id, idOf("a/c"));
    EXPECT_EQ(paths.size(), 2u); // c under a/c, a under a
    EXPECT_EQ(pathOf(paths, id), "a/c");
    EXPECT_EQ(pathOf(paths, idOf("a")), "a");

    request(paths, "a/c/d");
    EXPECT_EQ(paths.size(), 3u); // a/c and a were known
    EXPECT_EQ(request(paths, ""), idOf("."));
    EXPECT_EQ(pathOf(paths, idOf(".")), ".");
}

TEST(PathsStorage, RebuildsPathsWholeIncludingALeadingSlash) {
    resmgr::PathsStorage paths;
    paths.init(16);
    const std::string longest = std::string(100, 'p') + "/" + std::string(157, 'q'); // 258 characters
    const std::string longer = std::string(100, 'p') + "/" + std::string(158, 'q');
    const std::string deep = [] {
        std::string path;
        for (int i = 0; i < 200; ++i)
            path += "\\\\d\xC3\xA9" + std::to_string(i);
        return path;
    }();
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/a/b", "/a/b"},
        {"C:\\x\\..", ""}, // "C:/": its last record, the empty name below "C:", is refused
        {"content/Models/Tank.primitives", "content/Models/Tank.primitives"},
        {longest, longest},
        {longer, longer},                    // past 258 characters
        {deep, ZQUtil::normalisePath(deep)}, // runs of separators and bytes past ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathOf(paths, request(paths, c.path)), c.expected) << c.path;
    EXPECT_EQ(pathOf(paths, idOf("")), ""); // the entry with the empty name
}

TEST(PathsStorage, UnknownIdentifiersAndBrokenChainsGiveTheEmptyText) {
    resmgr::PathsStorage paths;
    paths.init(0);
    EXPECT_EQ(pathOf(paths, ResourceID{42}), "");

    char name[] = "leaf";
    PathInfoPrototype record{7, 99, {5, 0, name}}; // its parent 99 is unknown
    paths.reset(PathsStoragePrototype{1, 0, &record});
    EXPECT_EQ(pathOf(paths, ResourceID{7}), "");

    // Loaded records are read from a file: a record without a name, and chains that run in a
    // circle, give no path either.
    PathInfoPrototype damaged[] = {
        {1, 0, {0, 0, name}},    // no name
        {2, 0, {5, 0, nullptr}}, // no name bytes
        {3, 4, {5, 0, name}},    // 3 -> 4 -> 3 -> ...
        {4, 3, {5, 0, name}},    //
        {5, 5, {5, 0, name}},    // its own parent
        {6, 1, {5, 0, name}},    // a nameless parent
    };
    paths.reset(PathsStoragePrototype{6, 0, damaged});
    for (uint64_t id = 1; id <= 6; ++id)
        EXPECT_EQ(pathOf(paths, ResourceID{id}), "") << id;
}

TEST(PathsStorage, DumpedRecordsLoadBackAtAnyAddress) {
    resmgr::PathsStorage source;
    source.init(0);
    const ResourceID tank = request(source, "vehicles/tank/hull.primitives");
    const ResourceID slash = request(source, "/root/file");
    ASSERT_EQ(source.size(), 6u);

    std::vector<PathInfoPrototype> records(source.size());
    PathsStoragePrototype dumped{0, 0, records.data()};
    source.dump(dumped);
    ASSERT_EQ(dumped.count, 6u);

    // Copy the records to an odd address, as records of a packed image may lie.
    std::vector<unsigned char> image(1 + sizeof(PathInfoPrototype) * records.size());
    std::memcpy(image.data() + 1, records.data(), sizeof(PathInfoPrototype) * records.size());
    resmgr::PathsStorage loaded;
    loaded.init(dumped.count);
    loaded.reset(PathsStoragePrototype{dumped.count, 0, reinterpret_cast<PathInfoPrototype*>(image.data() + 1)});
    EXPECT_EQ(pathOf(loaded, tank), "vehicles/tank/hull.primitives");
    EXPECT_EQ(pathOf(loaded, slash), "/root/file");

    // Adding to a loaded storage chains onto the loaded records.
    const ResourceID turret = request(loaded, "vehicles/tank/turret.primitives");
    EXPECT_EQ(loaded.size(), 7u);
    EXPECT_EQ(pathOf(loaded, turret), "vehicles/tank/turret.primitives");

    loaded.cleanup();
    EXPECT_EQ(loaded.size(), 0u);
    EXPECT_EQ(pathOf(loaded, tank), "");
}

TEST(PathsStorage, ExpandsFromCountedTextsAndWarnsWhenAnIdentifierNamesAnotherPath) {
    char path[] = "maps/01/space.bin";
    char empty[] = "";
    const SimpleStringPrototype records[] = {{18, 0, path}, {1, 0, empty}, {0, 0, nullptr}};
    resmgr::PathsStorage paths;
    paths.init(4);
    resmgr::expandPathsWithIn(paths, records, 3);
    EXPECT_EQ(pathOf(paths, idOf("maps/01/space.bin")), "maps/01/space.bin");
    EXPECT_EQ(pathOf(paths, idOf(".")), ".");

    // A loaded record that claims the identifier of x/y with another name.
    char other[] = "z";
    PathInfoPrototype record{idOf("x/y").value, 0, {2, 0, other}};
    paths.reset(PathsStoragePrototype{1, 0, &record});
    meshfold::testing::LogCapture log;
    EXPECT_EQ(request(paths, "x/y"), idOf("x/y"));
    EXPECT_TRUE(log.contains("WARNING: [ResMgr] PathsStorage: a path ending in 'y' has the same identifier"));
}

// A zero byte in a path would end the path for every reader of the stored name: such a path is
// not kept, whichever way it comes in, and leaves no record behind.
TEST(PathsStorage, APathWithAZeroByteIsRefusedByEveryWayIn) {
    using std::string_literals::operator""s;
    const std::string texts[] = {"a\0b"s, "\0top"s, "dir/a\0b"s, "a\0b/c"s, "end\0"s, "/x\0/y"s};
    // The counted texts and loaded records outlive the storages that may refer to them.
    std::deque<std::string> names;
    std::deque<PathInfoPrototype> records;
    const struct {
        const char* way;
        std::function<void(resmgr::PathsStorage&, const std::string&)> add;
    } ways[] = {
        {"request", [](resmgr::PathsStorage& paths, const std::string& text) { request(paths, text); }},
        {"counted texts",
         [&](resmgr::PathsStorage& paths, const std::string& text) {
             std::string& name = names.emplace_back(text + '\0');
             const SimpleStringPrototype entry{static_cast<uint32_t>(name.size()), 0, name.data()};
             resmgr::expandPathsWithIn(paths, &entry, 1);
         }},
        {"loaded record",
         [&](resmgr::PathsStorage& paths, const std::string& text) {
             std::string& name = names.emplace_back(text + '\0');
             PathInfoPrototype& record = records.emplace_back(PathInfoPrototype{
                 idOf(ZQUtil::normalisePath(text)).value, 0, {static_cast<uint32_t>(name.size()), 0, name.data()}});
             paths.reset(PathsStoragePrototype{1, 0, &record});
         }},
    };
    for (const auto& way : ways) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(way.way) + ": " + ZQUtil::normalisePath(text));
            resmgr::PathsStorage paths;
            paths.init(4);
            meshfold::testing::LogCapture log;
            way.add(paths, text);
            EXPECT_EQ(paths.size(), 0u);
            EXPECT_EQ(pathOf(paths, idOf(ZQUtil::normalisePath(text))), "");
            EXPECT_TRUE(log.contains("ERROR: [ResMgr] PathsStorage: "));
        }
    }
}

TEST(PathsStorageDeathTest, UseBeforeInitIsFatal) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            resmgr::PathsStorage paths;
            request(paths, "a");
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: pathInfoStorage_"));
}
} // namespace
