#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "resmgr/bin_section.hpp"
#include "resmgr/data_section_cache.hpp"
#include "resmgr/data_section_census.hpp"
#include "resmgr/dir_section.hpp"
#include "resmgr/xml_section.hpp"
#include "resource_root_fixture.hpp"
#include "testing/container_writer.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"

namespace {

// Directory sections over a temporary directory mounted on the resource root.
class DirSections : public resmgr_test::ResourceRoot {
protected:
    void SetUp() override {
        temp.writeFile("a.bin", "AAAA");
        temp.writeFile("sub/b.bin", "BB");
        temp.makeDir("empty");
        startOverTemp();
        root = ZQResource::borrow()->rootSection();
    }

    static std::string bytesOf(const DataSectionPtr& section) {
        BinaryBlockPtr block = section ? section->asBinary() : BinaryBlockPtr();
        return block ? std::string(block->cdata(), static_cast<size_t>(block->len())) : std::string();
    }

    DataSectionPtr root;
};

} // namespace

TEST_F(DirSections, ChildrenAreTheDirectoryEntries) {
    EXPECT_EQ(root->countChildren(), 3u);
    EXPECT_EQ(root->childSectionName(0), "a.bin");
    EXPECT_EQ(root->childSectionName(1), "empty");
    EXPECT_EQ(bytesOf(root->openChild(0)), "AAAA");
    EXPECT_EQ(root->bytes(), 1024);
    root->delChild("a.bin");
    root->delChildren();
    EXPECT_EQ(root->countChildren(), 3u);
    EXPECT_TRUE(temp.exists("a.bin"));
}

// An entry whose name holds '\\' is one name on disk; opening it by name would read the path
// back and open another file, so the listing leaves it out with a WARNING.
TEST_F(DirSections, AnEntryNameHoldingABackslashIsNotReadAsAPath) {
    temp.writeFile("sub/..\\a.bin", "inside");
    DataSectionPtr sub = root->findChild("sub");
    ASSERT_TRUE(sub);
    meshfold::testing::LogCapture log;
    ASSERT_EQ(sub->countChildren(), 1u);
    EXPECT_TRUE(log.contains("WARNING: [ResMgr] WinFileSystem: Skipping the entry '..\\a.bin' of 'sub'"));
    EXPECT_EQ(sub->childSectionName(0), "b.bin");
    EXPECT_EQ(bytesOf(sub->openChild(0)), "BB");
}

// A new entry's name becomes a file name: a section copied into the directory whose name is not
// one component ("..\\x" or a drive form such as "a:b") is refused, never written elsewhere.
TEST_F(DirSections, NewEntriesNamedByNoComponentAreRefused) {
    for (const char* name : {"..\\outside.bin", "a:b", "c:", "x/y", "..", ""}) {
        SCOPED_TRACE(name);
        meshfold::testing::LogCapture log;
        EXPECT_FALSE(root->newSection(name));
        EXPECT_TRUE(log.contains(std::string("ERROR: [ResMgr] DirSection: Can't make the entry '") + name + "' in '"));
    }
    EXPECT_EQ(root->countChildren(), 3u);
    EXPECT_FALSE(temp.exists("outside.bin"));
}

// A section's name from outside (a binary section's child, read from a file) merged into a
// directory names one entry of it: one that is not one component ("..", "../x", "..\\x") is
// skipped with a WARNING, so nothing is written beside the directory.
TEST_F(DirSections, MergedNamesOfNoComponentStayInTheDirectory) {
    DataSectionPtr source(new BinSection("source", BinaryBlockPtr()));
    for (const char* name : {"..", "../escaped", "..\\escaped", "a:b", "kept"}) {
        source->newSection(name)->newSection("grandchild");
    }
    DataSectionPtr sub = root->findChild("sub");
    ASSERT_TRUE(sub);
    meshfold::testing::LogCapture log;
    sub->copySections(source);
    EXPECT_FALSE(temp.exists("escaped"));
    EXPECT_FALSE(temp.exists("grandchild"));
    EXPECT_TRUE(temp.exists("sub/kept/grandchild"));
    EXPECT_TRUE(log.contains("WARNING: [ResMgr] DataSection::copySections: skipping '..' in the directory 'sub'"));
}

TEST_F(DirSections, OpeningTwiceGivesTheSameObjectFromTheCache) {
    const int misses = DataSectionCache::misses();
    DataSectionPtr first = root->findChild("a.bin");
    ASSERT_TRUE(first);
    EXPECT_EQ(DataSectionCache::misses(), misses + 1);
    const int hits = DataSectionCache::hits();
    EXPECT_EQ(root->findChild("a.bin"), first);
    EXPECT_EQ(DataSectionCache::hits(), hits + 1);

    // Once the cache dropped it, the census still gives the held object back.
    DataSectionCache::instance()->clear();
    EXPECT_EQ(root->findChild("a.bin"), first);
}

TEST_F(DirSections, MissingNamesAndChildPaths) {
    const int misses = DataSectionCache::misses();
    EXPECT_FALSE(root->findChild("none.bin"));
    EXPECT_EQ(DataSectionCache::misses(), misses + 1);
    EXPECT_FALSE(DataSectionCensus::find("none.bin"));

    DataSectionPtr sub = root->findChild("sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->sectionName(), "sub");
    EXPECT_EQ(bytesOf(sub->findChild("b.bin")), "BB");
    EXPECT_TRUE(DataSectionCensus::find("sub/b.bin"));

    // A path that ends in '/' adds no second '/'.
    DataSectionPtr slashed(new DirSection("sub/", ZQResource::borrow()->fileSystem().get()));
    DataSectionCache::instance()->clear();
    EXPECT_TRUE(slashed->findChild("b.bin"));
    EXPECT_TRUE(DataSectionCache::instance()->find("sub/b.bin"));
}

TEST_F(DirSections, AnEmptyListingIsReadAgain) {
    DataSectionPtr empty = root->findChild("empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->countChildren(), 0u);
    temp.writeFile("empty/late.bin", "L");
    EXPECT_EQ(empty->countChildren(), 1u);
    temp.writeFile("empty/later.bin", "L");
    EXPECT_EQ(empty->countChildren(), 1u);
}

TEST_F(DirSections, NewSections) {
    DataSectionPtr made = root->newSection("made");
    ASSERT_TRUE(made);
    EXPECT_TRUE(temp.exists("made"));
    EXPECT_EQ(made->sectionName(), "root");
    EXPECT_EQ(root->countChildren(), 4u);
    EXPECT_EQ(root->childSectionName(3), "made");
    EXPECT_TRUE(DataSectionCache::instance()->find("made"));
    EXPECT_FALSE(DataSectionCensus::find("made"));

    DataSectionPtr viaCreator = root->newSection("c.bin", BinSection::creator());
    ASSERT_TRUE(viaCreator);
    EXPECT_EQ(viaCreator->sectionName(), "c.bin");
    EXPECT_FALSE(temp.exists("c.bin"));

    DataSectionPtr xml = root->newSection("new.xml");
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->sectionName(), "new.xml");
    EXPECT_FALSE(temp.exists("new.xml")); // written when saved
    EXPECT_EQ(root->childSectionName(5), "new.xml");
    EXPECT_TRUE(DataSectionCache::instance()->find("new.xml"));
    EXPECT_TRUE(xml->save());
    EXPECT_EQ(temp.readFile("new.xml"), "<new.xml />\n");
}

TEST_F(DirSections, SavingWritesEveryChildBack) {
    EXPECT_FALSE(root->save("elsewhere"));
    EXPECT_TRUE(log.contains("INFO: [ResMgr] DirSection: Saving to filename not supported.\n"));

    DataSectionPtr sub = root->findChild("sub");
    DataSectionPtr b = sub->findChild("b.bin");
    ASSERT_TRUE(b->setBinary(BinaryBlockPtr(new BinaryBlock("changed", 7, "test"))));
    EXPECT_TRUE(root->save());
    EXPECT_EQ(temp.readFile("sub/b.bin"), "changed");
    EXPECT_EQ(temp.readFile("a.bin"), "AAAA");

    EXPECT_TRUE(root->findChild("empty")->save());
    EXPECT_TRUE(sub->saveChild(
        BinSection::creator()->load(DataSectionPtr(), "d.bin", BinaryBlockPtr(new BinaryBlock("D", 1, "test"))), true));
    EXPECT_EQ(temp.readFile("sub/d.bin"), "D");
}

// Saving a directory rewrites each XML file from its parsed form. A file read while attributes
// are not read would be written without them: its save is refused with an ERROR and the file
// stays as it was, whichever road the save takes. Read with attributes, it saves whole.
TEST_F(DirSections, AnXmlFileReadWithoutItsAttributesIsNotWrittenOverTheText) {
    const std::string text = "<root a=\"1\">\n\t<b c=\"2\">\t3\t</b>\n</root>\n";
    temp.writeFile("attributed.xml", text);
    const std::vector<std::pair<const char*, std::function<bool(const DataSectionPtr&)>>> roads = {
        {"directory save", [](const DataSectionPtr& dir) { return dir->save(); }},
        {"file save", [](const DataSectionPtr& dir) { return dir->findChild("attributed.xml")->save(); }},
        {"value", [](const DataSectionPtr& dir) { return dir->findChild("attributed.xml")->asBinary() != nullptr; }},
    };
    ASSERT_FALSE(XMLSection::shouldReadXMLAttributes());
    for (const auto& [what, save] : roads) {
        ZQResource::purgeAll();
        log.clear();
        EXPECT_FALSE(save(root)) << what;
        EXPECT_TRUE(log.contains("it was read without its attributes")) << what;
        EXPECT_EQ(temp.readFile("attributed.xml"), text) << what;
    }

    XMLSection::shouldReadXMLAttributes(true);
    ZQResource::purgeAll();
    EXPECT_TRUE(root->save());
    XMLSection::shouldReadXMLAttributes(false);
    ZQResource::purgeAll();
    XMLSection::shouldReadXMLAttributes(true);
    DataSectionPtr reread = root->findChild("attributed.xml");
    XMLSection::shouldReadXMLAttributes(false);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->readString("a", ""), "1");
    EXPECT_EQ(reread->readString("b/c", ""), "2");
    EXPECT_EQ(reread->readString("b", ""), "3");
}

// A section deep inside a binary file that cannot be written fails the save of the file: the
// file is not rewritten with that part of it dropped. A child with no value is no failure.
TEST_F(DirSections, ANestedSectionThatCannotBeWrittenFailsTheSave) {
    meshfold::testing::ContainerWriter inner;
    inner.add("leaf", "leaf bytes");
    meshfold::testing::ContainerWriter outer;
    outer.add("first", "kept").add("nested", inner);
    temp.writeFile("model.primitives", outer.bytes());

    DataSectionPtr file = root->findChild("model.primitives");
    ASSERT_TRUE(file);
    DataSectionPtr nested = file->openChild(1);
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->countChildren(), 1u);
    nested->newSection("no value")->setBinary(BinaryBlockPtr());
    EXPECT_TRUE(file->save()) << "a child without a value is written as an empty entry";

    const std::string before = temp.readFile("model.primitives");
    nested->newSection(std::string(4097, 'n'))->setBinary(BinaryBlockPtr(new BinaryBlock("x", 1, "test")));
    log.clear();
    EXPECT_FALSE(file->save());
    EXPECT_FALSE(file->asBinary());
    EXPECT_FALSE(nested->asBinary());
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] BinSection: Can't write a section whose name of 4097 bytes exceeds the "
                             "limit of 4096 bytes.\n"));
    EXPECT_EQ(temp.readFile("model.primitives"), before);
    EXPECT_EQ(nested->countChildren(), 3u) << "nothing is lost in memory either";
}

// A directory section is shared, so its listing may be first used from several threads at once,
// also while another thread appends a new child: each sees the whole listing, and nothing of it
// is read from a list that another thread has just replaced.
TEST_F(DirSections, ListingFirstUsedFromSeveralThreadsAtOnce) {
    constexpr int kEntries = 64;
    for (int i = 0; i < kEntries; ++i) {
        temp.writeFile("many/" + std::to_string(1000 + i) + ".bin", "x");
    }
    constexpr int kThreads = 6;
    constexpr int kRounds = 30;
    IFileSystem* fileSystem = ZQResource::borrow()->fileSystem().get();
    for (int round = 0; round < kRounds; ++round) {
        DataSectionPtr many(new DirSection("many", fileSystem));
        std::vector<size_t> counts(kThreads);
        std::vector<std::string> names(kThreads);
        std::latch go(kThreads + 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                go.arrive_and_wait();
                switch (t % 3) {
                case 0:
                    counts[t] = many->countChildren();
                    break;
                case 1:
                    names[t] = many->childSectionName(static_cast<size_t>(kEntries - 1));
                    counts[t] = static_cast<DirSection*>(many.get())->getChildren().size();
                    break;
                default:
                    names[t] = bytesOf(many->openChild(0));
                    counts[t] = many->countChildren();
                    break;
                }
            });
        }
        go.arrive_and_wait();
        many->newSection("added.xml");
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_GE(counts[t], static_cast<size_t>(kEntries)) << "round " << round << ", thread " << t;
            EXPECT_LE(counts[t], static_cast<size_t>(kEntries + 1));
        }
        EXPECT_EQ(names[1], names[4]);
        EXPECT_EQ(names[2], "x");
        ASSERT_EQ(many->countChildren(), static_cast<size_t>(kEntries + 1));
        EXPECT_EQ(many->childSectionName(kEntries), "added.xml");
        DataSectionCache::instance()->clear();
    }
}

TEST_F(DirSections, IndexOutOfRangeIsFatal) {
    const size_t count = root->countChildren();
    const std::string text =
        meshfold::testing::literalPattern("ASSERTION FAILED: index < static_cast<int>(getChildren().size())");
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            root->openChild(static_cast<size_t>(-1));
        },
        text);
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            root->childSectionName(count);
        },
        text);
}

namespace {
// Makes `directory` (below the temporary directory) hold `levels` levels, each a real directory
// "n" with the file "f.bin" beside it and two links to it, "x" and "y"; with `levels` 0 it holds
// the file and one link to itself instead.
void writeLinkedLevels(meshfold::testing::TempDir& temp, const std::string& directory, int levels) {
    namespace fs = std::filesystem;
    std::string level = directory;
    temp.makeDir(level);
    if (levels == 0) {
        temp.writeFile(level + "/f.bin", "F");
        fs::create_directory_symlink(".", temp.join(level + "/self"));
        return;
    }
    for (int i = 0; i < levels; ++i) {
        temp.writeFile(level + "/f.bin", "F");
        temp.makeDir(level + "/n");
        fs::create_directory_symlink("n", temp.join(level + "/x"));
        fs::create_directory_symlink("n", temp.join(level + "/y"));
        level += "/n";
    }
}
} // namespace

// Every road that walks a directory section's tree enters each directory once, however many
// links lead to it: a link to the directory itself, or levels of directories each reached by three
// names (which a walk of every name would enter 3^levels times). The sections opened count the
// work: at most two walks of each entry (a copy looks for its destination in the source first).
TEST_F(DirSections, EveryWalkOfADirectoryTreeEntersEachDirectoryOnce) {
    using Walk = void (*)(const DataSectionPtr& tree);
    const struct {
        const char* name;
        Walk walk;
    } walks[] = {
        {"purge", [](const DataSectionPtr& tree) { ZQResource::borrow()->purge(tree->sectionName(), true, tree); }},
        {"save", [](const DataSectionPtr& tree) { EXPECT_TRUE(tree->save()); }},
        {"copy", [](const DataSectionPtr& tree) { DataSectionPtr(new XMLSection("copy"))->copy(tree); }},
        {"copySections",
         [](const DataSectionPtr& tree) { DataSectionPtr(new XMLSection("copy"))->copySections(tree); }},
        {"copySections by tag",
         [](const DataSectionPtr& tree) { DataSectionPtr(new XMLSection("copy"))->copySections(tree, "n"); }},
        {"compare", [](const DataSectionPtr& tree) { EXPECT_EQ(tree->compare(tree), 0); }},
        {"binaryCompare", [](const DataSectionPtr& tree) { EXPECT_EQ(tree->binaryCompare(tree), 0); }},
        {"setWatcherValues", [](const DataSectionPtr& tree) { tree->setWatcherValues("t"); }},
    };
    const struct {
        const char* name;
        int levels;
        int entries;
    } trees[] = {{"a link to itself", 0, 2}, {"six levels of three names", 6, 6 * 4}};
    for (const auto& tree : trees) {
        for (const auto& walk : walks) {
            SCOPED_TRACE(std::string(tree.name) + ", " + walk.name);
            const std::string name = "t" + std::to_string(tree.levels);
            if (!temp.exists(name)) {
                writeLinkedLevels(temp, name, tree.levels);
            }
            ZQResource::purgeAll();
            const DataSectionPtr section = ZQResource::openSection(name);
            ASSERT_TRUE(section);
            const int misses = DataSectionCache::misses();
            walk.walk(section);
            EXPECT_LE(DataSectionCache::misses() - misses, 2 * tree.entries);
        }
    }
}
