// XML files under directory sections: opened as XML sections, changed, saved and read back.
#include <gtest/gtest.h>

#include <atomic>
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
