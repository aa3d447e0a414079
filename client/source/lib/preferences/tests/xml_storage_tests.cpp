// Stored preferences files: the written layout (byte-order mark, indentation, "local" and "remote"
// branches, map "data" elements), loading values back, reading files through the resource root,
// and saves that fail without touching the old file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <span>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "preferences/scheme/storage_data_section.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "preferences/scheme/stored_value.hpp"
#include "resmgr/xml_section.hpp"
#include "resmgr/zqresource.hpp"
#include "testing/file_size_limit.hpp"
#include "../fuzz/stored_tree_difference.hpp"
#include "../src/scheme/document_change.hpp"
#include "testing/failing_allocation.hpp"
#include "scheme_test_support.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace preferences;
using namespace preferences::factory;
namespace xml = preferences::storage::tinyxml2;
using meshfold::testing::FailingAllocation;
using meshfold::testing::forEachFailingAllocation;
using meshfold::testing::LogCapture;

using preferences::test_support::at;
using preferences::test_support::firstDifference;
using preferences::test_support::load;

// The document printed as saveXmlFile prints it, without the byte-order mark.
std::string printed(tinyxml2::XMLDocument& document) {
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

// A document with the root element of the file "prefs/user.xml" and the item trees saved into it.
struct SavedTree {
    tinyxml2::XMLDocument document{true, tinyxml2::PRESERVE_WHITESPACE};
    tinyxml2::XMLElement* root = nullptr;

    explicit SavedTree(const SchemeItemList& items) {
        root = xml::createRootNode(document, "prefs/user.xml");
        for (const SchemeItemPtr& item : items)
            xml::item::saveAll(root, item);
    }
};

// The items of the list, or (for a non-empty path) a copy of the children of the item at the path.
SchemeItemList itemsBelow(const SchemeItemList& items, const char* path) {
    if (*path == '\0')
        return items;
    const SchemeItem::Children children = at(items, path)->children();
    return SchemeItemList(children.begin(), children.end());
}

// A tree of the scheme loaded from both branches of a document, as an application reads its file.
SchemeItemList loadedFromBothBranches(const char* scheme, tinyxml2::XMLDocument& document) {
    SchemeItemList items = load(scheme);
    xml::item::loadAll(document.RootElement(), items);
    return items;
}

// The tree saved into the document it was loaded from, printed as the file would hold it (into
// `text`) and loaded from both branches into a fresh tree of the scheme; empty, with a failure,
// when the printed document does not parse.
SchemeItemList savedIntoDocumentAndReloaded(const char* scheme, const SchemeItemList& items,
                                            tinyxml2::XMLDocument& document, std::string& text) {
    for (const SchemeItemPtr& item : items)
        xml::item::saveAll(document.RootElement(), item);
    text = xml::printStoredFile(document);
    const xml::XmlDocumentPtr saved = xml::parseXml(text.data(), text.size());
    if (saved == nullptr) {
        ADD_FAILURE() << "the saved document does not parse: " << text;
        return {};
    }
    return loadedFromBothBranches(scheme, *saved);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

class XmlStorage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZQResource::init(std::vector<std::string>{m_temp.path()})); }
    void TearDown() override { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); }

    // The tree saved to "user.xml" through saveXmlFile, and that file loaded through loadXmlFile into
    // a fresh tree of the scheme; empty, with a failure, when either step fails.
    SchemeItemList savedToFileAndLoaded(const SchemeItemList& items, const char* scheme) {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* root = xml::createRootNode(document, "user.xml");
        for (const SchemeItemPtr& item : items)
            xml::item::saveAll(root, item);
        return writtenAndLoaded(document, scheme);
    }

    // The tree saved into the document loaded from "user.xml" (as savedToFileAndLoaded leaves it),
    // that document saved over the file, and the file loaded into a fresh tree of the scheme.
    SchemeItemList savedIntoLoadedFileAndLoaded(const SchemeItemList& items, const char* scheme) {
        const xml::XmlDocumentPtr document = xml::loadXmlFile(m_temp.join("user.xml"));
        if (document == nullptr) {
            ADD_FAILURE() << "the saved file does not load: " << readFile(m_temp.join("user.xml"));
            return {};
        }
        for (const SchemeItemPtr& item : items)
            xml::item::saveAll(document->RootElement(), item);
        return writtenAndLoaded(*document, scheme);
    }

    // The document saved to "user.xml" and the file loaded into a fresh tree of the scheme; empty,
    // with a failure, when either step fails.
    SchemeItemList writtenAndLoaded(tinyxml2::XMLDocument& document, const char* scheme) {
        const std::string path = m_temp.join("user.xml");
        if (!xml::saveXmlFile(&document, path)) {
            ADD_FAILURE() << "the tree was not saved";
            return {};
        }
        const xml::XmlDocumentPtr stored = xml::loadXmlFile(path);
        if (stored == nullptr) {
            ADD_FAILURE() << "the saved file does not load: " << readFile(path);
            return {};
        }
        SchemeItemList fresh = load(scheme);
        xml::item::loadAll(stored->RootElement(), fresh);
        return fresh;
    }

    meshfold::testing::TempDir m_temp;
};

constexpr const char* kExampleScheme = R"(<scheme>
  <T A="1"><E>2</E></T>
</scheme>)";

TEST_F(XmlStorage, TheExampleTreeIsWrittenWithAByteOrderMarkAndIndented) {
    const SchemeItemList items = load(kExampleScheme);
    ASSERT_TRUE(at(items, "T.A")->value(int32_t(5)));
    ASSERT_TRUE(at(items, "T.E")->value(int32_t(7)));
    SavedTree tree(items);
    const std::string path = m_temp.join("user.xml");
    EXPECT_TRUE(xml::saveXmlFile(&tree.document, path));
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBF"
                              "<user.xml>\n"
                              "    <local>\n"
                              "        <T A=\"5\">\n"
                              "            <E>7</E>\n"
                              "        </T>\n"
                              "    </local>\n"
                              "</user.xml>\n");

    // Read back into a fresh tree from the scheme.
    const SchemeItemList fresh = load(kExampleScheme);
    const xml::XmlDocumentPtr document = xml::loadXmlFile(path);
    ASSERT_NE(document, nullptr);
    xml::item::loadAll(document->RootElement(), fresh);
    EXPECT_TRUE(isEqual(at(fresh, "T.A")->value(), int32_t(5)));
    EXPECT_TRUE(isEqual(at(fresh, "T.E")->value(), int32_t(7)));
}

TEST(XmlStorageLayout, RootNodes) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = xml::createRootNode(document, "prefs\\dir/user.xml");
    EXPECT_STREQ(root->Name(), "user.xml");
    EXPECT_EQ(xml::createRootNode(document, "other/user.xml"), root);
    EXPECT_EQ(document.RootElement(), root);
    tinyxml2::XMLDocument other;
    EXPECT_STREQ(xml::createRootNode(other, "plain")->Name(), "plain");
}

TEST(XmlStorageLayout, ValuesEqualToTheirDefaultsWriteNothing) {
    const SchemeItemList items = load(R"(<s><a x="1"><b>2</b><c type="VectorInteger">1 2</c></a><d>0.5</d></s>)");
    SavedTree tree(items);
    EXPECT_EQ(printed(tree.document), "<user.xml/>\n");
}

TEST(XmlStorageLayout, RemoteItemsAndTheirAttributesStayInTheRemoteBranch) {
    const SchemeItemList items = load(R"(<s>
  <a><b storage="remote" x="1"><c>2</c></b><d>3</d></a>
</s>)");
    at(items, "a.b.x")->value(int32_t(10));
    at(items, "a.b.c")->value(int32_t(20));
    at(items, "a.d")->value(int32_t(30));
    SavedTree tree(items);
    // The branches appear in the order the items are visited: b before d.
    EXPECT_EQ(printed(tree.document), "<user.xml>\n"
                                      "    <remote>\n"
                                      "        <a>\n"
                                      "            <b x=\"10\">\n"
                                      "                <c>20</c>\n"
                                      "            </b>\n"
                                      "        </a>\n"
                                      "    </remote>\n"
                                      "    <local>\n"
                                      "        <a>\n"
                                      "            <d>30</d>\n"
                                      "        </a>\n"
                                      "    </local>\n"
                                      "</user.xml>\n");

    const SchemeItemList fresh = load(R"(<s><a><b storage="remote" x="1"><c>2</c></b><d>3</d></a></s>)");
    xml::item::loadAll(tree.root, fresh);
    EXPECT_TRUE(isEqual(at(fresh, "a.b.x")->value(), int32_t(10)));
    EXPECT_TRUE(isEqual(at(fresh, "a.b.c")->value(), int32_t(20)));
    EXPECT_TRUE(isEqual(at(fresh, "a.d")->value(), int32_t(30)));
}

// Each value is read from the branch its save writes it to: a copy of it in the other branch, or
// the path holder there of a child that lives in that branch, is never read as it, whichever branch
// the file holds first.
TEST(XmlStorageLoading, ValuesAreReadOnlyFromTheirOwnBranch) {
    const char* scheme = R"(<s><t>x</t><M type="map" key="String" value="Integer"><y storage="remote">1</y></M></s>)";
    const struct {
        const char* stored;
        const char* item;
        int32_t mapSize;
        const char* entry;
    } cases[] = {
        {"<u><local><M><data key=\"a\">5</data></M></local><remote><M><y>2</y></M></remote></u>", "M.y", 1, "M.a"},
        {"<u><remote><M><y>2</y></M></remote><local><M><data key=\"a\">5</data></M></local></u>", "M.y", 1, "M.a"},
        {"<u><local><t>own</t><M><data key=\"a\">5</data></M></local>"
         "<remote><t>stale</t><M><y>2</y><data key=\"stale\">2</data></M></remote></u>",
         "t", 1, "M.a"},
        {"<u><remote><t>stale</t><M><data key=\"stale\">2</data><y>2</y></M></remote>"
         "<local><t>own</t><M><data key=\"a\">5</data></M></local></u>",
         "t", 1, "M.a"},
    };
    for (const auto& c : cases) {
        const xml::XmlDocumentPtr document = xml::parseXml(c.stored, std::strlen(c.stored));
        ASSERT_NE(document, nullptr);
        const SchemeItemList items = load(scheme);
        xml::item::loadAll(document->RootElement(), items);
        EXPECT_EQ(at(items, "M")->entryCount(), static_cast<uint64_t>(c.mapSize)) << c.stored;
        ASSERT_NE(at(items, c.entry), nullptr) << c.stored;
        EXPECT_TRUE(isEqual(at(items, c.entry)->value(), int32_t(5))) << c.stored;
        if (std::strcmp(c.item, "t") == 0)
            EXPECT_TRUE(isEqual(at(items, "t")->value(), std::string("own"))) << c.stored;
        else
            EXPECT_TRUE(isEqual(at(items, "M.y")->value(), int32_t(2))) << c.stored;
    }
}

TEST(XmlStorageLayout, ConstrainedAndDeclaredAttributesAreAlwaysWritten) {
    const SchemeItemList items = load(R"(<s>
  <levels><LOW>1</LOW><HIGH>2</HIGH></levels>
  <gfx><quality constraints="levels">LOW</quality><flag isAttribute="TRUE">true</flag><n>1<constraints type="positive"/></n></gfx>
</s>)");
    SavedTree tree(items);
    // A validator alone makes n written, as an element: only constraints give the attribute form.
    EXPECT_EQ(printed(tree.document), "<user.xml>\n"
                                      "    <local>\n"
                                      "        <gfx quality=\"LOW\" flag=\"true\">\n"
                                      "            <n>1</n>\n"
                                      "        </gfx>\n"
                                      "    </local>\n"
                                      "</user.xml>\n");
}

TEST(XmlStorageLayout, MapEntriesAreWrittenOnceAndLoadedBack) {
    const char* scheme = R"(<s><M type="map" key="String" value="Integer" defaultValue="0"/></s>)";
    const SchemeItemList items = load(scheme);
    const SchemeItemPtr map = at(items, "M");
    SchemeItem::createChildItem(map, "a")->value(std::string("x"));
    SchemeItem::createChildItem(map, "b")->value(int32_t(3));

    SavedTree tree(items);
    const std::string once = printed(tree.document);
    EXPECT_EQ(once, "<user.xml>\n"
                    "    <local>\n"
                    "        <M>\n"
                    "            <data key=\"a\">x</data>\n"
                    "            <data key=\"b\">3</data>\n"
                    "        </M>\n"
                    "    </local>\n"
                    "</user.xml>\n");
    xml::item::saveAll(tree.root, map);
    EXPECT_EQ(printed(tree.document), once) << "a second save writes each entry once";

    SchemeItem::deleteChildItem(map, static_cast<int32_t>(map->children().size()) - 1);
    xml::item::saveAll(tree.root, map);
    EXPECT_EQ(printed(tree.document).find("key=\"b\""), std::string::npos);

    const SchemeItemList fresh = load(scheme);
    const xml::XmlDocumentPtr document = xml::parseXml(once.data(), once.size());
    ASSERT_NE(document, nullptr);
    for (int round = 0; round < 2; ++round)
        xml::item::loadAll(document->RootElement(), fresh);
    const SchemeItemPtr loaded = at(fresh, "M");
    EXPECT_EQ(loaded->entryCount(), 2u) << "loading again replaces the entries";
    ASSERT_EQ(loaded->children().size(), 5u);
    EXPECT_EQ(loaded->children()[3]->name(), "a");
    EXPECT_TRUE(isEqual(loaded->children()[3]->value(), std::string("x")));
    EXPECT_EQ(loaded->children()[3]->typeId(), IT_MAP_STRING);
    EXPECT_TRUE(isEqual(loaded->children()[4]->value(), int32_t(3)));
    EXPECT_EQ(loaded->children()[4]->typeId(), IT_MAP_INTEGER);
}

// An entry saved on its own takes the element its load reads it from, whatever the document holds
// of its key and whatever kind of value it holds; the map's other entries stay.
TEST(XmlStorageLayout, AnEntrySavedAloneReplacesTheElementOfItsKey) {
    const char* scheme = R"(<s><g><M type="map" key="String" value="MapValue" defaultValue="4"/></g></s>)";
    const char* documents[] = {
        "<u/>",
        R"(<u><local><g><M><data key="f">2</data></M></g></local></u>)",
        R"(<u><local><g><M><data key="e">1</data><data key="f">2</data></M></g></local></u>)",
        R"(<u><local><g><M><data key="e">1</data><data key="f">2</data><data key="e">3</data></M></g></local></u>)",
    };
    const std::any values[] = {int32_t(5), std::vector<int32_t>{6, 7}, std::string("12"), std::any()};
    for (const bool together : {false, true}) {
        for (const char* stored : documents) {
            for (const std::any& value : values) {
                SCOPED_TRACE(std::string(together ? "saved with saveEntries: " : "") + stored + " and '" +
                             valueToText(value) + "'");
                const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
                ASSERT_NE(document, nullptr);
                const SchemeItemList items = load(scheme);
                const SchemeItemPtr entry = SchemeItem::createChildItem(at(items, "g.M"), "e");
                ASSERT_NE(entry, nullptr);
                entry->value(value);
                if (together)
                    xml::item::saveEntries(document->RootElement(), std::vector<SchemeItemPtr>{entry, entry});
                else
                    xml::item::save(document->RootElement(), entry);
                const std::string text = xml::printStoredFile(*document);
                size_t elements = 0;
                for (size_t pos = text.find("key=\"e\""); pos != std::string::npos;
                     pos = text.find("key=\"e\"", pos + 1))
                    ++elements;
                EXPECT_EQ(elements, 1u) << text;
                const xml::XmlDocumentPtr saved = xml::parseXml(text.data(), text.size());
                ASSERT_NE(saved, nullptr) << text;
                const SchemeItemList fresh = loadedFromBothBranches(scheme, *saved);
                ASSERT_NE(SchemeItem::findChild(at(fresh, "g.M"), "e"), nullptr) << text;
                EXPECT_TRUE(sameStoredText(at(fresh, "g.M.e")->value(), entry->value())) << text;
                EXPECT_EQ(SchemeItem::findChild(at(fresh, "g.M"), "f") != nullptr,
                          text.find("\"f\"") != std::string::npos);
            }
        }
    }
}

// Entries saved one at a time, in any order, stand in the file in their map's order, and so load
// back in it, whatever other entries the file holds around them.
TEST(XmlStorageLayout, EntriesSavedOneAtATimeKeepTheirMapsOrder) {
    const char* scheme = R"(<s><M type="map" key="String" value="Integer"/></s>)";
    const struct {
        const char* stored;
        // The keys of the map, the first ones loaded from the file, the others made.
        std::vector<std::string> keys;
        // The order the made entries are saved in.
        std::vector<std::string> saved;
    } cases[] = {
        {"<u/>", {"a", "b", "c"}, {"c", "a", "b"}},
        {R"(<u><local><M><data key="b">1</data></M></local></u>)", {"b", "a", "c"}, {"c", "a"}},
        {R"(<u><local><M><!--x--><data key="b">1</data><!--y--><data key="d">1</data></M></local></u>)",
         {"b", "d", "a", "c"},
         {"c", "a"}},
        // The load passes over an element of a key whose value no entry takes: the entry is the
        // key's later element, and a save of it or of a new entry beside it writes there.
        {R"(<u><local><M><data key="n" type="map"/><data key="c"/><data key="n"/></M></local></u>)", {"c", "n"}, {"n"}},
        {R"(<u><local><M><data key="a" type="Vector4">1 2 3 4</data><data key="c">1</data><data key="a">1</data></M></local></u>)",
         {"c", "a", "b"},
         {"b"}},
        {R"(<u><local><M><data key="a" type="map"/><data key="c">1</data><data key="a">1</data></M></local></u>)",
         {"c", "a", "b"},
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        for (const bool together : {false, true}) {
            SCOPED_TRACE(std::string(c.stored) + (together ? " with saveEntries" : ""));
            const xml::XmlDocumentPtr document = xml::parseXml(c.stored, std::strlen(c.stored));
            ASSERT_NE(document, nullptr);
            const SchemeItemList items = loadedFromBothBranches(scheme, *document);
            const SchemeItemPtr map = at(items, "M");
            std::vector<SchemeItemPtr> made;
            for (const std::string& key : c.keys) {
                if (SchemeItem::findChild(map, key) == nullptr) {
                    ASSERT_TRUE(SchemeItem::createChildItem(map, key)->value(int32_t(2)));
                }
            }
            for (const std::string& key : c.saved)
                made.push_back(SchemeItem::findChild(map, key));
            if (together) {
                EXPECT_EQ(xml::item::saveEntries(document->RootElement(), made), xml::item::Saved::ALL);
            } else {
                for (const SchemeItemPtr& entry : made)
                    EXPECT_EQ(xml::item::save(document->RootElement(), entry), xml::item::Saved::ALL);
            }
            const std::string text = xml::printStoredFile(*document);
            const SchemeItemPtr back =
                at(loadedFromBothBranches(scheme, *xml::parseXml(text.data(), text.size())), "M");
            std::vector<std::string> keys;
            for (const SchemeItemPtr& entry : back->children()) {
                if (entry->isMapEntry())
                    keys.push_back(entry->name());
            }
            EXPECT_EQ(keys, c.keys) << text;
        }
    }
}

// An entry that has left its map (deleted, or replaced by a reload of the file) has no place in the
// document any more: a caller's handle to it is refused by both entry saves (an ERROR), and the
// file keeps what the map holds.
TEST(XmlStorageLayout, AnEntryThatLeftItsMapIsNoLongerSaved) {
    const char* scheme = R"(<s><g><M type="map" key="String" value="Integer"/></g></s>)";
    // The map's declared children ("key", "value") come first; the entry is the last child.
    const auto deleteEntry = [](const SchemeItemPtr& map) {
        SchemeItem::deleteChildItem(map, static_cast<int32_t>(map->children().size() - 1));
    };
    const struct Case {
        const char* name;
        std::function<void(const SchemeItemPtr& map, tinyxml2::XMLDocument& document)> removal;
        const char* live; // the entry "k" the map holds afterwards, empty for none
    } cases[] = {
        {"deleted", [&](const SchemeItemPtr& map, tinyxml2::XMLDocument&) { deleteEntry(map); }, ""},
        {"deleted and made again",
         [&](const SchemeItemPtr& map, tinyxml2::XMLDocument&) {
             deleteEntry(map);
             SchemeItem::createChildItem(map, "k")->value(int32_t(2));
         },
         "2"},
        {"replaced by a reload",
         [](const SchemeItemPtr& map, tinyxml2::XMLDocument& document) {
             xml::item::loadAll(document.RootElement(), SchemeItemList{map->parent()});
         },
         "1"},
    };
    for (const bool together : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (together ? ", saved with saveEntries" : ", saved with save"));
            const SchemeItemList items = load(scheme);
            const SchemeItemPtr map = at(items, "g.M");
            const SchemeItemPtr held = SchemeItem::createChildItem(map, "k");
            held->value(int32_t(1));
            SavedTree tree(items);
            c.removal(map, tree.document);
            for (const SchemeItemPtr& item : items)
                xml::item::saveAll(tree.root, item);
            held->value(int32_t(5));
            const LogCapture log;
            if (together)
                xml::item::saveEntries(tree.root, std::vector<SchemeItemPtr>{held});
            else
                xml::item::save(tree.root, held);
            EXPECT_TRUE(log.contains("ERROR")) << log.text();
            const SchemeItemList fresh = loadedFromBothBranches(scheme, tree.document);
            const SchemeItemPtr entry = SchemeItem::findChild(at(fresh, "g.M"), "k");
            if (*c.live == '\0') {
                EXPECT_EQ(entry, nullptr) << printed(tree.document);
            } else {
                ASSERT_NE(entry, nullptr) << printed(tree.document);
                EXPECT_EQ(valueToText(entry->value()), c.live) << printed(tree.document);
            }
        }
    }
}

// An item saved alone takes its path and branch from its links to its parents, so it lands where
// its load reads it; saveAll, which takes top-level items, refuses it and leaves the document.
TEST(XmlStorageLayout, AnItemSavedAloneFindsItsPlaceThroughItsParents) {
    const char* scheme = R"(<s><g storage="remote"><M type="map" key="String" value="MapValue"/><v>1</v></g>
<h><M type="map" key="String" value="MapValue"/><w>1<x storage="remote">2</x></w></h></s>)";
    const char* stored = R"(<u><local><h><M><data key="k">1</data></M></h></local>
<remote><g><M><data key="k">1</data></M></g></remote></u>)";
    struct Case {
        const char* map; // the map an entry "k" is made in, or null
        const char* path;
    };
    const Case cases[] = {{"g.M", "g.M.k"}, {"h.M", "h.M.k"}, {nullptr, "g.v"}, {nullptr, "h.w"}, {nullptr, "h.w.x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const SchemeItemList items = load(scheme);
        if (c.map != nullptr) {
            ASSERT_NE(SchemeItem::createChildItem(at(items, c.map), "k"), nullptr);
        }
        const SchemeItemPtr item = at(items, c.path);
        ASSERT_TRUE(item->value(int32_t(9)));
        const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
        ASSERT_NE(document, nullptr);
        const std::string before = xml::printStoredFile(*document);
        {
            const LogCapture log;
            xml::item::saveAll(document->RootElement(), item);
            EXPECT_TRUE(log.contains("ERROR: [Other] The preferences item '")) << log.text();
        }
        EXPECT_EQ(xml::printStoredFile(*document), before);
        xml::item::save(document->RootElement(), item);
        const SchemeItemList fresh = loadedFromBothBranches(scheme, *document);
        ASSERT_NE(findItemByPath(fresh, c.path), nullptr) << xml::printStoredFile(*document);
        EXPECT_TRUE(isEqual(at(fresh, c.path)->value(), int32_t(9))) << xml::printStoredFile(*document);
    }
}

// Every entry a map holds survives a save and a load, whatever its key and its value: keys are
// outside text, and arrays or texts that read as numbers carry their type.
TEST(XmlStorageLayout, SavedMapEntriesLoadBackAsTheyWere) {
    const char* scheme = R"(<s><M type="map" key="String" value="MapValue"/></s>)";
    const char* stored = R"(<user.xml><local><M>
  <data key="v" type="VectorInteger">2 3</data>
  <data key="b">2</data>
  <data key="a b&lt;c">x</data>
  <data key="&amp;b">1.5000</data>
  <data key="1x" type="String">12</data>
  <data key="words" type="VectorString">p q</data>
  <data key="empty"/>
</M></local></user.xml>)";
    auto entries = [](const SchemeItemList& items) {
        std::vector<std::string> seen;
        const SchemeItemPtr map = at(items, "M");
        for (size_t i = map->children().size() - map->entryCount(); i < map->children().size(); ++i) {
            const SchemeItemPtr& entry = map->children()[i];
            seen.push_back(entry->name() + "=" + valueToText(entry->value()) + " " +
                           getTypeName(typeOfValue(entry->value())));
        }
        return seen;
    };
    const std::vector<std::string> expected = {"v=2 3 VectorInteger", "b=2 Integer",  "a b<c=x String",
                                               "&b=1.5000 Float",     "1x=12 String", "words=p q VectorString",
                                               "empty= String"};
    const SchemeItemList first = load(scheme);
    const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(document, nullptr);
    xml::item::loadAll(document->RootElement(), first);
    EXPECT_EQ(entries(first), expected);

    for (const bool withValue : {false, true}) {
        SCOPED_TRACE(withValue ? "the map carries a value of its own" : "only the entries are written");
        if (withValue)
            at(first, "M")->m_validator = std::make_shared<validator::Positive>();
        SavedTree tree(first);
        const std::string text = printed(tree.document);
        const xml::XmlDocumentPtr saved = xml::parseXml(text.data(), text.size());
        ASSERT_NE(saved, nullptr) << text;
        const SchemeItemList second = load(scheme);
        xml::item::loadAll(saved->RootElement(), second);
        EXPECT_EQ(entries(second), expected) << text;
    }

    // An entry loaded without a value is as untyped as one just made, so it takes what that takes.
    const SchemeItemList again = load(scheme);
    xml::item::loadAll(document->RootElement(), again);
    const SchemeItemPtr empty = SchemeItem::findChild(at(again, "M"), "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->typeId(), IT_MAP_VALUE);
    EXPECT_TRUE(empty->value(int32_t(5)));
}

TEST(XmlStorageLoading, MapEntriesOfKindsNoEntryHoldsAreRefused) {
    const SchemeItemList items = load(R"(<s><M type="map" key="String" value="String"/></s>)");
    const char* stored = R"(<M><data key="m" type="map" value="Integer"/><data key="v4" type="Vector4">1 2 3 4</data>
<data key="ok" type="Unheard">t</data></M>)";
    const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(document, nullptr);
    const LogCapture log;
    xml::item::loadMap(document->RootElement(), at(items, "M"));
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "ERROR: [Other] The map entry 'm' of 'M' has the type 'map', which a map entry cannot hold; skipped\n",
            "ERROR: [Other] The map entry 'v4' of 'M' has the type 'Vector4', which a map entry cannot hold; "
            "skipped\n"}));
    EXPECT_EQ(at(items, "M")->entryCount(), 1u);
}

// Only a map takes entries, and one entry a key: the roads that make entries refuse every other
// item with an ERROR, and a key the map holds.
TEST(XmlStorageLoading, OnlyAMapTakesEntriesAndOneEntryAKey) {
    const char* scheme = R"(<s><levels><LOW>1</LOW></levels><M type="map" key="String" value="Integer"/>
      <plain>1</plain><g on="true"><bare isAttribute="TRUE">x</bare></g><q constraints="levels">LOW</q></s>)";
    const char* stored = R"(<M><data key="a">1</data></M>)";
    const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(document, nullptr);
    const struct {
        const char* name;
        std::function<size_t(const SchemeItemPtr&)> make; // gives the number of children made
    } roads[] = {
        {"createChildItem",
         [](const SchemeItemPtr& item) { return SchemeItem::createChildItem(item, "a") != nullptr ? size_t(1) : 0; }},
        {"loadMap",
         [&](const SchemeItemPtr& item) {
             const size_t before = item->children().size();
             xml::item::loadMap(document->RootElement(), item);
             return item->children().size() - before;
         }},
    };
    for (const auto& road : roads) {
        for (const char* path : {"plain", "g.on", "g.bare", "q", "levels", "M.entry"}) {
            SCOPED_TRACE(std::string(road.name) + " into " + path);
            const SchemeItemList items = load(scheme);
            ASSERT_NE(SchemeItem::createChildItem(at(items, "M"), "entry"), nullptr);
            const SchemeItemPtr item = at(items, path);
            const LogCapture log;
            EXPECT_EQ(road.make(item), 0u);
            EXPECT_EQ(item->entryCount(), 0u);
            EXPECT_TRUE(log.contains("ERROR")) << log.text();
        }
        SCOPED_TRACE(std::string(road.name) + " into the map");
        const SchemeItemList items = load(scheme);
        const SchemeItemPtr map = at(items, "M");
        EXPECT_EQ(road.make(map), 1u);
        EXPECT_EQ(map->entryCount(), 1u);
    }
    const SchemeItemList items = load(scheme);
    const SchemeItemPtr map = at(items, "M");
    ASSERT_NE(SchemeItem::createChildItem(map, "a"), nullptr);
    const LogCapture log;
    EXPECT_EQ(SchemeItem::createChildItem(map, "a"), nullptr) << "a key the map holds";
    EXPECT_TRUE(log.contains("ERROR: [Other] The map 'M' takes no entry 'a'")) << log.text();
    EXPECT_EQ(map->entryCount(), 1u);
    SchemeItem::deleteChildItem(map, static_cast<int32_t>(map->children().size() - 1));
    EXPECT_NE(SchemeItem::createChildItem(map, "a"), nullptr) << "a key the map no longer holds";
}

TEST(XmlStorageLoading, BadMapEntriesAreSkipped) {
    const SchemeItemList items = load(R"(<s><M type="map" key="String" value="String"/></s>)");
    const char* stored = R"(<M>
  <data key="ok">1</data><Data key="capital">2</Data><data>3</data>
  <data key=" ">4</data><data key="a.b">5</data><data key=" spaced ">6</data><data key="ok">7</data>
  <data key="value">8</data><data key="b" type="Vector4">1 2 3 4</data><data key="b">nine</data>
</M>)";
    const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(document, nullptr);
    const LogCapture log;
    xml::item::loadMap(document->RootElement(), at(items, "M"));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARNING: [Other] The map entry key 'a.b' of 'M' is refused (it holds a '.'); skipped\n",
                  "WARNING: [Other] The map entry key 'ok' of 'M' is refused (it holds an entry of that key already); "
                  "skipped\n",
                  "ERROR: [Other] The map entry 'b' of 'M' has the type 'Vector4', which a map entry cannot hold; "
                  "skipped\n"}));
    EXPECT_TRUE(isEqual(at(items, "M.ok")->value(), int32_t(1))) << "the first element of a key is its entry's";
    EXPECT_TRUE(isEqual(at(items, "M.b")->value(), std::string("nine"))) << "the first usable element of a key";
    // Keys are kept as they stand: one of blanks is a key, and " spaced " is not "spaced".
    std::vector<std::string> keys;
    for (const SchemeItemPtr& entry : at(items, "M")->children())
        keys.push_back(entry->name());
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "value", "ok", " ", " spaced ", "value", "b"}))
        << "an entry's key is kept apart from the map's declared items in the file";
}

TEST(XmlStorageLoading, ValuesFromElementsAndAttributes) {
    const SchemeItemList items = load(R"(<s><g><speed>1.5</speed><mode>a</mode><list type="VectorInteger">1 2</list>
      <sub><x>1</x></sub></g></s>)");
    const char* stored =
        R"(<u><local><g speed=" 0.5000 " list="1 bad"><mode> b </mode><sub x="9"><x>4</x></sub></g></local></u>)";
    const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(document, nullptr);
    tinyxml2::XMLElement* root = document->RootElement();

    const LogCapture log;
    EXPECT_TRUE(xml::item::load(root, at(items, "g")));
    EXPECT_TRUE(isEqual(at(items, "g.speed")->value(), 0.5)) << "from the attribute";
    EXPECT_TRUE(isEqual(at(items, "g.mode")->value(), std::string("b")));
    EXPECT_TRUE(isEqual(at(items, "g.sub.x")->value(), int32_t(4))) << "the element wins over an attribute";
    EXPECT_TRUE(isEqual(at(items, "g.list")->value(), std::vector<int32_t>{1, 2})) << "a refused text keeps the value";
    EXPECT_EQ(log.lines().size(), 1u);

    EXPECT_FALSE(xml::item::load(nullptr, at(items, "g")));
    EXPECT_FALSE(xml::item::load(root, nullptr));
    xml::item::loadText(root->FirstChildElement("local")->FirstChildElement("g")->FirstChildElement("mode"),
                        at(items, "g.speed"));
    EXPECT_TRUE(isEqual(at(items, "g.speed")->value(), 0.0)) << "a text that is no number reads as 0";
}

// A save that removes an element never changes what a load reads as its parent's value: a text the
// parent held after it (which no load read) neither becomes the value nor, printed beside it, a part
// of it, whatever comments stand around the element.
TEST(XmlStorageLayout, ARemovedElementUncoversNoTextAsItsParentsValue) {
    const struct {
        const char* what;
        const char* scheme;
        const char* stored;
        const char* child;
        const char* childValue;
    } cases[] = {
        {"an element child reset to its default", "<s><g>1<v>0</v></g></s>", "<u><local><g><v>3</v>5</g></local></u>",
         "g.v", "0"},
        {"a constrained child", R"(<s><lv><A>1</A><B>2</B></lv><g>1<c constraints="lv">A<x>0</x></c></g></s>)",
         "<u><local><g><c>B</c>5</g></local></u>", "g.c", "A"},
        {"a constrained parent", R"(<s><lv><LOW>1</LOW><HIGH>2</HIGH></lv><q constraints="lv">LOW<x>0</x></q></s>)",
         "<u><local><q><x>3</x>HIGH</q></local></u>", "q.x", "0"},
        {"CDATA after the child", "<s><g>1<v>0</v></g></s>", "<u><local><g><v>3</v><![CDATA[7]]></g></local></u>",
         "g.v", "0"},
        {"the child's copy in the other branch", R"(<s><g>1<v storage="remote">0</v></g></s>)",
         "<u><local><g><v>9</v>5</g></local><remote><g><v>3</v></g></remote></u>", "g.v", "4"},
        // Texts on both sides of the removed child would print as one.
        {"a child between the value and a text", "<s><g>1<v>0</v></g></s>", "<u><local><g>5<v>3</v>7</g></local></u>",
         "g.v", "0"},
        {"a constrained child between two texts",
         R"(<s><lv><A>1</A><B>2</B></lv><g>1<c constraints="lv">A<x>0</x></c></g></s>)",
         "<u><local><g>5<c>B</c>7</g></local></u>", "g.c", "A"},
        {"a constrained parent's value before the child",
         R"(<s><lv><LOW>1</LOW><HIGH>2</HIGH><LOWHIGH>3</LOWHIGH></lv><q constraints="lv">LOW<x>0</x></q></s>)",
         "<u><local><q>LOW<x>3</x>HIGH</q></local></u>", "q.x", "0"},
        {"the value behind a comment", "<s><g>1<v>0</v></g></s>", "<u><local><g><!--k-->75<v>8</v>5</g></local></u>",
         "g.v", "0"},
        {"the child's copy in the other branch between two texts", R"(<s><g>1<v storage="remote">0</v></g></s>)",
         "<u><local><g>5<v>9</v>7</g></local><remote><g><v>3</v></g></remote></u>", "g.v", "4"},
        // A load passes over comments on its way to the value.
        {"a comment before the child", "<s><g>1<v>0</v></g></s>", "<u><local><g><!--k--><v>8</v>5</g></local></u>",
         "g.v", "0"},
        {"a comment after the child", "<s><g>1<v>0</v></g></s>", "<u><local><g><v>3</v><!--k-->7</g></local></u>",
         "g.v", "0"},
        {"CDATA behind a comment after the child", "<s><g>1<v>0</v></g></s>",
         "<u><local><g><v>3</v><!--k--><![CDATA[6]]><![CDATA[6]]></g></local></u>", "g.v", "0"},
        {"comments around a constrained child",
         R"(<s><lv><A>1</A><B>2</B></lv><g>1<c constraints="lv">A<x>0</x></c></g></s>)",
         "<u><local><g><!--k--><c>B</c><!--k-->5</g></local></u>", "g.c", "A"},
        // A text of white space alone is dropped by the parser of the printed file (before a tag).
        {"white space and a comment before the child", "<s><g>1<v>0</v></g></s>",
         "<u><local><g>&#32;<!--c--><v>0</v>5</g></local></u>", "g.v", "0"},
        {"white space before the child, a comment after it", "<s><g>1<v>0</v></g></s>",
         "<u><local><g>&#32;<v>0</v><!--c-->5</g></local></u>", "g.v", "0"},
        {"a line feed and a tab before the child", "<s><g>1<v>0</v></g></s>",
         "<u><local><g>&#10;&#9;<v>0</v>5</g></local></u>", "g.v", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const xml::XmlDocumentPtr document = xml::parseXml(c.stored, std::strlen(c.stored));
        ASSERT_NE(document, nullptr);
        const SchemeItemList items = loadedFromBothBranches(c.scheme, *document);
        at(items, c.child)->valueFromText(c.childValue);
        EXPECT_EQ(xml::item::save(document->RootElement(), at(items, c.child)), xml::item::Saved::ALL);
        const std::string text = xml::printStoredFile(*document);
        const xml::XmlDocumentPtr saved = xml::parseXml(text.data(), text.size());
        ASSERT_NE(saved, nullptr) << text;
        EXPECT_EQ(firstDifference(items, loadedFromBothBranches(c.scheme, *saved)), "") << text;
    }
}

// An item loaded on its own reads its value where a whole load does, whatever copies the other
// branch holds: its path and branch come from its links to its parents.
TEST(XmlStorageLoading, AnItemLoadedAloneReadsItsOwnPlace) {
    const char* scheme = R"(<s><g><v>1</v><w storage="remote">1</w><sub><x>1</x></sub></g><r storage="remote">1</r>
      <m type="map" key="String" value="Integer"/></s>)";
    const char* stored =
        R"(<u><remote><g><v>9</v><w>7</w><sub><x>9</x></sub></g><r>6</r><m><data key="b">9</data></m></remote>
      <local><g><v>5</v><w>9</w><sub><x>4</x></sub></g><r>9</r><m><data key="a">3</data><data key="c" type="Map"/>
      <data key="c">4</data><data key="e"/><data key="h">hello</data><data key="t" type="Boolean">true</data>
      <data key="f">x</data><data key="f">3.5</data><data key="q" type="Vector4">1 2 3 4</data></m></local></u>)";
    const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(document, nullptr);
    const SchemeItemList whole = loadedFromBothBranches(scheme, *document);
    const struct {
        const char* loaded;                // the item loaded alone
        std::vector<const char*> compared; // items that must hold what a whole load gives them
    } rows[] = {
        {"g.v", {"g.v"}}, {"g.w", {"g.w"}}, {"g.sub.x", {"g.sub.x"}}, {"g", {"g.v", "g.w", "g.sub.x"}},
        {"r", {"r"}},     {"m", {"m.a"}},   {"g.sub", {"g.sub.x"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.loaded);
        const SchemeItemList items = load(scheme);
        EXPECT_TRUE(xml::item::load(document->RootElement(), at(items, row.loaded)));
        for (const char* path : row.compared) {
            SCOPED_TRACE(path);
            const SchemeItemPtr item = findItemByPath(items, path);
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(isEqual(item->value(), at(whole, path)->value()))
                << valueToText(item->value()) << " vs " << valueToText(at(whole, path)->value());
        }
    }
    EXPECT_EQ(at(load(scheme), "m")->entryCount(), 0u);
    // An entry reads the first "data" element of its key in its map's branch whose value an entry
    // just made takes, or no value, and takes it as that entry does, as a whole load gives its entry
    // (whatever kind the entry held before). A key the file gives no such value (only in the other
    // branch, absent, or only a value no entry takes), of which the whole load makes no entry,
    // answers false and keeps what the entry held.
    const struct {
        const char* key;
        std::any expected;
    } entries[] = {{"a", int32_t(3)},       {"b", int32_t(1)},           {"c", int32_t(4)},
                   {"e", std::any()},       {"h", std::string("hello")}, {"t", true},
                   {"f", std::string("x")}, {"z", int32_t(1)},           {"q", int32_t(1)}};
    for (const auto& row : entries) {
        SCOPED_TRACE(row.key);
        const SchemeItemList items = load(scheme);
        const SchemeItemPtr entry = SchemeItem::createChildItem(at(items, "m"), row.key);
        ASSERT_TRUE(entry->value(int32_t(1)));
        const SchemeItemPtr loaded = SchemeItem::findChild(at(whole, "m"), row.key);
        EXPECT_EQ(xml::item::load(document->RootElement(), entry), loaded != nullptr);
        EXPECT_TRUE(sameStoredValue(entry->value(), row.expected)) << valueToText(entry->value());
        if (loaded) {
            EXPECT_TRUE(sameStoredValue(entry->value(), loaded->value())) << valueToText(loaded->value());
        }
    }
    // An item whose parent has gone has no place to be read from.
    SchemeItemPtr x;
    {
        const SchemeItemList gone = load(scheme);
        x = at(gone, "g.sub.x");
    }
    const LogCapture log;
    EXPECT_FALSE(xml::item::load(document->RootElement(), x));
    EXPECT_TRUE(log.contains("lost an ancestor")) << log.text();
}

TEST(XmlStorageLoading, RealsRoundTripWithFourDecimals) {
    const SchemeItemList items = load("<s><ratio>0.25</ratio></s>");
    at(items, "ratio")->value(0.5);
    SavedTree tree(items);
    const std::string text = printed(tree.document);
    EXPECT_NE(text.find("<ratio>0.5000</ratio>"), std::string::npos) << text;
    const SchemeItemList fresh = load("<s><ratio>0.25</ratio></s>");
    xml::item::loadAll(tree.root, fresh);
    EXPECT_TRUE(isEqual(at(fresh, "ratio")->value(), 0.5));
    EXPECT_EQ(at(fresh, "ratio")->value().type(), typeid(double));
}

TEST_F(XmlStorage, FilesThatAreNoDocumentGiveNothing) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.xml", ""},
        {"blank.xml", "  \n\t "},
        {"broken.xml", "<a><b></a>"},
        {"text.xml", "just text"},
        {"comment.xml", "<?xml version=\"1.0\"?><!-- nothing -->"},
        {"text-before.xml", "x<a/>"},
        {"two-roots.xml", "<a/><b/>"},
    };
    for (const auto& [name, content] : files) {
        writeFile(m_temp.join(name), content);
        EXPECT_EQ(xml::loadXmlFile(m_temp.join(name)), nullptr) << name;
        EXPECT_EQ(xml::loadXmlFile(name), nullptr) << name << " through the search path";
        EXPECT_EQ(xml::parseXml(content.data(), content.size()), nullptr) << name;
    }
    EXPECT_EQ(xml::loadXmlFile(m_temp.join("missing.xml")), nullptr);
    EXPECT_EQ(xml::loadXmlFile("missing.xml"), nullptr);
    EXPECT_EQ(xml::parseXml(nullptr, 0), nullptr);

    // An element of more attributes than a document may hold is refused before it is parsed, by the
    // load and by the save's check of what it writes, whatever comes before it; quoted '=' and '>',
    // comments and CDATA are no attributes, and a "<!" node ends at its first '>' whatever quotes it
    // holds.
    const auto attributes = [](std::string_view before, int count) {
        std::string text = std::string(before) + "<u><local><!-- a=1 a=2 --><![CDATA[a=1]]><M q='=>'";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "=\"=\"";
        return text + "/></local></u>";
    };
    for (const std::string_view before : {"", "<!x \">", "<!DOCTYPE u '>", "<?xml version=\"1.0\"?><!-- ' -->"}) {
        const std::string near = attributes(before, 1023);
        const std::string over = attributes(before, 1024);
        EXPECT_NE(xml::parseXml(near.data(), near.size()), nullptr) << before;
        EXPECT_EQ(xml::parseXml(over.data(), over.size()), nullptr) << before;
    }
    const std::string refused = attributes("<!x \">", 1024);
    {
        const LogCapture log;
        writeFile(m_temp.join("wide.xml"), refused);
        EXPECT_EQ(xml::loadXmlFile(m_temp.join("wide.xml")), nullptr);
        tinyxml2::XMLDocument wide;
        tinyxml2::XMLElement* element = xml::createRootNode(wide, "wide.xml");
        for (int i = 0; i < 1025; ++i)
            element->SetAttribute(("a" + std::to_string(i)).c_str(), i);
        EXPECT_FALSE(xml::saveXmlFile(&wide, m_temp.join("wide.xml")));
        EXPECT_EQ(readFile(m_temp.join("wide.xml")), refused);
        EXPECT_TRUE(log.contains("ERROR: [Other] A preferences document has an element of more than 1024 attributes"))
            << log.text();
    }

    writeFile(m_temp.join("good.xml"), "<?xml version=\"1.0\"?>\n<!-- kept -->\n<good><local/></good>\n");
    const xml::XmlDocumentPtr found = xml::loadXmlFile("good.xml");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->RootElement()->Name(), "good");
}

TEST_F(XmlStorage, FailedSavesAreReportedAndKeepTheOldFile) {
    tinyxml2::XMLDocument document;
    xml::createRootNode(document, "user.xml")->SetText(std::string(4096, 'x').c_str());
    const std::string path = m_temp.join("user.xml");
    writeFile(path, "old");

    {
        const LogCapture log;
        EXPECT_FALSE(xml::saveXmlFile(nullptr, path));
        EXPECT_FALSE(xml::saveXmlFile(&document, "not/mounted.xml"));
        EXPECT_FALSE(xml::saveXmlFile(&document, m_temp.join("no/such/dir/user.xml")));
        EXPECT_FALSE(xml::saveXmlFile(&document, m_temp.path())) << "a directory";
        EXPECT_FALSE(xml::saveXmlFile(&document, "\\server\\user.xml")) << "a network path is not absolute";
        // Paths the load's file system refuses: never saved with success.
        std::string longDirectory = m_temp.path();
        for (char c : {'a', 'b', 'c', 'd', 'e'})
            longDirectory += "/" + std::string(200, c);
        std::filesystem::create_directories(longDirectory);
        for (const std::string& refused :
             {m_temp.join("a\xff.xml"), m_temp.join("\xC3.xml"), longDirectory + "/user.xml"}) {
            EXPECT_FALSE(xml::saveXmlFile(&document, refused)) << refused.size() << " bytes";
            EXPECT_EQ(xml::loadXmlFile(refused), nullptr);
        }
        size_t refusals = 0;
        for (const std::string& line : log.lines())
            refusals += line.rfind("ERROR: [Other] Cannot save the preferences file '", 0) == 0 ? 1 : 0;
        EXPECT_EQ(refusals, 8u) << log.text();
        EXPECT_FALSE(document.HasBOM()) << "a refused save changed the document";
    }
    {
        const meshfold::testing::ScopedFileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        const LogCapture log;
        EXPECT_FALSE(xml::saveXmlFile(&document, path));
        EXPECT_TRUE(log.contains("ERROR: [Other] Cannot save the preferences file '")) << log.text();
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_TRUE(xml::saveXmlFile(&document, path));
    EXPECT_EQ(readFile(path).size(), 3u + 4096u + std::string("<user.xml></user.xml>\n").size());
    EXPECT_FALSE(document.HasBOM()) << "a save changed the document it wrote";
}

// The file roads answer an allocation failure as the document roads do: a save is refused (the old
// file stays, the document as it was), a load and a root element give nothing; an ERROR each time.
TEST_F(XmlStorage, TheFileRoadsAnswerAnAllocationFailureWithAFailure) {
    const std::string path = m_temp.join("user.xml");
    const std::string stored = "<user.xml><local><a>1</a></local></user.xml>";
    const struct {
        const char* name;
        // Runs the road on a fresh document; whether it failed.
        std::function<bool(tinyxml2::XMLDocument&)> fails;
    } roads[] = {
        {"saveXmlFile", [&](tinyxml2::XMLDocument& document) { return !xml::saveXmlFile(&document, path); }},
        {"loadXmlFile", [&](tinyxml2::XMLDocument&) { return xml::loadXmlFile(path) == nullptr; }},
        {"createRootNode",
         [&](tinyxml2::XMLDocument& document) { return xml::createRootNode(document, "other.xml") == nullptr; }},
        {"parseXml", [&](tinyxml2::XMLDocument&) { return xml::parseXml(stored.data(), stored.size()) == nullptr; }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        forEachFailingAllocation([&](size_t index) {
            SCOPED_TRACE("allocation " + std::to_string(index));
            writeFile(path, stored);
            tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
            document.Parse("<user.xml><local><a>2</a></local></user.xml>");
            const std::string before = xml::printStoredFile(document);
            const LogCapture log;
            bool failed = false;
            {
                const FailingAllocation failing(index);
                EXPECT_NO_THROW(failed = road.fails(document));
            }
            EXPECT_EQ(xml::printStoredFile(document), before) << "the road changed the document";
            if (failed && FailingAllocation::lastFailed()) {
                EXPECT_TRUE(log.contains("ERROR: ")) << log.text();
            }
            const std::string file = readFile(path);
            EXPECT_TRUE(file == stored || file == "\xEF\xBB\xBF" + before) << file;
        });
    }
}

// A file whose name is no XML name is saved under a fixed root name, so the file loads back; a
// document whose print the load would refuse is not written, and the old file stays.
TEST_F(XmlStorage, ASaveWritesOnlyAFileItsLoadReads) {
    for (const char* name : {"my prefs.xml", "2024.xml", "user(1).xml", "a&b.xml", "-x", "user.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = m_temp.join(name);
        const SchemeItemList items = load("<s><name>player</name></s>");
        ASSERT_TRUE(at(items, "name")->value(std::string("other")));
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* root = xml::createRootNode(document, path);
        for (const SchemeItemPtr& item : items)
            xml::item::saveAll(root, item);
        EXPECT_TRUE(xml::saveXmlFile(&document, path));
        const xml::XmlDocumentPtr stored = xml::loadXmlFile(path);
        ASSERT_NE(stored, nullptr) << readFile(path);
        const SchemeItemList fresh = load("<s><name>player</name></s>");
        xml::item::loadAll(stored->RootElement(), fresh);
        EXPECT_TRUE(isEqual(at(fresh, "name")->value(), std::string("other"))) << readFile(path);
    }

    const std::string path = m_temp.join("kept.xml");
    writeFile(path, "<kept.xml/>");
    tinyxml2::XMLDocument unreadable;
    unreadable.InsertEndChild(unreadable.NewElement("a b"));
    const LogCapture log;
    EXPECT_FALSE(xml::saveXmlFile(&unreadable, path));
    EXPECT_TRUE(log.contains("ERROR")) << log.text();
    EXPECT_EQ(readFile(path), "<kept.xml/>");
}

// Items written as attributes of one element (constrained, declared as attributes, or a scheme
// element's attributes) are kept by a scheme only as far as an element of a stored file may hold
// them: each tree a scheme gives is saved to a file its load reads, every kept value coming back.
TEST_F(XmlStorage, ASchemeKeepsNoMoreAttributeItemsThanASavedFileHolds) {
    constexpr int kItems = 1100;
    const auto many = [](const char* form) {
        std::string text;
        for (int i = 0; i < kItems; ++i) {
            const std::string name = "x" + std::to_string(i);
            text += "<" + name + " " + form + ">A</" + name + ">";
        }
        return text;
    };
    std::string attributes;
    for (int i = 0; i < 1000; ++i)
        attributes += " a" + std::to_string(i) + "=\"A\"";
    const struct Case {
        const char* name;
        std::string scheme;
        const char* parent;
    } cases[] = {
        {"constrained items below an element",
         "<s><lv><A>1</A><B>2</B></lv><g>" + many("constraints=\"lv\"") + "</g></s>", "g"},
        {"declared attributes below an element", "<s><g>" + many("isAttribute=\"TRUE\"") + "</g></s>", "g"},
        {"constrained top-level items", "<s><lv><A>1</A><B>2</B></lv>" + many("constraints=\"lv\"") + "</s>", ""},
        {"a scheme element's attributes and constrained children",
         "<s><lv><A>1</A><B>2</B></lv><g" + attributes + ">" + many("constraints=\"lv\"") + "</g></s>", "g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogCapture log;
        const SchemeItemList items = load(c.scheme);
        EXPECT_TRUE(log.contains("WARNING")) << "items left out are reported";
        const SchemeItemList declared = itemsBelow(items, c.parent);
        size_t attributeItems = 0;
        for (const SchemeItemPtr& item : declared) {
            attributeItems += xml::item::writesParentAttribute(*item) ? 1 : 0;
            item->value(std::string("B"));
        }
        EXPECT_EQ(attributeItems, xml::item::kMaxItemAttributes);
        const SchemeItemList fresh = savedToFileAndLoaded(items, c.scheme.c_str());
        ASSERT_FALSE(fresh.empty());
        const SchemeItemList back = itemsBelow(fresh, c.parent);
        ASSERT_EQ(back.size(), declared.size());
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_TRUE(isEqual(back[i]->value(), declared[i]->value())) << back[i]->name();
    }
}

// A scheme keeps no item deeper than a stored file holds its value (the parser's element depth,
// below the root and branch elements; a map's entries lie one deeper, an attribute item's value one
// higher, in its parent's element): each tree it gives is saved to a file its load reads, the other
// settings included.
TEST_F(XmlStorage, ASchemeKeepsNoItemDeeperThanAStoredFileHolds) {
    enum Leaf { ELEMENT, MAP, ATTRIBUTE };
    const auto nested = [](size_t depth, Leaf leaf) {
        std::string path;
        std::string open;
        std::string close;
        for (size_t i = 0; i + 1 < depth; ++i) {
            const std::string name = "i" + std::to_string(i);
            path += name + ".";
            open += "<" + name + (leaf == ATTRIBUTE && i + 2 == depth ? R"( leaf="0")" : "") + ">";
            close = "</" + name + ">" + close;
        }
        const char* const deepest[] = {"<leaf>0</leaf>", R"(<m type="map" key="String" value="Integer"/>)", "1"};
        return std::pair{"<s><other>0</other>" + open + deepest[leaf] + close + "</s>",
                         path + (leaf == MAP ? "m" : "leaf")};
    };
    const struct Case {
        size_t depth;
        Leaf leaf;
        bool kept;
    } cases[] = {
        {xml::item::kMaxItemDepth, ELEMENT, true},       {xml::item::kMaxItemDepth + 1, ELEMENT, false},
        {xml::item::kMaxItemDepth - 1, MAP, true},       {xml::item::kMaxItemDepth, MAP, false},
        {xml::item::kMaxItemDepth + 1, ATTRIBUTE, true},
    };
    for (const Case& c : cases) {
        const auto [scheme, path] = nested(c.depth, c.leaf);
        SCOPED_TRACE(path);
        const LogCapture log;
        const SchemeItemList items = load(scheme);
        const SchemeItemPtr deepest = findItemByPath(items, path);
        EXPECT_EQ(deepest != nullptr, c.kept);
        EXPECT_EQ(log.contains("WARNING"), !c.kept) << log.text();
        ASSERT_TRUE(at(items, "other")->value(int32_t(5)));
        if (deepest != nullptr) {
            ASSERT_TRUE(c.leaf == MAP ? SchemeItem::createChildItem(deepest, "k")->value(int32_t(3))
                                      : deepest->value(int32_t(7)));
        }
        const SchemeItemList fresh = savedToFileAndLoaded(items, scheme.c_str());
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(firstDifference(items, fresh), "");
    }
}

TEST_F(XmlStorage, RelativePathsResolveThroughTheResourceRoot) {
    writeFile(m_temp.join("user.xml"), "old");
    tinyxml2::XMLDocument document;
    xml::createRootNode(document, "user.xml");
    EXPECT_TRUE(xml::saveXmlFile(&document, "user.xml"));
    EXPECT_EQ(readFile(m_temp.join("user.xml")), "\xEF\xBB\xBF<user.xml/>\n");

    const std::unique_ptr<xml::StoredFileWriter> file = xml::openFileForWrite("user.xml");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readFile(m_temp.join("user.xml")), "\xEF\xBB\xBF<user.xml/>\n") << "opening touches nothing";
    EXPECT_EQ(xml::openFileForWrite("missing.xml"), nullptr) << "nothing to resolve it to";

    // Whatever road writes the file, carriage returns, and tabs and line feeds in attributes, are
    // written as references and load back as they were.
    tinyxml2::XMLDocument other;
    tinyxml2::XMLElement* root = xml::createRootNode(other, "user.xml");
    root->SetAttribute("a", "x\ty\nz\r");
    root->SetText("p\rq\tr\ns");
    EXPECT_TRUE(file->write(other));
    EXPECT_EQ(readFile(m_temp.join("user.xml")),
              "\xEF\xBB\xBF<user.xml a=\"x&#9;y&#10;z&#13;\">p&#13;q\tr\ns</user.xml>\n");
    const xml::XmlDocumentPtr loaded = xml::loadXmlFile("user.xml");
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->RootElement()->Attribute("a"), "x\ty\nz\r");
    EXPECT_STREQ(loaded->RootElement()->GetText(), "p\rq\tr\ns");
    const LogCapture log;
    EXPECT_FALSE(file->write(other)) << "a writer writes once";
    EXPECT_TRUE(log.contains("ERROR")) << log.text();
}

TEST(XmlStorageUtilities, ElementsAndAttributes) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = xml::createRootNode(document, "r");
    EXPECT_EQ(xml::storageElement(root, ST_REMOTE), xml::childElement(root, "remote", true));
    EXPECT_STREQ(xml::storageElement(root, ST_UNDEFINED)->Name(), "local");
    EXPECT_NE(xml::childElement(root, "local", false), xml::findChildElement(root, "local"));
    xml::removeChildElement(root, "local");
    xml::removeChildElement(root, "missing");
    EXPECT_EQ(printed(document), "<r>\n    <remote/>\n    <local/>\n</r>\n");

    xml::setAttribute(root, "n", "12");
    xml::setUInt64Attribute(root, "big", 18446744073709551615u);
    uint64_t value = 7;
    xml::readUInt64Attribute(root, "missing", value);
    EXPECT_EQ(value, 7u);
    xml::readUInt64Attribute(root, "big", value);
    EXPECT_EQ(value, 18446744073709551615u);
    xml::setAttribute(root, "bad", "12x");
    xml::readUInt64Attribute(root, "bad", value);
    EXPECT_EQ(value, 0u);
    EXPECT_STREQ(xml::getAttribute(root, "n"), "12");
    EXPECT_NE(xml::findAttribute(root, "n"), nullptr);

    tinyxml2::XMLNode* text = root->InsertEndChild(document.NewText("t"));
    EXPECT_EQ(xml::getAttribute(text, "n"), nullptr);
    EXPECT_EQ(xml::findAttribute(nullptr, "n"), nullptr);
    EXPECT_EQ(xml::childElement(nullptr, "x", true), nullptr);
    EXPECT_EQ(xml::findChildElement(nullptr, "x"), nullptr);
    EXPECT_FALSE(xml::setAttribute(nullptr, "n", "1"));
    xml::removeChildElement(nullptr, "x");

    // Nothing the file could not hold back is written: a name that is no XML name (a null one, which
    // names nothing to find either), a null value, or a new attribute into an element already full
    // of them. The document stays as it was.
    ASSERT_NE(xml::childElement(root, "kept", false), nullptr);
    const std::string before = printed(document);
    EXPECT_EQ(xml::childElement(root, nullptr, true), nullptr);
    EXPECT_EQ(xml::childElement(root, nullptr, false), nullptr);
    EXPECT_EQ(xml::findChildElement(root, nullptr), nullptr);
    EXPECT_EQ(xml::findAttribute(root, nullptr), nullptr);
    EXPECT_EQ(xml::getAttribute(root, nullptr), nullptr);
    EXPECT_FALSE(xml::setAttribute(root, nullptr, "1"));
    EXPECT_FALSE(xml::setAttribute(root, "n", nullptr));
    EXPECT_FALSE(xml::setUInt64Attribute(root, nullptr, 1));
    xml::removeChildElement(root, nullptr);
    EXPECT_EQ(printed(document), before);
    // Nor into an element its document's print does not hold: nothing written there would reach a
    // file. Every writer, into an element never linked in, one taken out, and one linked below a
    // comment, a text or a declaration (the printer prints no child of those).
    tinyxml2::XMLElement* const kept = xml::findChildElement(root, "kept");
    tinyxml2::XMLElement* const taken = document.NewElement("taken");
    ASSERT_NE(root->InsertEndChild(taken), nullptr);
    tinyxml2::XMLElement* const holder = document.NewElement("holder");
    ASSERT_NE(holder->InsertEndChild(taken), nullptr);
    tinyxml2::XMLNode* const comment = root->InsertEndChild(document.NewComment("c"));
    tinyxml2::XMLElement* const hidden = document.NewElement("hidden");
    ASSERT_NE(comment->InsertEndChild(hidden), nullptr);
    tinyxml2::XMLNode* const loneText = root->InsertEndChild(document.NewText("t"));
    tinyxml2::XMLElement* const belowText = document.NewElement("belowText");
    ASSERT_NE(loneText->InsertEndChild(belowText), nullptr);
    tinyxml2::XMLNode* const declaration = document.InsertFirstChild(document.NewDeclaration());
    tinyxml2::XMLElement* const belowDeclaration = document.NewElement("belowDeclaration");
    ASSERT_NE(declaration->InsertEndChild(belowDeclaration), nullptr);
    ASSERT_NE(belowDeclaration->InsertEndChild(document.NewElement("child")), nullptr);
    const std::string printedBefore = printed(document);
    const SchemeItemList items =
        load(R"(<s><v>1</v><m type="map" key="String" value="MapValue" defaultValue="4"/></s>)");
    ASSERT_TRUE(at(items, "v")->value(int32_t(2)));
    const SchemeItemPtr entry = SchemeItem::createChildItem(at(items, "m"), "k");
    ASSERT_TRUE(entry && entry->value(int32_t(3)));
    for (tinyxml2::XMLElement* const outside :
         {document.NewElement("loose"), taken, hidden, belowText, belowDeclaration}) {
        SCOPED_TRACE(outside->Name());
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(xml::childElement(outside, "x", false), nullptr);
        EXPECT_EQ(xml::storageElement(outside, ST_LOCAL), nullptr);
        EXPECT_FALSE(xml::setAttribute(outside, "a", "1"));
        EXPECT_FALSE(xml::setUInt64Attribute(outside, "a", 1));
        EXPECT_EQ(xml::item::saveAll(outside, items), xml::item::Saved::NOTHING);
        EXPECT_EQ(xml::item::save(outside, at(items, "v")), xml::item::Saved::NOTHING);
        EXPECT_EQ(xml::item::saveEntries(outside, std::span(&entry, 1)), xml::item::Saved::NOTHING);
        tinyxml2::XMLElement* const child = outside->FirstChildElement("child");
        xml::removeChildElement(outside, "child");
        EXPECT_EQ(outside->FirstChildElement("child"), child) << "nothing removed";
        EXPECT_EQ(outside->FirstChild(), child);
        EXPECT_EQ(outside->FirstAttribute(), nullptr);
        EXPECT_EQ(printed(document), printedBefore);
    }
    document.DeleteChild(declaration);
    root->DeleteChild(loneText);
    root->DeleteChild(comment);
    document.DeleteNode(holder);
    for (const char* name : {"a b", "2024", "a&b", "", "x\"y", "user(1)", "a<b"}) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        EXPECT_EQ(xml::childElement(root, name, false), nullptr);
        EXPECT_FALSE(xml::setAttribute(root, name, "1"));
        EXPECT_FALSE(xml::setUInt64Attribute(root, name, 1));
        EXPECT_EQ(printed(document), before);
    }
    EXPECT_TRUE(xml::setAttribute(root, "ns:a", "1")) << "a name the parser reads back is written";
    std::string full = "<u><local";
    for (size_t i = 0; i < xml::kMaxAttributesPerElement; ++i)
        full += " j" + std::to_string(i) + "=\"0\"";
    full += "/></u>";
    const xml::XmlDocumentPtr fullDocument = xml::parseXml(full.data(), full.size());
    ASSERT_NE(fullDocument, nullptr);
    tinyxml2::XMLElement* const fullLocal = fullDocument->RootElement()->FirstChildElement("local");
    EXPECT_FALSE(xml::setUInt64Attribute(fullLocal, "version", 7));
    EXPECT_FALSE(xml::setAttribute(fullLocal, "h", "1"));
    EXPECT_EQ(xml::printStoredFile(*fullDocument), xml::printStoredFile(*xml::parseXml(full.data(), full.size())));
    EXPECT_TRUE(xml::setAttribute(fullLocal, "j3", "1")) << "an attribute it holds takes a new value";
    const std::string fullPrint = xml::printStoredFile(*fullDocument);
    EXPECT_NE(xml::parseXml(fullPrint.data(), fullPrint.size()), nullptr);

    // Elements nest down to the deepest the parser reads back, and no deeper.
    const char* const shallow = "<u><local/></u>";
    const xml::XmlDocumentPtr deepDocument = xml::parseXml(shallow, std::strlen(shallow));
    ASSERT_NE(deepDocument, nullptr);
    tinyxml2::XMLElement* deepest = deepDocument->RootElement()->FirstChildElement("local");
    int depth = 2;
    while (depth < 2 * TINYXML2_MAX_ELEMENT_DEPTH) {
        tinyxml2::XMLElement* const below = xml::childElement(deepest, "x", false);
        if (below == nullptr)
            break;
        deepest = below;
        ++depth;
    }
    EXPECT_EQ(depth, TINYXML2_MAX_ELEMENT_DEPTH - 1);
    const std::string deepPrint = xml::printStoredFile(*deepDocument);
    EXPECT_NE(xml::parseXml(deepPrint.data(), deepPrint.size()), nullptr);

    // The remover takes with an element the text a load would read as its parent's value after it.
    const char* const stored = "<u><local><g><v>0</v>5</g></local></u>";
    const xml::XmlDocumentPtr loaded = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(loaded, nullptr);
    tinyxml2::XMLElement* g = loaded->RootElement()->FirstChildElement()->FirstChildElement("g");
    xml::removeChildElement(g, "v");
    EXPECT_EQ(g->FirstChild(), nullptr) << xml::printStoredFile(*loaded);
}

TEST(XmlStorageUtilities, DataSections) {
    const char* text = "<root><version>3</version><local><video>1</video><g><x>9</x></g></local><audio>2</audio>"
                       "<remote><g><x>4</x></g></remote></root>";
    const XMLSectionPtr root = XMLSection::createFromBinary(
        "root", BinaryBlockPtr(new BinaryBlock(text, static_cast<int64_t>(std::strlen(text)), "test")));
    ASSERT_TRUE(root);
    EXPECT_EQ(xml::readVersion(root), 3);
    EXPECT_EQ(xml::readVersion(DataSectionPtr()), 0);
    EXPECT_EQ(xml::localSectionPath(""), "local");
    EXPECT_EQ(xml::localSectionPath("video"), "local/video");
    // An item's section is where a save writes its value: its branch, below its ancestors.
    const SchemeItemList items =
        load(R"(<s><video>0</video><audio>0</audio><g storage="remote"><x>0</x><a isAttribute="TRUE">1</a></g></s>)");
    EXPECT_EQ(xml::openLocalSection(root, at(items, "video"))->asInt(0), 1);
    EXPECT_EQ(xml::openLocalSection(root, at(items, "g.x"))->asInt(0), 4);
    EXPECT_FALSE(xml::openLocalSection(root, at(items, "audio"))) << "outside both branches";
    EXPECT_FALSE(xml::openLocalSection(root, at(items, "g.a"))) << "an attribute item";
    EXPECT_FALSE(xml::openLocalSection(root, nullptr));
    // A file whose element holds a text after a comment or a child element gives the load its first
    // text, and the resource manager's reader no section at all.
    for (const char* mixed : {"<root><local><video>5<!--c-->6</video></local></root>",
                              "<root><local><video>5<w/>8</video></local></root>"}) {
        SCOPED_TRACE(mixed);
        EXPECT_FALSE(XMLSection::createFromBinary(
            "root", BinaryBlockPtr(new BinaryBlock(mixed, static_cast<int64_t>(std::strlen(mixed)), "test"))));
        const xml::XmlDocumentPtr document = xml::parseXml(mixed, std::strlen(mixed));
        xml::item::loadAll(document->RootElement(), items);
        EXPECT_TRUE(isEqual(at(items, "video")->value(), int32_t(5))) << valueToText(at(items, "video")->value());
    }
    EXPECT_FALSE(xml::openSubSection(DataSectionPtr(), "local"));
    EXPECT_EQ(xml::openSubSection(root, "local/video")->asInt(0), 1);
    // A stored file begins with a byte-order mark, and one may hold a comment with "<!--": the
    // resource manager makes a binary section of either (of the second when it falls back from its
    // XML reader), below which the helpers find nothing, and say why.
    for (const std::string& refused :
         {std::string("\xEF\xBB\xBF") + text, std::string("<root><!-- a <!-- b --><version>3</version></root>")}) {
        SCOPED_TRACE(refused);
        const DataSectionPtr section = DataSection::createAppropriateSection(
            "root", BinaryBlockPtr(new BinaryBlock(refused.data(), static_cast<int64_t>(refused.size()), "test")),
            false, nullptr);
        ASSERT_TRUE(section);
        ASSERT_NE(xml::parseXml(refused.data(), refused.size()), nullptr) << "the preferences load reads it";
        const LogCapture log;
        EXPECT_EQ(xml::readVersion(section), 0);
        EXPECT_FALSE(xml::openSubSection(section, "local/video"));
        EXPECT_FALSE(xml::openLocalSection(section, at(items, "video")));
        size_t refusals = 0;
        for (const std::string& line : log.lines())
            refusals += line.rfind("ERROR: [Other] The data section 'root' holds an XML text the resource", 0) == 0;
        EXPECT_EQ(refusals, 3u) << log.text();
    }
}

// ---- every value kind saved to a file and loaded into a fresh tree --------------------------------

constexpr const char* kKindsScheme = R"(<s>
  <text>player</text>
  <flag>false</flag>
  <count>7</count>
  <ratio>0.25</ratio>
  <texts type="VectorString">a b</texts>
  <counts type="VectorInteger">1 2</counts>
  <reals type="VectorFloat">0.5 1.5</reals>
  <flags type="VectorBoolean">true false</flags>
  <g label="x" level="1"><on isAttribute="TRUE">false</on></g>
  <M type="map" key="String" value="MapValue"/>
</s>)";

// A value set on a top-level item or on a map entry, saved to a file through saveXmlFile and loaded
// into a fresh tree from loadXmlFile, comes back as the same value of the same kind. What the file
// cannot carry is refused when it is set (an ERROR, the previous value kept); the setter keeps a
// text without the blanks around it, which a stored file does not keep, and the empty text is
// written with its kind's name, so it comes back as itself.
TEST_F(XmlStorage, EveryValueKindLoadsBackAsItWasSaved) {
    using Texts = std::vector<std::string>;
    using Ints = std::vector<int32_t>;
    using Floats = std::vector<float>;
    using Bools = std::vector<bool>;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    enum class Outcome { SAME, LOADS_AS, REFUSED };
    struct Row {
        const char* item; // an item's path ("g.label" and "g.on" are attribute items), or "M" for a map entry
        std::any value;
        Outcome outcome = Outcome::SAME;
        std::any loads = {}; // for LOADS_AS
    };
    const std::vector<Row> rows = {
        {"text", std::string("ordinary words")},
        {"text", std::string("12")},
        {"text", std::string("1.5")},
        {"text", std::string("TRUE")},
        {"text", std::string(" 12"), Outcome::LOADS_AS, std::string("12")},
        {"text", std::string("true\n"), Outcome::LOADS_AS, std::string("true")},
        {"text", std::string("a\rb")},
        {"text", std::string("a\r\nb\tc\nd")},
        {"text", std::string("<&>\"'&amp;")},
        {"text", std::string("\xC3\xA9t\xC3\xA9")},
        {"text", std::string("a\0b", 3), Outcome::REFUSED},
        {"text", std::string()},
        {"text", std::string(" \t "), Outcome::LOADS_AS, std::string()},
        {"flag", true},
        {"count", int32_t(-42)},
        {"count", std::numeric_limits<int32_t>::min()},
        {"ratio", 0.5},
        {"ratio", -1234.5},
        {"ratio", 1e39, Outcome::REFUSED},
        {"ratio", inf, Outcome::REFUSED},
        {"ratio", nan, Outcome::REFUSED},
        {"texts", Texts{"12", "x"}},
        {"texts", Texts{"12", "13"}},
        {"texts", Texts{"true", "1.5"}},
        {"texts", Texts{}},
        {"texts", Texts{"a b"}, Outcome::REFUSED},
        {"texts", Texts{""}, Outcome::REFUSED},
        {"counts", Ints{1, -2, 0x7fffffff}},
        {"counts", Ints{}},
        {"reals", Floats{0.5f, 1e6f, -3.0f}},
        {"reals", Floats{}},
        {"reals", Floats{1.0f, std::numeric_limits<float>::infinity()}, Outcome::REFUSED},
        {"flags", Bools{false}},
        {"flags", Bools{}},
        {"g.label", std::string("12")},
        {"g.label", std::string(" 12"), Outcome::LOADS_AS, std::string("12")},
        {"g.label", std::string("a\rb")},
        {"g.label", std::string("a\tb\nc")},
        {"g.label", std::string("<&>\"'")},
        {"g.label", std::string("a\0b", 3), Outcome::REFUSED},
        {"g.level", int32_t(-5)},
        {"g.on", true},
        {"M", std::string("x")},
        {"M", std::string("12")},
        {"M", std::string(" 12"), Outcome::LOADS_AS, std::string("12")},
        {"M", std::string("true\n"), Outcome::LOADS_AS, std::string("true")},
        {"M", std::string("a\rb")},
        {"M", std::string("a\0b", 3), Outcome::REFUSED},
        {"M", true},
        {"M", int32_t(12)},
        {"M", 2.5f},
        {"M", 1e39, Outcome::REFUSED},
        {"M", Texts{"12", "x"}},
        {"M", Texts{"12", "13"}},
        {"M", Texts{}},
        {"M", Ints{3, 4}},
        {"M", Ints{}},
        {"M", Floats{1.0f, 2.5f}},
        {"M", Floats{}},
        {"M", Bools{true}},
    };
    const std::string path = m_temp.join("user.xml");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + row.item + " '" + valueToText(row.value) + "'");
        const bool entry = std::strcmp(row.item, "M") == 0;
        const SchemeItemList items = load(kKindsScheme);
        const SchemeItemPtr target = entry ? SchemeItem::createChildItem(at(items, "M"), "e") : at(items, row.item);
        const std::any before = target->value();
        {
            const LogCapture log;
            const bool set = target->value(row.value);
            if (row.outcome == Outcome::REFUSED) {
                EXPECT_FALSE(set);
                EXPECT_TRUE(log.contains("ERROR")) << log.text();
                EXPECT_TRUE(sameStoredValue(target->value(), before));
            }
        }

        const SchemeItemList fresh = savedToFileAndLoaded(items, kKindsScheme);
        ASSERT_FALSE(fresh.empty());

        std::any loaded;
        if (entry) {
            const SchemeItemPtr map = at(fresh, "M");
            ASSERT_EQ(map->entryCount(), 1u) << readFile(path);
            loaded = map->children().back()->value();
        } else {
            loaded = at(fresh, row.item)->value();
        }
        const std::any& expected = row.outcome == Outcome::SAME       ? row.value
                                   : row.outcome == Outcome::LOADS_AS ? row.loads
                                                                      : before;
        EXPECT_TRUE(sameStoredValue(loaded, expected)) << readFile(path);
    }
}

namespace kinds_property {

constexpr const char* kTypesScheme = R"(<s>
  <untyped/>
  <text>player</text>
  <count>7</count>
  <ratio>0.25</ratio>
  <flag>false</flag>
  <texts type="VectorString">a b</texts>
  <counts type="VectorInteger">1 2</counts>
  <reals type="VectorFloat">0.5 1.5</reals>
  <flags type="VectorBoolean">true</flags>
  <corner type="Vector4">0 0 0 1</corner>
  <g label="x" level="1" scale="0.5" on="true"><bare isAttribute="TRUE"/></g>
  <M type="map" key="String" value="MapValue"/>
  <F type="map" key="String" value="Float" defaultValue="1"/>
  <levels><LOW>1</LOW><HIGH>2</HIGH></levels>
  <q constraints="levels">LOW</q>
  <arr isAttribute="TRUE" type="VectorInteger">1 2</arr>
  <n><type>a</type></n>
  <B type="map" key="String" value="Float" defaultValue="1e39"/>
</s>)";

// Every item of the scheme above: elements of each type, attributes of each basic type, an element
// written as an attribute, a constrained item, an array written as an attribute, an element and
// its child named as the kind attribute, and entries of maps without a default, with one and with
// one that no entry can take.
const std::vector<std::string> kItems = {
    "untyped", "text",    "count", "ratio",  "flag", "texts", "counts", "reals", "flags", "corner", "g.label",
    "g.level", "g.scale", "g.on",  "g.bare", "M",    "F",     "q",      "arr",   "n",     "n.type", "B"};

bool isMapEntry(const std::string& name) { return name == "M" || name == "F" || name == "B"; }

std::vector<std::any> valueOfEveryKind() {
    return {std::string("x"),
            std::string("12"),
            std::string(),
            std::string(" 2.5 "),
            std::string_view("view"),
            std::string("a\0b", 3),
            int32_t(12),
            2.5f,
            2.5,
            16777217.0,
            1e39,
            std::numeric_limits<double>::quiet_NaN(),
            true,
            Vector4(1.5f, -2.0f, 0.1f, 3e7f),
            AnyVector{int32_t(1), int32_t(2)},
            std::vector<std::string>{"a", "12"},
            std::vector<std::string>{"a b"},
            std::vector<int32_t>{1, 2},
            std::vector<int32_t>{},
            std::vector<float>{1.5f, 2.5f},
            std::vector<bool>{true},
            ItemMap{IT_STRING, IT_STRING},
            std::string("HIGH"),
            0.25008,
            std::vector<float>{0.50008f, 1.5f},
            std::any()};
}

} // namespace kinds_property

// A property over every item type and every value kind, through the setter, a save to a file, a
// load into a fresh tree, a second save into the loaded document and a second load: what the
// setter takes comes back with its stored text, wherever the item's value lives, and what it
// refuses is refused with an ERROR and leaves the item as it was (and so comes back as that).
TEST_F(XmlStorage, EveryItemTypeTakesOnlyValuesThatLoadBackAsTheyWere) {
    using namespace kinds_property;
    const std::string path = m_temp.join("user.xml");
    // The value of the target item (or of the map's one entry) in a tree.
    const auto valueIn = [&](const SchemeItemList& tree, const std::string& name) -> std::any {
        if (!isMapEntry(name))
            return at(tree, name)->value();
        const SchemeItemPtr map = at(tree, name);
        EXPECT_EQ(map->entryCount(), 1u) << readFile(path);
        return map->entryCount() == 1 ? map->children().back()->value() : std::any();
    };
    for (const std::string& name : kItems) {
        for (const std::any& value : valueOfEveryKind()) {
            SCOPED_TRACE(name + " set to '" + valueToText(value) + "' (" + getTypeName(typeOfValue(value)) + ")");
            const bool entry = isMapEntry(name);
            const SchemeItemList items = load(kTypesScheme);
            const SchemeItemPtr target = entry ? SchemeItem::createChildItem(at(items, name), "e") : at(items, name);
            const std::any before = target->value();
            {
                const LogCapture log;
                const bool changed = target->value(value);
                if (log.contains("ERROR")) {
                    EXPECT_FALSE(changed);
                    EXPECT_TRUE(sameStoredValue(target->value(), before));
                } else if (changed) {
                    std::string reason;
                    EXPECT_TRUE(target->acceptsValue(target->value(), reason)) << reason;
                }
            }
            const std::any expected = target->value();

            const SchemeItemList fresh = savedToFileAndLoaded(items, kTypesScheme);
            ASSERT_FALSE(fresh.empty());
            const std::any loaded = valueIn(fresh, name);
            EXPECT_TRUE(sameStoredText(loaded, expected))
                << "'" << valueToText(loaded) << "' for '" << valueToText(expected) << "': " << readFile(path);

            const SchemeItemList again = savedIntoLoadedFileAndLoaded(fresh, kTypesScheme);
            ASSERT_FALSE(again.empty());
            EXPECT_TRUE(sameStoredText(valueIn(again, name), loaded)) << readFile(path);
        }
    }
}

// What the property above decides for the values that used to come back changed.
TEST(XmlStorageLayout, TheSetterRefusesWhatWouldComeBackChanged) {
    struct Row {
        const char* item;
        std::any value;
        bool taken;
    };
    const std::vector<Row> rows = {
        {"untyped", int32_t(12), true},
        {"untyped", 2.5, true},
        {"untyped", true, true},
        {"untyped", std::vector<int32_t>{1, 2}, true},
        {"untyped", Vector4(1, 2, 3, 4), true},
        {"untyped", AnyVector{int32_t(1), int32_t(2)}, false},
        {"count", 2.5, false},
        {"count", std::string("x"), false},
        {"counts", std::vector<float>{1.5f, 2.5f}, false},
        {"corner", Vector4(0.1f, 2, 3, 4), true},
        {"ratio", 16777217.0, false},
        {"ratio", 16777216.0, true},
        {"g.label", int32_t(3), false},
        {"g.bare", int32_t(3), false},
        {"M", ItemMap{}, false},
        {"count", std::any(), false},
        {"reals", std::any(), false},
        {"g.label", std::any(), false},
        {"arr", std::any(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.item) + " '" + valueToText(row.value) + "'");
        const SchemeItemList items = load(kinds_property::kTypesScheme);
        const SchemeItemPtr target =
            std::string(row.item) == "M" ? SchemeItem::createChildItem(at(items, "M"), "e") : at(items, row.item);
        const LogCapture log;
        EXPECT_EQ(target->value(row.value), row.taken);
        EXPECT_EQ(log.contains("ERROR"), !row.taken) << log.text();
    }
}

// A save into the document a file was loaded from writes what the tree holds now: items set back to
// their defaults, a map's removed entries and an item now written in its other form leave nothing
// of the loaded values behind.
TEST(XmlStorageLayout, ASaveIntoTheLoadedDocumentLeavesNothingOfTheOldValues) {
    const char* scheme = R"(<s><levels><LOW>1</LOW><HIGH>2</HIGH></levels><name>player</name><ratio>0.5</ratio>
      <q constraints="levels">LOW</q><M type="map" key="String" value="Integer"/></s>)";
    const char* stored = R"(<user.xml><local><name>other</name><ratio>0.25</ratio><q>HIGH</q>
      <M><data key="a">1</data><data key="b">2</data></M></local></user.xml>)";
    const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(document, nullptr);
    const SchemeItemList items = loadedFromBothBranches(scheme, *document);
    ASSERT_TRUE(isEqual(at(items, "name")->value(), std::string("other")));
    ASSERT_EQ(at(items, "M")->entryCount(), 2u);

    at(items, "name")->value(std::string("player"));
    at(items, "ratio")->value(0.5);
    const SchemeItemPtr map = at(items, "M");
    while (map->entryCount() > 0)
        SchemeItem::deleteChildItem(map, static_cast<int32_t>(map->children().size() - 1));
    std::string text;
    const SchemeItemList fresh = savedIntoDocumentAndReloaded(scheme, items, *document, text);
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(isEqual(at(fresh, "name")->value(), std::string("player"))) << text;
    EXPECT_TRUE(isEqual(at(fresh, "ratio")->value(), 0.5)) << text;
    EXPECT_TRUE(isEqual(at(fresh, "q")->value(), std::string("HIGH"))) << "written as an attribute now: " << text;
    EXPECT_EQ(text.find("<q>"), std::string::npos) << text;
    EXPECT_EQ(at(fresh, "M")->entryCount(), 0u) << text;
}

// A save writes an item into its own branch and removes what the other branch holds of it at the
// same path, so a file keeps one copy of each value: a value equal to the one saved, a
// value set back to the default, an attribute and a map's entries never come back from there.
TEST(XmlStorageLayout, ASaveLeavesNothingOfAnItemInTheOtherBranch) {
    const char* scheme = R"(<s><name>player</name>
      <g storage="remote" mode="1"><ratio>0.5</ratio><M type="map" key="String" value="Integer"/></g></s>)";
    const char* stored = R"(<user.xml>
      <local><g mode="0"><ratio>0.25</ratio><M><data key="a">1</data></M></g></local>
      <remote><name>other</name><g mode="1"/></remote></user.xml>)";
    const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
    ASSERT_NE(document, nullptr);
    const SchemeItemList items = loadedFromBothBranches(scheme, *document);
    // The copies in the other branch are not read.
    ASSERT_TRUE(isEqual(at(items, "name")->value(), std::string("player")));
    ASSERT_TRUE(isEqual(at(items, "g.mode")->value(), int32_t(1)));
    ASSERT_EQ(at(items, "g.M")->entryCount(), 0u);

    at(items, "g.ratio")->value(0.5);
    std::string text;
    const SchemeItemList fresh = savedIntoDocumentAndReloaded(scheme, items, *document, text);
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(isEqual(at(fresh, "name")->value(), std::string("player"))) << text;
    EXPECT_TRUE(isEqual(at(fresh, "g.mode")->value(), int32_t(1))) << text;
    EXPECT_TRUE(isEqual(at(fresh, "g.ratio")->value(), 0.5)) << text;
    EXPECT_EQ(at(fresh, "g.M")->entryCount(), 0u) << text;
    EXPECT_EQ(text.find("other"), std::string::npos) << text;
    EXPECT_EQ(text.find("0.25"), std::string::npos) << text;
    EXPECT_EQ(text.find("data"), std::string::npos) << text;
}

// What the tree holds after a set comes back from a save into the loaded document: a constrained
// item of a numeric type written as an attribute (its value is a constraint's name), an item that
// moves to its attribute form while a loaded element of it has children, and a real whose stored
// text its validator would refuse.
TEST(XmlStorageLayout, ConstrainedValidatedAndAttributeItemsComeBackAsSet) {
    struct Case {
        const char* name;
        const char* scheme;
        const char* stored;
        std::function<void(const SchemeItemList&)> set;
        std::vector<const char*> compared;
    };
    const std::vector<Case> cases = {
        {"a constrained integer as an attribute",
         "<s><levels><off>0</off><low>1</low><high>2</high></levels><level constraints=\"levels\">1</level></s>",
         "<user.xml><local/></user.xml>",
         [](const SchemeItemList& items) { at(items, "level")->value(int32_t(2)); },
         {"level"}},
        {"an attribute form over a loaded element with children",
         "<s><levels><LOW>1</LOW><HIGH>2</HIGH></levels><q constraints=\"levels\">LOW<c>1</c></q></s>",
         "<user.xml><local><q>HIGH<c>5</c></q></local></user.xml>",
         [](const SchemeItemList& items) {
             at(items, "q.c")->value(int32_t(1));
             at(items, "q")->value(std::string("HIGH"));
         },
         {"q", "q.c"}},
        {"an attribute form over a later element of the name that no load read",
         "<s><levels><LOW>1</LOW><HIGH>2</HIGH></levels><q constraints=\"levels\" a=\"1\">LOW</q>"
         "<f isAttribute=\"TRUE\">true<c>1</c></f></s>",
         "<user.xml><local><q/><q a=\"9\"/><f/><f><c>9</c></f></local></user.xml>",
         [](const SchemeItemList&) {},
         {"q", "q.a", "f", "f.c"}},
        {"a constraint whose value is the name of a later one",
         R"(<s><lv><A>B</A><B>2</B></lv><g><q constraints="lv">A</q></g></s>)",
         "<user.xml><local/></user.xml>",
         [](const SchemeItemList& items) { at(items, "g.q")->value(int32_t(2)); },
         {"g.q"}},
        {"a real its validator refuses once stored",
         R"(<s><r>0.5<constraints type="greatOrEqual" min="0.12344"/></r></s>)",
         "<user.xml><local/></user.xml>",
         [](const SchemeItemList& items) { at(items, "r")->value(0.12344); },
         {"r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xml::XmlDocumentPtr document = xml::parseXml(c.stored, std::strlen(c.stored));
        ASSERT_NE(document, nullptr);
        const SchemeItemList items = loadedFromBothBranches(c.scheme, *document);
        c.set(items);
        std::string text;
        const SchemeItemList fresh = savedIntoDocumentAndReloaded(c.scheme, items, *document, text);
        ASSERT_FALSE(fresh.empty());
        for (const char* path : c.compared)
            EXPECT_TRUE(sameStoredValue(at(fresh, path)->value(), at(items, path)->value()))
                << path << " is '" << valueToText(at(items, path)->value()) << "', comes back '"
                << valueToText(at(fresh, path)->value()) << "': " << text;
    }
}

// A constrained item holds the name of the constraint its value selects, whichever way the value
// came (the scheme's default of any kind, the setter, a stored text), and a list keeps one
// constraint a name: what the tree holds is what a save writes and a load reads back, twice over.
TEST(XmlStorageLayout, AConstrainedItemHoldsTheSameConstraintFromTheSchemeTheSetterAndTheFile) {
    const struct Case {
        const char* scheme;
        const char* path;
        std::any set; // nothing set when empty
        bool taken;
        const char* held; // no value when empty
        size_t constraints;
    } cases[] = {
        {R"(<s><q type="Vector4">0 0 0 0<constraints><A>0 0 0 0</A></constraints></q></s>)", "q", {}, false, "A", 1},
        {R"(<s><q type="Vector4">1 2 3 4<constraints><A>0 0 0 0</A><B>1 2 3 4</B></constraints></q></s>)", "q",
         Vector4{0, 0, 0, 0}, true, "A", 2},
        {R"(<s><c><d type="Vector4">1e39<constraints><data>0 0 0 0</data></constraints></d></c></s>)",
         "c.d",
         {},
         false,
         "data",
         1},
        {R"(<s><c><d><constraints><A>1</A><B/></constraints></d></c></s>)", "c.d", {}, false, "", 2},
        {"<s><q>Z<constraints><A>1</A><A>2</A><Z>3</Z></constraints></q></s>", "q", int32_t(2), false, "Z", 2},
        {"<s><q>Z<constraints><A>1</A><A>2</A><Z>3</Z></constraints></q></s>", "q", int32_t(1), true, "A", 2},
        {"<s><g><q>Z<constraints><LOW>low</LOW><LOW>high</LOW><Z>z</Z></constraints></q></g></s>", "g.q",
         std::string("high"), false, "Z", 2},
        {R"(<s><lv><A>1</A><B>2</B></lv><q constraints="lv">2</q></s>)", "q", {}, false, "B", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        const SchemeItemList items = load(c.scheme);
        const SchemeItemPtr item = at(items, c.path);
        EXPECT_EQ(item->constraints().size(), c.constraints);
        if (c.set.has_value()) {
            EXPECT_EQ(item->value(c.set), c.taken);
        }
        const auto holds = [&](const SchemeItemPtr& held) {
            return *c.held == '\0' ? !held->value().has_value() : sameStoredValue(held->value(), std::string(c.held));
        };
        EXPECT_TRUE(holds(item)) << valueToText(item->value());
        SavedTree first(items);
        const std::string text = printed(first.document);
        const SchemeItemList fresh = loadedFromBothBranches(c.scheme, first.document);
        EXPECT_TRUE(holds(at(fresh, c.path))) << valueToText(at(fresh, c.path)->value()) << ": " << text;
        SavedTree second(fresh);
        EXPECT_EQ(printed(second.document), text);
    }
}

// The roads that save into a document a tree was loaded from, each given the tree's top-level items
// and the item the caller changed; each says whether every save it made succeeded.
using SaveRoad = bool (*)(tinyxml2::XMLElement*, const SchemeItemList&, const SchemeItemPtr&);
const struct {
    const char* name;
    SaveRoad save;
    // Whether the road is one save, which a failure leaves undone as a whole.
    bool oneSave = true;
} roads[] = {
    {"saveAll", [](tinyxml2::XMLElement* root, const SchemeItemList& items,
                   const SchemeItemPtr&) { return xml::item::saveAll(root, items) == xml::item::Saved::ALL; }},
    {"saveAll of each",
     [](tinyxml2::XMLElement* root, const SchemeItemList& items, const SchemeItemPtr&) {
         bool saved = true;
         for (const SchemeItemPtr& item : items)
             saved = xml::item::saveAll(root, item) == xml::item::Saved::ALL && saved;
         return saved;
     },
     false},
    {"save", [](tinyxml2::XMLElement* root, const SchemeItemList&,
                const SchemeItemPtr& changed) { return xml::item::save(root, changed) == xml::item::Saved::ALL; }},
    {"saveEntries",
     [](tinyxml2::XMLElement* root, const SchemeItemList&, const SchemeItemPtr& changed) {
         return (changed->isMapEntry() ? xml::item::saveEntries(root, std::span(&changed, 1))
                                       : xml::item::save(root, changed)) == xml::item::Saved::ALL;
     }},
};

// A stored element may hold as many attributes as the parser takes, none of which an item reads;
// a save into the loaded document makes room below the top level for the attributes its items are
// written as (and drops nothing where they fit), so it writes a file that loads back with the values
// set. A branch element's unknown attributes may be other top-level items' values: a save that
// would need one's room fails with an ERROR and writes nothing (the item saved alone whose attribute
// does not fit keeps its default).
TEST(XmlStorageLayout, ALoadedElementFullOfUnreadAttributesCanBeSavedInto) {
    const auto unread = [](size_t count) {
        std::string attributes;
        for (size_t i = 0; i < count; ++i)
            attributes += " j" + std::to_string(i) + "=\"0\"";
        return attributes;
    };
    const struct Case {
        const char* scheme;
        std::string stored;
        const char* quality;
        bool drops;
        bool refused = false;
    } cases[] = {
        {R"(<s><lv><LOW>1</LOW><HIGH>2</HIGH></lv><g><q constraints="lv">LOW</q><f isAttribute="TRUE">true</f>)"
         R"(<r constraints="lv">LOW</r><v>0</v></g></s>)",
         "<user.xml><local><g" + unread(1022) + "><v>1</v></g></local></user.xml>", "g.q", true},
        {R"(<s><lv><LOW>1</LOW><HIGH>2</HIGH></lv><q constraints="lv">LOW</q><f isAttribute="TRUE">true</f>)"
         R"(<g><v>0</v></g></s>)",
         "<user.xml><local" + unread(1023) + "><g><v>1</v></g></local></user.xml>", "q", false, true},
        {R"(<s><lv><LOW>1</LOW><HIGH>2</HIGH></lv><g storage="remote"><q constraints="lv">LOW</q><v>0</v></g></s>)",
         "<user.xml><remote><g" + unread(1023) + " q=\"HIGH\"><v>1</v></g></remote></user.xml>", "g.q", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        const xml::XmlDocumentPtr document = xml::parseXml(c.stored.data(), c.stored.size());
        ASSERT_NE(document, nullptr);
        const LogCapture log;
        const SchemeItemList items = loadedFromBothBranches(c.scheme, *document);
        EXPECT_TRUE(sameStoredValue(at(items, "g.v")->value(), int32_t(1)));
        for (int32_t round = 0; round < 2; ++round) {
            at(items, "g.v")->value(int32_t(10 + round));
            at(items, c.quality)->value(std::string(round == 0 ? "HIGH" : "LOW"));
            std::string text;
            const SchemeItemList fresh = savedIntoDocumentAndReloaded(c.scheme, items, *document, text);
            ASSERT_FALSE(fresh.empty());
            // Refused, the declared attribute item keeps its default in the file as in the tree.
            EXPECT_EQ(firstDifference(items, fresh), "");
        }
        EXPECT_EQ(log.contains("WARNING"), c.drops) << log.text();
        EXPECT_EQ(log.contains("ERROR"), c.refused) << log.text();
    }
}

// Whichever road saves into a loaded document (a whole save, a save of one item, of one map entry,
// of entries together), an element the save writes an attribute into makes room for it: the
// element of a map entry, a later element of an item's name that the save makes the item's. A
// branch element full of attributes no item of the tree reads refuses the save, which leaves the
// document as it was. An element with room loses nothing, and the load leaves the document as it
// was.
TEST(XmlStorageLayout, EverySaveRoadMakesRoomForItsAttributesInALoadedElement) {
    const auto unread = [](size_t count) {
        std::string attributes;
        for (size_t i = 0; i < count; ++i)
            attributes += " j" + std::to_string(i) + "=\"0\"";
        return attributes;
    };
    const char* const constrained = R"(<s><lv><LOW>1</LOW><HIGH>2</HIGH></lv><q constraints="lv">LOW</q></s>)";
    const struct Case {
        const char* what;
        const char* scheme;
        std::string stored;
        const char* path;
        std::any value;
        // An attribute the saved file still holds (nothing was dropped), or empty.
        const char* kept;
        bool refused = false;
    } cases[] = {
        {"an entry's element", R"(<s><m type="map" key="String" value="String"/></s>)",
         "<user.xml><local><m><data key=\"k\"" + unread(1023) + ">x</data></m></local></user.xml>", "m.k",
         std::string("12"), ""},
        {"a later element of the name", R"(<s><g><f isAttribute="TRUE">1</f><v>0</v></g></s>)",
         "<user.xml><local><g/><g" + unread(1024) + "/></local></user.xml>", "g.f", int32_t(2), ""},
        {"a later element in the remote branch", R"(<s><g storage="remote"><f isAttribute="TRUE">1</f></g></s>)",
         "<user.xml><remote><g/><g" + unread(1024) + "/></remote></user.xml>", "g.f", int32_t(2), ""},
        {"the branch element", constrained, "<user.xml><local" + unread(1024) + "/></user.xml>", "q",
         std::string("HIGH"), "j0", true},
        {"a full branch element holding the item's attribute", constrained,
         "<user.xml><local" + unread(1023) + " q=\"LOW\"/></user.xml>", "q", std::string("HIGH"), "j0"},
        {"a full map element", R"(<s><m type="map" key="String" value="String"/></s>)",
         "<user.xml><local><m" + unread(1024) + "><data key=\"k\">x</data></m></local></user.xml>", "m.k",
         std::string("y"), "j0"},
    };
    for (const Case& c : cases) {
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(c.what) + " through " + road.name);
            const xml::XmlDocumentPtr document = xml::parseXml(c.stored.data(), c.stored.size());
            ASSERT_NE(document, nullptr);
            const SchemeItemList items = load(c.scheme);
            xml::item::loadAll(document->RootElement(), items);
            EXPECT_EQ(xml::printStoredFile(*document),
                      xml::printStoredFile(*xml::parseXml(c.stored.data(), c.stored.size())))
                << "the load changed the document";
            const SchemeItemPtr changed = at(items, c.path);
            ASSERT_NE(changed, nullptr);
            ASSERT_TRUE(changed->value(c.value));
            for (int round = 0; round < 2; ++round) {
                const LogCapture log;
                const std::string before = xml::printStoredFile(*document);
                EXPECT_EQ(road.save(document->RootElement(), items, changed), !c.refused);
                EXPECT_EQ(log.contains("ERROR"), c.refused) << log.text();
                const std::string text = xml::printStoredFile(*document);
                const xml::XmlDocumentPtr saved = xml::parseXml(text.data(), text.size());
                if (saved == nullptr) {
                    ADD_FAILURE() << "the saved document does not parse";
                    break;
                }
                const SchemeItemList fresh = loadedFromBothBranches(c.scheme, *saved);
                if (c.refused) {
                    EXPECT_TRUE(text == before) << "a refused save changed the document";
                } else {
                    EXPECT_TRUE(sameStoredValue(at(fresh, c.path) ? at(fresh, c.path)->value() : std::any(), c.value));
                }
                if (*c.kept != '\0') {
                    EXPECT_NE(text.find(std::string(" ") + c.kept + "="), std::string::npos) << "dropped " << c.kept;
                }
            }
        }
    }
}

// Every object of the document a caller may hold: each node in document order, each element's
// attributes after it in their order.
std::vector<const void*> objectsOf(const tinyxml2::XMLDocument& document) {
    std::vector<const void*> objects;
    std::vector<const tinyxml2::XMLNode*> pending{&document};
    while (!pending.empty()) {
        const tinyxml2::XMLNode* node = pending.back();
        pending.pop_back();
        objects.push_back(node);
        if (const tinyxml2::XMLElement* element = node->ToElement()) {
            for (const tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
                 attribute = attribute->Next())
                objects.push_back(attribute);
        }
        for (const tinyxml2::XMLNode* child = node->LastChild(); child != nullptr; child = child->PreviousSibling())
            pending.push_back(child);
    }
    return objects;
}

// A save writes what it saves and changes no other setting a load read, whatever the stored file
// holds: a path element it makes for a descendant takes over the value its item had in the parent's
// attribute, and where an element it writes into is full of other settings' values, the save fails
// with an ERROR and leaves the document as it was.
TEST(XmlStorageLayout, NoSaveRoadChangesASettingItDoesNotWrite) {
    const auto attributes = [](const char* prefix, size_t count, const char* value) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += std::string(" ") + prefix + std::to_string(i) + "=\"" + value + "\"";
        return text;
    };
    std::string fullGroup = R"(<s><g><a isAttribute="TRUE">1</a>)";
    for (int i = 0; i < 1024; ++i)
        fullGroup += "<x" + std::to_string(i) + ">0</x" + std::to_string(i) + ">";
    fullGroup += "</g></s>";
    const char* const group = R"(<s><g>1<v>0</v><m type="map" key="String" value="Integer"/></g></s>)";
    const char* const textGroup = R"(<s><g>a<v>0</v><m type="map" key="String" value="Integer"/></g></s>)";
    const struct Case {
        const char* what;
        std::string scheme;
        std::string stored;
        // The item set, or the map a new entry "k" is made in.
        const char* path;
        bool entry;
        std::any value;
        // Whether each road (saveAll, saveAll of each, save, saveEntries) succeeds.
        bool saved[4];
    } cases[] = {
        {"an ancestor's value in its parent's attribute",
         group,
         R"(<user.xml><local g="5"/></user.xml>)",
         "g.v",
         false,
         int32_t(2),
         {true, true, true, true}},
        {"an ancestor's value in its parent's attribute, below an entry",
         group,
         R"(<user.xml><local g="5"/></user.xml>)",
         "g.m",
         true,
         int32_t(3),
         {true, true, true, true}},
        {"an ancestor's empty text in its parent's attribute",
         textGroup,
         R"(<user.xml><local g=""/></user.xml>)",
         "g.v",
         false,
         int32_t(2),
         {true, true, true, true}},
        {"an ancestor's empty text in a remote branch too",
         textGroup,
         R"(<user.xml><remote g="r"/><local g=""/></user.xml>)",
         "g.m",
         true,
         int32_t(3),
         {true, true, true, true}},
        {"a parent element full of its children's values",
         fullGroup,
         "<user.xml><local><g" + attributes("x", 1024, "5") + "/></local></user.xml>",
         "g.a",
         false,
         int32_t(2),
         {true, true, false, false}},
        {"a branch element full of another item's value and unknown ones",
         R"(<s><a isAttribute="TRUE">1</a><b isAttribute="TRUE">1</b></s>)",
         "<user.xml><local b=\"7\"" + attributes("j", 1023, "0") + "/></user.xml>",
         "a",
         false,
         int32_t(2),
         {false, false, false, false}},
        {"an attribute item's element full, its empty text's kind first",
         R"(<s><t isAttribute="TRUE" type="String">x<k isAttribute="TRUE">0</k></t></s>)",
         R"(<user.xml><local><t type="String")" + attributes("j", 1023, "0") + "/></local></user.xml>",
         "t.k",
         false,
         int32_t(5),
         {true, true, true, true}},
        {"an attribute array's element full, its empty array's kind first",
         R"(<s><arr isAttribute="TRUE" type="VectorInteger">1 2<k isAttribute="TRUE">0</k></arr></s>)",
         R"(<user.xml><local><arr type="VectorInteger")" + attributes("j", 1023, "0") + "/></local></user.xml>",
         "arr.k",
         false,
         int32_t(5),
         {true, true, true, true}},
        {"a branch element with room for one of two attribute items",
         R"(<s><a isAttribute="TRUE">1</a><b isAttribute="TRUE">1</b></s>)",
         "<user.xml><local" + attributes("j", 1023, "0") + "/></user.xml>",
         "a",
         false,
         int32_t(2),
         {false, false, true, true}},
        {"an element given an attribute and a branch element full after it",
         R"(<s><g>1<x isAttribute="TRUE">1</x></g><a isAttribute="TRUE">1</a><b isAttribute="TRUE">1</b></s>)",
         R"(<user.xml><local b="7")" + attributes("j", 1023, "0") + R"(><g keep="1" y="2">1</g></local></user.xml>)",
         "g.x",
         false,
         int32_t(2),
         {false, false, true, true}},
        {"a full branch element reached after the save changed texts, copies, duplicates and entries",
         R"(<s><c>1</c><m type="map" key="String" value="Integer"/><a isAttribute="TRUE">1</a>)"
         R"(<b isAttribute="TRUE">1</b></s>)",
         R"(<user.xml><remote><c>9</c><m><data key="r">1</data></m></remote><local b="7")" +
             attributes("j", 1023, "0") +
             R"(><c u="1" type="Integer" w="2">4<!--n-->5<x/></c><c>6</c><m><data key="k">2</data><!--d--><data key="k">3</data></m></local>)"
             R"(</user.xml>)",
         "a",
         false,
         int32_t(2),
         {false, false, false, false}},
    };
    for (const Case& c : cases) {
        for (size_t r = 0; r < std::size(roads); ++r) {
            SCOPED_TRACE(std::string(c.what) + " through " + roads[r].name);
            const xml::XmlDocumentPtr document = xml::parseXml(c.stored.data(), c.stored.size());
            ASSERT_NE(document, nullptr);
            const SchemeItemList items = load(c.scheme);
            xml::item::loadAll(document->RootElement(), items);
            const SchemeItemPtr changed =
                c.entry ? SchemeItem::createChildItem(at(items, c.path), "k") : at(items, c.path);
            ASSERT_NE(changed, nullptr);
            ASSERT_TRUE(changed->value(c.value));
            const std::string before = xml::printStoredFile(*document);
            const std::vector<const void*> objectsBefore = objectsOf(*document);
            // A handle a caller kept, read after the save.
            const tinyxml2::XMLAttribute* kept = xml::findAttribute(document->RootElement()->FirstChildElement(), "j0");
            const LogCapture log;
            EXPECT_EQ(roads[r].save(document->RootElement(), items, changed), c.saved[r]);
            EXPECT_EQ(log.contains("ERROR"), !c.saved[r]) << log.text();
            const std::string text = xml::printStoredFile(*document);
            const xml::XmlDocumentPtr saved = xml::parseXml(text.data(), text.size());
            ASSERT_NE(saved, nullptr) << text;
            const SchemeItemList fresh = loadedFromBothBranches(c.scheme.c_str(), *saved);
            if (c.saved[r]) {
                EXPECT_EQ(firstDifference(items, fresh), "") << text;
            } else {
                if (roads[r].oneSave) {
                    EXPECT_TRUE(text == before) << "a refused save changed the document";
                    // The same nodes and attributes, so a caller's handles into the document stay good.
                    const bool same = objectsOf(*document) == objectsBefore;
                    EXPECT_TRUE(same) << "a refused save replaced objects";
                    if (same && kept != nullptr) {
                        EXPECT_STREQ(kept->Name(), "j0");
                    }
                }
                EXPECT_EQ(firstDifference(loadedFromBothBranches(c.scheme.c_str(), *document), fresh), "");
            }
        }
    }
}

// The element at a path of element names below the document's root element ("local/g"), or null.
tinyxml2::XMLElement* elementAt(tinyxml2::XMLDocument& document, const std::string& path) {
    tinyxml2::XMLElement* element = document.RootElement();
    std::istringstream names(path);
    for (std::string name; element != nullptr && std::getline(names, name, '/');)
        element = element->FirstChildElement(name.c_str());
    return element;
}

// A save that writes an element's attributes writes them into that element: whatever road saved,
// the elements a caller kept are the document's own still, and so is each attribute that kept its
// name (its value changed in place).
TEST(XmlStorageLayout, ASaveWritesAttributesIntoTheElementsACallerHolds) {
    const struct Case {
        const char* what;
        const char* scheme;
        const char* stored;
        // The item set, or the map a new entry "k" is made in.
        const char* path;
        bool entry;
        std::any value;
        // The element the save writes an attribute of, and one of its attributes it keeps.
        const char* element;
        const char* attribute;
    } cases[] = {
        {"an attribute item of the branch element", R"(<s><a isAttribute="TRUE">1</a></s>)",
         R"(<user.xml><local a="1" o="x"/></user.xml>)", "a", false, int32_t(2), "local", "a"},
        {"an attribute item of its parent's element", R"(<s><g>1<x isAttribute="TRUE">1</x></g></s>)",
         R"(<user.xml><local><g o="1" x="1">1</g></local></user.xml>)", "g.x", false, int32_t(2), "local/g", "x"},
        {"the kind of an element's value", R"(<s><v/></s>)", R"(<user.xml><local><v o="1">b</v></local></user.xml>)",
         "v", false, std::string("12"), "local/v", "o"},
        {"the kind of an entry's value", R"(<s><m type="map" key="String" value="String"/></s>)",
         R"(<user.xml><local><m><data key="k">x</data></m></local></user.xml>)", "m", true, std::string("12"),
         "local/m/data", "key"},
    };
    for (const Case& c : cases) {
        for (const auto& road : roads) {
            // A whole save writes a map's entries into new elements.
            if (c.entry && std::string_view(road.name).starts_with("saveAll"))
                continue;
            SCOPED_TRACE(std::string(c.what) + " through " + road.name);
            const xml::XmlDocumentPtr document = xml::parseXml(c.stored, std::strlen(c.stored));
            ASSERT_NE(document, nullptr);
            const SchemeItemList items = loadedFromBothBranches(c.scheme, *document);
            const SchemeItemPtr changed = c.entry ? SchemeItem::findChild(at(items, c.path), "k") : at(items, c.path);
            ASSERT_NE(changed, nullptr);
            ASSERT_TRUE(changed->value(c.value));
            tinyxml2::XMLElement* const branch = elementAt(*document, "local");
            tinyxml2::XMLElement* const element = elementAt(*document, c.element);
            ASSERT_NE(element, nullptr);
            const tinyxml2::XMLAttribute* const attribute = element->FindAttribute(c.attribute);
            const std::string before = xml::printStoredFile(*document);
            EXPECT_TRUE(road.save(document->RootElement(), items, changed));
            ASSERT_NE(xml::printStoredFile(*document), before) << "the save wrote nothing";
            EXPECT_EQ(elementAt(*document, "local"), branch);
            EXPECT_EQ(elementAt(*document, c.element), element);
            EXPECT_EQ(elementAt(*document, c.element)->FindAttribute(c.attribute), attribute);
            EXPECT_EQ(firstDifference(items, loadedFromBothBranches(c.scheme, *document)), "");
        }
    }
}

// So it is when memory runs out at any step of a save or of the attribute utility: what answered
// success wrote into the elements the caller holds, what failed left them as they were, and no
// node the failed step began to make stays behind in the document.
TEST(XmlStorageLayout, AnAllocationFailureFreesNoElementACallerHolds) {
    const char* scheme = R"(<s><a isAttribute="TRUE">1</a><g>1<x isAttribute="TRUE">1</x></g></s>)";
    const char* stored = R"(<user.xml><local a="1" o="x"><g o="1" x="1">1</g></local></user.xml>)";
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        forEachFailingAllocation([&](size_t index) {
            SCOPED_TRACE("allocation " + std::to_string(index));
            const xml::XmlDocumentPtr document = xml::parseXml(stored, std::strlen(stored));
            const SchemeItemList items = loadedFromBothBranches(scheme, *document);
            ASSERT_TRUE(at(items, "a")->value(int32_t(2)));
            ASSERT_TRUE(at(items, "g.x")->value(int32_t(2)));
            tinyxml2::XMLElement* const branch = elementAt(*document, "local");
            tinyxml2::XMLElement* const element = elementAt(*document, "local/g");
            const std::string before = xml::printStoredFile(*document);
            const int unlinked = xml::item::unlinkedNodeCount(*document);
            bool saved = false;
            {
                const FailingAllocation failing(index);
                saved = road.save(document->RootElement(), items, at(items, "g.x"));
            }
            EXPECT_EQ(xml::item::unlinkedNodeCount(*document), unlinked);
            ASSERT_EQ(elementAt(*document, "local"), branch);
            ASSERT_EQ(elementAt(*document, "local/g"), element);
            if (road.oneSave) {
                EXPECT_STREQ(element->Attribute("x"), saved ? "2" : "1");
                EXPECT_EQ(saved, xml::printStoredFile(*document) != before);
            }
        });
    }
    const char* text = R"(<u><local a="1" b="2"><x/></local></u>)";
    forEachFailingAllocation([&](size_t index) {
        SCOPED_TRACE("the attribute utility, allocation " + std::to_string(index));
        const xml::XmlDocumentPtr document = xml::parseXml(text, std::strlen(text));
        tinyxml2::XMLElement* const local = elementAt(*document, "local");
        const int unlinked = xml::item::unlinkedNodeCount(*document);
        bool set = false;
        bool setNumber = false;
        {
            const FailingAllocation failing(index);
            set = xml::setAttribute(local, "b", "3");
            setNumber = xml::setUInt64Attribute(local, "a", 18446744073709551615u);
        }
        EXPECT_EQ(xml::item::unlinkedNodeCount(*document), unlinked);
        ASSERT_EQ(elementAt(*document, "local"), local);
        EXPECT_STREQ(local->Attribute("b"), set ? "3" : "2");
        EXPECT_STREQ(local->Attribute("a"), setNumber ? "18446744073709551615" : "1");
    });
}

// A node pool makes a block before it lists it: a save whose makes need a new block of elements,
// texts or attributes, failing at each allocation, loses no block (the parse fills the ten blocks
// the pool's list holds before it grows, give or take the save's first makes).
TEST(XmlStorageLayout, AFailedMakeLosesNoBlockOfTheDocumentsPools) {
    const SchemeItemList items = load(R"(<s><a><b>0</b></a><c>x</c><d isAttribute="TRUE">1</d></s>)");
    ASSERT_TRUE(at(items, "a.b")->value(int32_t(3)));
    ASSERT_TRUE(at(items, "c")->value(std::string("y")));
    ASSERT_TRUE(at(items, "d")->value(int32_t(2)));
    struct Pool {
        const char* name;
        int perBlock;
        // A stored document holding `count` nodes of the pool's kind.
        std::string (*document)(int count);
        // How far below ten full blocks the documents begin: the save makes a few elements and
        // texts, and copies every attribute of the element it writes one into.
        int below;
    };
    const Pool pools[] = {
        {"elements", tinyxml2::MemPoolT<sizeof(tinyxml2::XMLElement)>::ITEMS_PER_BLOCK,
         [](int count) {
             std::string text = "<u><local>";
             for (int i = 2; i < count; ++i)
                 text += "<e/>";
             return text + "</local></u>";
         },
         6},
        {"texts", tinyxml2::MemPoolT<sizeof(tinyxml2::XMLText)>::ITEMS_PER_BLOCK,
         [](int count) {
             std::string text = "<u><local>";
             for (int i = 0; i < count; ++i)
                 text += "<e>t</e>";
             return text + "</local></u>";
         },
         6},
        {"attributes", tinyxml2::MemPoolT<sizeof(tinyxml2::XMLAttribute)>::ITEMS_PER_BLOCK,
         [](int count) {
             std::string text = "<u><local";
             for (int i = 0; i < count; ++i)
                 text += " a" + std::to_string(i) + "=\"1\"";
             return text + "/></u>";
         },
         0},
    };
    for (const Pool& pool : pools) {
        SCOPED_TRACE(pool.name);
        const int full = 10 * pool.perBlock;
        for (int count = full - pool.below; count <= full; ++count) {
            const std::string text = pool.document(count);
            forEachFailingAllocation([&](size_t index) {
                const xml::XmlDocumentPtr document = xml::parseXml(text.data(), text.size());
                ASSERT_NE(document, nullptr);
                const FailingAllocation failing(index);
                (void)xml::item::saveAll(document->RootElement(), items);
            });
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// A value is a text inside its element, and the parser reads nothing inside an element at its
// deepest level (one there may stand only empty): a save writes no value that deep, and fails whole.
TEST(XmlStorageLayout, NoValueIsWrittenDeeperThanTheParserReads) {
    const SchemeItemList items = load(R"(<s><v>0</v></s>)");
    ASSERT_TRUE(at(items, "v")->value(int32_t(7)));
    // The root at `level`: the branch element one below, the value's element two below.
    for (const int level : {TINYXML2_MAX_ELEMENT_DEPTH - 4, TINYXML2_MAX_ELEMENT_DEPTH - 3}) {
        SCOPED_TRACE("root at level " + std::to_string(level));
        std::string text;
        for (int i = 0; i < level; ++i)
            text += "<w>";
        for (int i = 0; i < level; ++i)
            text += "</w>";
        const xml::XmlDocumentPtr document = xml::parseXml(text.data(), text.size());
        ASSERT_NE(document, nullptr);
        tinyxml2::XMLElement* root = document->RootElement();
        while (root->FirstChildElement() != nullptr)
            root = root->FirstChildElement();
        const std::string before = xml::printStoredFile(*document);
        const xml::item::Saved saved = xml::item::saveAll(root, items);
        const std::string print = xml::printStoredFile(*document);
        if (level + 3 < TINYXML2_MAX_ELEMENT_DEPTH) {
            EXPECT_EQ(saved, xml::item::Saved::ALL);
            EXPECT_NE(xml::parseXml(print.data(), print.size()), nullptr) << print;
        } else {
            EXPECT_EQ(saved, xml::item::Saved::NOTHING);
            EXPECT_EQ(print, before);
        }
    }
}

// Two trees of schemes of their own kept in one file, each within what one element holds: a whole
// save of the second, which would need the room of the first's values, fails and leaves them, and
// so does a save of both together, which does not fit.
TEST(XmlStorageLayout, AWholeSaveKeepsTheValuesOfAnotherTreeInTheSameFile) {
    const auto scheme = [](const char* prefix) {
        std::string text = "<s>";
        for (int i = 0; i < 600; ++i)
            text += std::string("<") + prefix + std::to_string(i) + R"( isAttribute="TRUE">1</)" + prefix +
                    std::to_string(i) + ">";
        return text + "</s>";
    };
    const std::string schemeA = scheme("a");
    const std::string schemeB = scheme("b");
    const SchemeItemList a = load(schemeA);
    const SchemeItemList b = load(schemeB);
    for (const SchemeItemPtr& item : a)
        ASSERT_TRUE(item->value(int32_t(2)));
    SchemeItemList both = a;
    both.insert(both.end(), b.begin(), b.end());
    tinyxml2::XMLDocument document{true, tinyxml2::PRESERVE_WHITESPACE};
    tinyxml2::XMLElement* root = xml::createRootNode(document, "prefs/user.xml");
    const LogCapture log;
    EXPECT_EQ(xml::item::saveAll(root, both), xml::item::Saved::NOTHING);
    EXPECT_EQ(xml::printStoredFile(document), "<user.xml/>\n");
    ASSERT_EQ(xml::item::saveAll(root, a), xml::item::Saved::ALL);
    const std::string saved = xml::printStoredFile(document);
    EXPECT_EQ(xml::item::saveAll(root, b), xml::item::Saved::NOTHING);
    EXPECT_TRUE(log.contains("ERROR"));
    const std::string text = xml::printStoredFile(document);
    EXPECT_TRUE(text == saved) << "the refused save changed the document";
    const xml::XmlDocumentPtr reread = xml::parseXml(text.data(), text.size());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(firstDifference(a, loadedFromBothBranches(schemeA.c_str(), *reread)), "");
}

// Every save road answers apart a save that wrote every item, one that refused items (with an
// ERROR) and wrote the others, and one that wrote nothing (an element full of other settings'
// values, the document as it was).
TEST(XmlStorageLayout, ASaveTellsRefusedItemsFromNothingWritten) {
    const char* const scheme =
        R"(<s><g><v>0</v></g><a isAttribute="TRUE">1</a><m type="map" key="String" value="Integer"/></s>)";
    std::string full = "<user.xml><local";
    for (int i = 0; i < 1024; ++i)
        full += " j" + std::to_string(i) + "=\"0\"";
    full += "/></user.xml>";
    struct Tree {
        SchemeItemList items;
        SchemeItemPtr a;
        SchemeItemPtr v;
        SchemeItemPtr entry;
        // An entry deleted from its map, which no save writes.
        SchemeItemPtr gone;
    };
    const auto tree = [&] {
        Tree t;
        t.items = load(scheme);
        t.a = at(t.items, "a");
        t.v = at(t.items, "g.v");
        const SchemeItemPtr map = at(t.items, "m");
        t.entry = SchemeItem::createChildItem(map, "k");
        t.gone = SchemeItem::createChildItem(map, "gone");
        SchemeItem::deleteChildItem(map, static_cast<int32_t>(map->children().size()) - 1);
        EXPECT_TRUE(t.a->value(int32_t(2)) && t.v->value(int32_t(2)) && t.entry->value(int32_t(3)));
        return t;
    };
    using Answer = xml::item::Saved;
    const struct {
        const char* name;
        // Saves the tree's `a` (or its entry), with a refused item beside it when `refused`.
        Answer (*save)(tinyxml2::XMLElement*, const Tree&, bool refused);
        // The path of the item written beside the refused one, or null when the road writes none.
        const char* written;
        // Whether the road can meet an element full of other settings' values.
        bool meetsFull;
    } roads[] = {
        {"saveAll",
         [](tinyxml2::XMLElement* root, const Tree& t, bool refused) {
             return xml::item::saveAll(root, refused ? SchemeItemList{t.v, t.a} : SchemeItemList{t.a});
         },
         "a", true},
        {"save",
         [](tinyxml2::XMLElement* root, const Tree& t, bool refused) {
             return xml::item::save(root, refused ? t.gone : t.a);
         },
         nullptr, true},
        {"saveEntries",
         [](tinyxml2::XMLElement* root, const Tree& t, bool refused) {
             return xml::item::saveEntries(root, refused ? SchemeItemList{t.v, t.entry} : SchemeItemList{t.entry});
         },
         "m.k", false},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const Tree t = tree();
        tinyxml2::XMLDocument whole;
        const Answer wrote = road.save(xml::createRootNode(whole, "user.xml"), t, false);
        tinyxml2::XMLDocument mixed;
        const LogCapture log;
        const Answer refused = road.save(xml::createRootNode(mixed, "user.xml"), t, true);
        EXPECT_TRUE(log.contains("ERROR")) << log.text();
        EXPECT_EQ(wrote, xml::item::Saved::ALL);
        // A road that wrote nothing beside its refused item answers so.
        EXPECT_EQ(refused, road.written != nullptr ? xml::item::Saved::ALL_BUT_REFUSED : xml::item::Saved::NOTHING);
        if (road.written != nullptr) {
            const SchemeItemPtr back = at(loadedFromBothBranches(scheme, mixed), road.written);
            EXPECT_EQ(valueToText(back->value()), road.written[0] == 'a' ? "2" : "3") << printed(mixed);
        }
        if (road.meetsFull) {
            const xml::XmlDocumentPtr document = xml::parseXml(full.data(), full.size());
            ASSERT_NE(document, nullptr);
            const Answer nothing = road.save(document->RootElement(), t, false);
            EXPECT_EQ(xml::printStoredFile(*document), xml::printStoredFile(*xml::parseXml(full.data(), full.size())));
            EXPECT_EQ(nothing, xml::item::Saved::NOTHING);
        }
    }
    // A save given only items it refuses (a null one included) writes nothing and says so.
    const Tree t = tree();
    const struct {
        const char* name;
        Answer (*save)(tinyxml2::XMLElement*, const Tree&);
    } refusedOnly[] = {
        {"saveAll of a child item",
         [](tinyxml2::XMLElement* root, const Tree& t) { return xml::item::saveAll(root, SchemeItemList{t.v}); }},
        {"saveAll of null",
         [](tinyxml2::XMLElement* root, const Tree&) { return xml::item::saveAll(root, SchemeItemList{nullptr}); }},
        {"save of a deleted entry",
         [](tinyxml2::XMLElement* root, const Tree& t) { return xml::item::save(root, t.gone); }},
        {"saveEntries of a deleted entry",
         [](tinyxml2::XMLElement* root, const Tree& t) {
             return xml::item::saveEntries(root, SchemeItemList{t.gone});
         }},
        {"saveEntries of a top-level item",
         [](tinyxml2::XMLElement* root, const Tree& t) { return xml::item::saveEntries(root, SchemeItemList{t.a}); }},
        {"saveEntries of null",
         [](tinyxml2::XMLElement* root, const Tree&) { return xml::item::saveEntries(root, SchemeItemList{nullptr}); }},
    };
    for (const auto& road : refusedOnly) {
        SCOPED_TRACE(road.name);
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* root = xml::createRootNode(document, "user.xml");
        const std::string before = printed(document);
        const LogCapture log;
        EXPECT_EQ(road.save(root, t), xml::item::Saved::NOTHING);
        EXPECT_EQ(printed(document), before);
    }
}

// One parsed document loaded on two threads at once into trees of their own: the load only reads
// it, also where an element is full of attributes no item reads.
TEST(XmlStorageThreads, ConcurrentLoadsOfOneDocumentGiveTheSameValues) {
    const char* const scheme =
        R"(<s><lv><LOW>1</LOW><HIGH>2</HIGH></lv><g><q constraints="lv">LOW</q><v>0</v></g></s>)";
    std::string stored = "<user.xml><local><g";
    for (int i = 0; i < 1023; ++i)
        stored += " j" + std::to_string(i) + "=\"0\"";
    stored += "><v>7</v></g></local></user.xml>";
    const xml::XmlDocumentPtr document = xml::parseXml(stored.data(), stored.size());
    ASSERT_NE(document, nullptr);
    const tinyxml2::XMLDocument& shared = *document;
    constexpr int kRounds = 100;
    const auto loads = [&] {
        int wrong = 0;
        for (int round = 0; round < kRounds; ++round) {
            const SchemeItemList items = load(scheme);
            xml::item::loadAll(shared.RootElement(), items);
            if (!sameStoredValue(at(items, "g.v")->value(), int32_t(7)))
                ++wrong;
        }
        return wrong;
    };
    int otherWrong = 0;
    std::thread other([&] { otherWrong = loads(); });
    const int wrong = loads();
    other.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(otherWrong, 0);
    EXPECT_EQ(xml::printStoredFile(shared), xml::printStoredFile(*xml::parseXml(stored.data(), stored.size())));
}

// Each thread loads a freshly parsed document, all at once: texts and attribute values with
// references are read decoded by every one of them.
TEST(XmlStorageThreads, ConcurrentLoadsOfAFreshDocumentReadDecodedTexts) {
    const char* const scheme = R"(<s><t>x</t><a><v isAttribute="TRUE">x</v></a></s>)";
    std::string raw;
    std::string decoded;
    for (int i = 0; i < 5000; ++i) {
        raw += "a&amp;b&lt;";
        decoded += "a&b<";
    }
    const std::string stored = "<u><local><t>" + raw + "</t><a v=\"" + raw + "\"/></local></u>";
    constexpr int kThreads = 4;
    int wrong = 0;
    for (int round = 0; round < 10; ++round) {
        const xml::XmlDocumentPtr document = xml::parseXml(stored.data(), stored.size());
        ASSERT_NE(document, nullptr);
        std::atomic<int> waiting{kThreads};
        std::vector<SchemeItemList> trees(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            trees[i] = load(scheme);
            threads.emplace_back([&, i] {
                --waiting;
                while (waiting.load() > 0) {
                }
                xml::item::loadAll(document->RootElement(), trees[i]);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const SchemeItemList& tree : trees) {
            for (const char* path : {"t", "a.v"})
                wrong += !sameStoredValue(at(tree, path)->value(), decoded);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Items whose values a stored file could not keep apart from another's are left out of a scheme
// with a WARNING: a second item of one name, an item written as an attribute named "type" and a
// map's child named "data".
TEST(XmlStorageLayout, SchemeItemsAStoredFileCannotKeepApartAreLeftOut) {
    const struct Case {
        const char* scheme;
        const char* parent; // empty for the top level
        const char* name;
        size_t kept;
    } cases[] = {
        {"<s><a>1</a><a>x</a></s>", "", "a", 1},
        {"<s><g>5<a>1</a><a>2</a></g></s>", "g", "a", 1},
        {R"(<s><g>5<type isAttribute="TRUE">x</type></g></s>)", "g", "type", 0},
        {R"(<s><levels><L>1</L></levels><g>5<type constraints="levels">L</type></g></s>)", "g", "type", 0},
        {R"(<s><M type="map" key="String" value="Integer"><data>1</data></M></s>)", "M", "data", 0},
        {R"(<s><M type="map" key="String" value="Integer" data="5"/></s>)", "M", "data", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        const LogCapture log;
        const SchemeItemList items = load(c.scheme);
        const SchemeItemList declared = itemsBelow(items, c.parent);
        EXPECT_EQ(std::count_if(declared.begin(), declared.end(),
                                [&](const SchemeItemPtr& item) { return item->name() == c.name; }),
                  static_cast<std::ptrdiff_t>(c.kept));
        EXPECT_TRUE(log.contains("WARNING")) << log.text();
    }
}

// A text handed over as a view is kept as text of the item's own: a save after the viewed text has
// gone writes the text.
TEST(XmlStorageLayout, ATextSetThroughAViewIsKeptAsOwnedText) {
    const SchemeItemList items = load("<s><name>player</name></s>");
    {
        std::string shortLived = "a name long enough to live on the heap";
        EXPECT_TRUE(at(items, "name")->value(std::string_view(shortLived)));
        shortLived.assign(shortLived.size(), '#');
    }
    SavedTree tree(items);
    EXPECT_NE(printed(tree.document).find("<name>a name long enough to live on the heap</name>"), std::string::npos);
}

// A value is held in the form a load of its saved file gives back, so a caller reads the same type
// before and after: a single-precision real set into a real item, an attribute item or an entry.
TEST(XmlStorageLayout, ARealIsHeldAsTheTypeItsLoadGivesBack) {
    const char* scheme = R"(<s><r>1.5</r><g><a isAttribute="TRUE">1.5</a></g><m type="map" key="String"/></s>)";
    const SchemeItemList items = load(scheme);
    ASSERT_NE(SchemeItem::createChildItem(at(items, "m"), "e"), nullptr);
    for (const char* path : {"r", "g.a", "m.e"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(at(items, path)->value(std::any(0.25f)));
        EXPECT_EQ(at(items, path)->value().type(), typeid(double));
    }
    SavedTree tree(items);
    const SchemeItemList loaded = loadedFromBothBranches(scheme, tree.document);
    for (const char* path : {"r", "g.a", "m.e"}) {
        SCOPED_TRACE(path);
        const std::any value = at(loaded, path)->value();
        ASSERT_EQ(value.type(), at(items, path)->value().type());
        EXPECT_EQ(std::any_cast<double>(value), 0.25);
    }
}

// Hand-written stored files that hold a value somewhere else than a save puts it, or beside what
// could be read as it: each loads a tree that a save into a new document, and a save into the
// loaded document, give back whole, and the named item holds the value the file gave it.
TEST(XmlStorageLoading, HostileStoredFilesLoadBackAsTheyWereRead) {
    const char* scheme = R"(<s>
      <levels><LOW>1</LOW><HIGH>2</HIGH></levels>
      <flag isAttribute="TRUE">true</flag>
      <quality constraints="levels">LOW</quality>
      <n><type>a</type></n>
      <arr isAttribute="TRUE" type="VectorInteger">1 2</arr>
      <M type="map" key="String" value="Float" defaultValue="1.0"/>
      <C type="map" key="String" value="Integer" constraints="levels"/>
      <B type="map" key="String" value="Float" defaultValue="1e39"/>
    </s>)";
    const struct Case {
        const char* stored;
        const char* path;
        std::any expected;
    } cases[] = {
        {R"(<u><local><flag junk="1">false</flag></local></u>)", "flag", false},
        {R"(<u><local><flag>false<x/></flag></local></u>)", "flag", false},
        {R"(<u><local><quality x="1">HIGH</quality></local></u>)", "quality", std::string("HIGH")},
        {R"(<u><local><quality><!--c-->HIGH</quality></local></u>)", "quality", std::string("HIGH")},
        {R"(<u><local><quality>&#32;<!--c-->HIGH</quality></local></u>)", "quality", std::string("HIGH")},
        {R"(<u><local><quality>&#10;&#9;<!--c-->HIGH</quality></local></u>)", "quality", std::string("HIGH")},
        {R"(<u><local><quality>&#13;<!--c-->HIGH</quality></local></u>)", "quality", std::string("HIGH")},
        {R"(<u><local><quality>&#0;<!--c-->HIGH</quality></local></u>)", "quality", std::string("HIGH")},
        {R"(<u><local><M><data key="e">&#32;<!--c-->2.5</data></M></local></u>)", "M.e", 2.5f},
        {R"(<u><local><M key="Integer"/></local></u>)", "M.key", std::string("Integer")},
        {R"(<u><local><M defaultValue="2.0"/></local></u>)", "M.defaultValue", 2.0f},
        {R"(<u><local><n type="Integer">12</n></local></u>)", "n", int32_t(12)},
        {R"(<u><local><n type="Integer">12</n></local></u>)", "n.type", std::string("a")},
        {R"(<u><local><n type="Integer">12<type>b</type></n></local></u>)", "n.type", std::string("b")},
        {R"(<u><local arr=""/></u>)", "arr", std::vector<int32_t>{}},
        {R"(<u><local C="LOW"/></u>)", "C", ItemMap{IT_STRING, IT_INTEGER}},
        {R"(<u><local><C>LOW<data key="a">1</data></C></local></u>)", "C.a", int32_t(1)},
        {R"(<u><local><B><data key="e"/></B></local></u>)", "B.e", std::any()},
        {R"(<u><local><M><data key="e"/></M></local></u>)", "M.e", std::any()},
        {R"(<u><local><M><data key="e">2.5</data></M></local><remote><M><data key="f">1.5</data></M></remote></u>)",
         "M.e", 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " at " + c.path);
        const xml::XmlDocumentPtr document = xml::parseXml(c.stored, std::strlen(c.stored));
        ASSERT_NE(document, nullptr);
        const SchemeItemList items = loadedFromBothBranches(scheme, *document);
        const SchemeItemPtr item = findItemByPath(items, c.path);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(sameStoredText(item->value(), c.expected)) << valueToText(item->value());

        SavedTree fresh(items);
        const std::string first = xml::printStoredFile(fresh.document);
        const xml::XmlDocumentPtr reread = xml::parseXml(first.data(), first.size());
        ASSERT_NE(reread, nullptr) << first;
        EXPECT_EQ(firstDifference(items, loadedFromBothBranches(scheme, *reread)), "") << first;

        std::string second;
        const SchemeItemList again = savedIntoDocumentAndReloaded(scheme, items, *document, second);
        EXPECT_EQ(firstDifference(items, again), "") << second;
    }
}

} // namespace
