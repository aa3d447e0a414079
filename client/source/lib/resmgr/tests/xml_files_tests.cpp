// XML files under directory sections: opened as XML sections, changed, saved and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "resmgr/data_section_cache.hpp"
#include "resmgr/data_section_census.hpp"
#include "resmgr/xml_section.hpp"
#include "resource_root_fixture.hpp"
#include "xml_test_support.hpp"

namespace {

using resmgr_test::dumpTree;
using resmgr_test::ResourceRoot;

TEST_F(ResourceRoot, XmlFilesOpenChangeSaveAndReadBack) {
    temp.writeFile("config/game.xml", "<?xml version=\"1.0\"?>\n<root>\n\t<speed>1.5</speed>\n"
                                      "\t<name>tank</name>\n</root>\n");
    temp.writeFile("config/data.bin", "\x01\x02 binary");
    startOverTemp();

    DataSectionPtr game = ZQResource::openSection("config/game.xml");
    ASSERT_TRUE(dynamic_cast<XMLSection*>(game.get()));
    EXPECT_EQ(game->sectionName(), "game.xml");
    EXPECT_EQ(game->readFloat("speed", 0), 1.5f);
    EXPECT_FALSE(dynamic_cast<XMLSection*>(ZQResource::openSection("config/data.bin").get()));

    game->writeString("name", "heavy tank");
    game->writeInt("crew/size", 4);
    ASSERT_TRUE(game->save());
    EXPECT_EQ(temp.readFile("config/game.xml"), "<game.xml>\n"
                                                "\t<speed>\t1.5\t</speed>\n"
                                                "\t<name>\theavy tank\t</name>\n"
                                                "\t<crew>\n"
                                                "\t\t<size>\t4\t</size>\n"
                                                "\t</crew>\n"
                                                "</game.xml>\n");

    // A new file under a new name, through the directory's newSection, and a save-as.
    DataSectionPtr config = ZQResource::openSection("config");
    DataSectionPtr made = config->newSection("made.xml");
    made->writeBool("on", true);
    ASSERT_TRUE(made->save());
    ASSERT_TRUE(game->save("config/copy.xml"));
    EXPECT_EQ(game->sectionName(), "copy.xml");

    game = nullptr;
    made = nullptr;
    config = nullptr;
    ZQResource::purgeAll();
    EXPECT_EQ(dumpTree(ZQResource::openSection("config/game.xml")),
              "game.xml(speed='1.5' name='heavy tank' crew(size='4'))");
    EXPECT_EQ(dumpTree(ZQResource::openSection("config/made.xml")), "made.xml(on='true')");
    EXPECT_EQ(dumpTree(ZQResource::openSection("config/copy.xml")),
              "copy.xml(speed='1.5' name='heavy tank' crew(size='4'))");
}

// A section shared through the cache is saved under new names on two threads while a third
// reads its name: the name and the parent change together, and every name read is one given.
TEST_F(ResourceRoot, ThreadsSaveASharedXmlSectionUnderNewNamesWhileItsNameIsRead) {
    temp.writeFile("config/game.xml", "<root>\n\t<speed>\t1.5\t</speed>\n</root>\n");
    temp.makeDir("copies");
    startOverTemp();
    const DataSectionPtr game = ZQResource::openSection("config/game.xml");
    ASSERT_TRUE(game);
    // Names longer than a string keeps in place, so that a name replaced is freed memory.
    const auto nameOf = [](int thread, int i) {
        return "a-name-long-enough-to-live-on-the-heap-" + std::to_string(thread) + "-" + std::to_string(i % 3) +
               ".xml";
    };
    constexpr int kRounds = 150;
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> savers;
    for (int t = 0; t < 2; ++t) {
        savers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                failed += game->save((t == 0 ? "config/" : "copies/") + nameOf(t, i)) ? 0 : 1;
            }
        });
    }
    std::atomic<int> strange{0};
    std::thread reader([&] {
        while (!done) {
            const std::string name = game->sectionName();
            strange += name == "game.xml" || name.rfind("a-name-long-enough-to-live-on-the-heap-", 0) == 0 ? 0 : 1;
        }
    });
    for (std::thread& saver : savers) {
        saver.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(strange, 0);
    const std::string last = game->sectionName();
    EXPECT_TRUE(last == nameOf(0, kRounds - 1) || last == nameOf(1, kRounds - 1)) << last;
}

// A shared section of each kind that saves to a file: its file's text and how to change its tree.
struct SavedKind {
    const char* what;
    const char* file;
    const char* text;
    std::function<void(const DataSectionPtr&, int)> change;
};

const SavedKind kSavedKinds[] = {
    {"xml", "config/game.xml", "<root>\n\t<speed>\t1.5\t</speed>\n</root>\n",
     [](const DataSectionPtr& section, int i) {
         if (i % 7 == 0) {
             section->delChildren();
         }
         section->writeString("speed", std::string(40 + i % 50, 'x'));
         section->newSection("child-with-a-name-long-enough-for-the-heap-" + std::to_string(i))->setInt(i);
     }},
    {"binary", "config/game.bin", "not a container",
     [](const DataSectionPtr& section, int i) {
         if (i % 7 == 0) {
             section->delChildren();
         }
         section->newSection("child-with-a-name-long-enough-for-the-heap-" + std::to_string(i))
             ->setBinary(BinaryBlockPtr(new BinaryBlock("bytes", 5, "test")));
     }},
};

// A section shared through the cache is saved on one thread while another changes its values and
// children: each save writes one whole state of the tree; the last one, the tree as it stands.
TEST_F(ResourceRoot, ThreadsChangeASharedSectionOfEachKindWhileItIsSaved) {
    for (const SavedKind& kind : kSavedKinds) {
        SCOPED_TRACE(kind.what);
        temp.writeFile(kind.file, kind.text);
        startOverTemp();
        const DataSectionPtr section = ZQResource::openSection(kind.file);
        ASSERT_TRUE(section);
        std::atomic<bool> done{false};
        std::atomic<int> failed{0};
        std::thread saver([&] {
            for (int i = 0; i < 200; ++i) {
                failed += section->save() ? 0 : 1;
            }
            done = true;
        });
        std::thread changer([&] {
            for (int i = 0; !done; ++i) {
                kind.change(section, i);
            }
        });
        saver.join();
        changer.join();
        EXPECT_EQ(failed, 0);
        ASSERT_TRUE(section->save());
        const std::string children = std::to_string(section->countChildren());
        ZQResource::purgeAll();
        const DataSectionPtr loaded = ZQResource::openSection(kind.file);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(std::to_string(loaded->countChildren()), children);
        stop();
    }
}

// Two threads save one shared section under names of their own: every save that answers true
// wrote the file of its name, and no file is written under a name no save was given.
TEST_F(ResourceRoot, ThreadsSavingASharedSectionOfEachKindUnderTheirOwnNamesWriteExactlyThoseFiles) {
    temp.makeDir("a");
    temp.makeDir("b");
    for (const SavedKind& kind : kSavedKinds) {
        SCOPED_TRACE(kind.what);
        temp.writeFile(kind.file, kind.text);
        startOverTemp();
        const DataSectionPtr section = ZQResource::openSection(kind.file);
        ASSERT_TRUE(section);
        const std::string extension = std::filesystem::path(kind.file).extension().string();
        std::mutex mutex;
        std::set<std::string> saved;
        std::vector<std::thread> savers;
        for (const char* prefix : {"a/x", "b/y"}) {
            savers.emplace_back([&, prefix] {
                for (int i = 0; i < 150; ++i) {
                    const std::string name = prefix + std::to_string(i) + std::string(kind.what) + extension;
                    if (section->save(name)) {
                        std::lock_guard<std::mutex> lock(mutex);
                        saved.insert(name);
                    }
                }
            });
        }
        for (std::thread& saver : savers) {
            saver.join();
        }
        std::set<std::string> written;
        for (const char* directory : {"a", "b"}) {
            for (const auto& entry : std::filesystem::directory_iterator(temp.join(directory))) {
                const std::string name = entry.path().filename().string();
                if (name.find(kind.what) != std::string::npos) {
                    written.insert(std::string(directory) + "/" + name);
                }
            }
        }
        EXPECT_EQ(saved.size(), 300u);
        EXPECT_EQ(written, saved);
        stop();
    }
}

// A text ends a value at a zero byte, so a value holding one would load back cut: every way a
// section is written refuses it with an ERROR, whether it is the element's value, a raw value or
// an attribute's, and the file saved before stays.
TEST_F(ResourceRoot, AValueWithAZeroByteIsRefusedByEveryWriteAndLeavesTheFile) {
    const std::string original = "<root>\n\t<speed>\t1.5\t</speed>\n</root>\n";
    const std::string zero("a\0b", 3);
    const struct {
        const char* what;
        std::function<void(const DataSectionPtr&)> give;
    } values[] = {
        {"value", [&](const DataSectionPtr& s) { s->writeString("speed", zero); }},
        {"raw value",
         [&](const DataSectionPtr& s) {
             s->openSection("speed")->setNoXmlEscaping(true);
             s->writeString("speed", zero);
         }},
        {"attribute value",
         [&](const DataSectionPtr& s) {
             const DataSectionPtr attribute = s->openSection("speed")->newSection("unit");
             attribute->setString(zero);
             attribute->setIsAttribute(true);
         }},
        {"own value", [&](const DataSectionPtr& s) { s->setString(zero); }},
    };
    const struct {
        const char* what;
        std::function<bool(const DataSectionPtr&)> write;
    } ways[] = {
        {"save", [](const DataSectionPtr& s) { return s->save(); }},
        {"save as", [](const DataSectionPtr& s) { return s->save("config/copy.xml"); }},
        {"directory save", [](const DataSectionPtr&) { return ZQResource::openSection("config")->save(); }},
        {"saveChild", [](const DataSectionPtr& s) { return ZQResource::openSection("config")->saveChild(s, false); }},
        {"asBinary", [](const DataSectionPtr& s) { return s->asBinary() != nullptr; }},
        {"writeToStream",
         [](const DataSectionPtr& s) {
             std::ostringstream stream;
             return dynamic_cast<XMLSection&>(*s).writeToStream(stream, 0) || !stream.str().empty();
         }},
    };
    for (const auto& value : values) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(value.what) + " by " + way.what);
            temp.writeFile("config/game.xml", original);
            startOverTemp();
            log.clear();
            const DataSectionPtr game = ZQResource::openSection("config/game.xml");
            ASSERT_TRUE(game);
            value.give(game);
            EXPECT_FALSE(way.write(game));
            EXPECT_TRUE(log.contains("\": its value holds a zero byte, so the text would not load back.\n"))
                << log.text();
            EXPECT_EQ(temp.readFile("config/game.xml"), original);
            EXPECT_FALSE(temp.exists("config/copy.xml"));
            stop();
        }
    }
}

TEST_F(ResourceRoot, ASaveWhoseNamesWouldNotLoadBackIsRefusedAndLeavesTheFile) {
    const std::string original = "<root>\n\t<speed>\t1.5\t</speed>\n</root>\n";
    temp.writeFile("config/game.xml", original);
    startOverTemp();

    DataSectionPtr game = ZQResource::openSection("config/game.xml");
    ASSERT_TRUE(game);
    game->newSection("a b")->setString("1");
    EXPECT_FALSE(game->save());
    EXPECT_FALSE(game->save("config/copy.xml"));
    EXPECT_EQ(temp.readFile("config/game.xml"), original);
    EXPECT_FALSE(temp.exists("config/copy.xml"));
    const std::string refusal = "ERROR: [ResMgr] XMLSection::writeToStream: Can't write the section \"a b\": its "
                                "name holds a blank, so the text would not load back.\n";
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, refusal));

    // Without the child, the section saves (under the name it was last given) and loads back.
    game->delChild("a b");
    game->writeString("name", " edge\r\n");
    ASSERT_TRUE(game->save());
    game = nullptr;
    ZQResource::purgeAll();
    EXPECT_EQ(temp.readFile("config/game.xml"), original);
    EXPECT_EQ(ZQResource::openSection("config/copy.xml")->readString("name", ""), " edge\r\n");
}

} // namespace
