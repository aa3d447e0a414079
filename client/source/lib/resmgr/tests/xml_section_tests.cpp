// The XML section record: tag checking, the switches and their watchers, tree operations, names
// and saving.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/watcher.hpp"
#include "resmgr/xml_section.hpp"
#include "test_sections.hpp"
#include "testing/log_capture.hpp"
#include "xml_test_support.hpp"

namespace {

using meshfold::testing::LogCapture;
using resmgr_test::dumpTree;
using resmgr_test::parseXml;

// Checks the XML section record through its public calls: tag checks, attribute switches, child
// editing, name clean-up and saving. Sections come from makeXml or from parsed text, trees are
// compared as the one-line form of dumpTree, and messages as the exact lines a LogCapture holds.
// Tag checking and the two attribute switches are process-wide, so a test that changes one has to
// put it back before it ends. The watcher checks run in two stages: an environment samples the
// switches before the first test, and a later test compares the samples.
XMLSectionPtr makeXml(std::string name) { return XMLSectionPtr(new XMLSection(std::move(name))); }

TEST(XmlSectionRecord, TagValidity) {
    struct Case {
        const char* tag;
        bool valid;
    };
    // The accepted rows matter as much as the refused ones: punctuation such as "!?#" and even an
    // inner tab pass, while a space, a slash, a backslash, a leading digit or a leading byte from
    // 0x80 up do not.
    const Case cases[] = {
        {"", false},     {"1x", false},    {"9", false},        {"a b", false}, {"a/b", false},
        {"a\\b", false}, {"\x80x", false}, {"\xC3\xA9", false}, {"a-b", true},  {"_a", true},
        {"ns:a", true},  {"a.b", true},    {"a1", true},        {"!?#", true},  {"a\tb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(XMLSection::isValidXMLTag(c.tag), c.valid);
    }
    // With checking on, a null tag is answered as invalid instead of being read.
    EXPECT_FALSE(XMLSection::isValidXMLTag(nullptr));

    // Checking is off before the stopper is made, so a stopper that merely restored the earlier
    // state would fail the check after the scope.
    XMLSection::setTagCheckingEnabled(false);
    {
        // While the stopper lives the check accepts whatever it is given, a null pointer included.
        XMLSectionTagCheckingStopper stopper;
        EXPECT_TRUE(XMLSection::isValidXMLTag("1 x"));
        EXPECT_TRUE(XMLSection::isValidXMLTag(nullptr));
    }
    // The stopper's end switches checking on, even though it was off before.
    EXPECT_TRUE(XMLSection::tagCheckingEnabled());
    EXPECT_FALSE(XMLSection::isValidXMLTag("1 x"));
}

TEST(XmlSectionRecord, InvalidNamesAreLoggedAndTheSectionIsMade) {
    LogCapture log;
    const XMLSectionPtr byString = makeXml("2 a");
    EXPECT_EQ(byString->sectionName(), "2 a");
    const XMLSectionPtr empty = makeXml("");
    XMLSection byPointer("ok");
    byPointer.incRef(); // lives on the stack: keep the count above zero
    XMLSection nameless(static_cast<const char*>(nullptr));
    nameless.incRef();
    // Four sections are made but just two lines are expected. The two spaces in a row in the
    // second line are where an empty name was printed.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO: [ResMgr] 2 a is not a valid XML tag\n",
                                                     "INFO: [ResMgr]  is not a valid XML tag\n"}));
    EXPECT_FALSE(byString->isValidSectionName());
    EXPECT_TRUE(byPointer.isValidSectionName());
}

// The watchers as the program starts with them: read before any test runs, since tests of other
// subjects may start a new, empty watcher tree.
struct StartWatchers : ::testing::Environment {
    // Runs once, ahead of the first test. The order counts: the start texts are read before the
    // watchers are written, and the switches are put back last.
    void SetUp() override {
        const Watchers::RootPtr root = Watchers::rootWatcher();
        readText = root->getAsString(nullptr, "config/shouldReadXMLAttributes");
        writeText = root->getAsString(nullptr, "config/shouldWriteXMLAttributes");
        readSet = root->setFromString(nullptr, "config/shouldReadXMLAttributes", "true");
        // Asks the section class itself, not the watcher, which shows that the path is tied to the
        // live switch.
        readAfterSet = XMLSection::shouldReadXMLAttributes();
        writeSet = root->setFromString(nullptr, "config/shouldWriteXMLAttributes", "false");
        writeAfterSet = XMLSection::shouldWriteXMLAttributes();
        // Back to read off and write on, the values that the other tests start from.
        XMLSection::shouldReadXMLAttributes(false);
        XMLSection::shouldWriteXMLAttributes(true);
    }
    std::string readText;
    std::string writeText;
    bool readSet = false;
    bool readAfterSet = false;
    bool writeSet = false;
    // The flags begin as the opposite of what is expected, so the test below fails if SetUp never
    // ran.
    bool writeAfterSet = true;
};
// Registered during static initialisation, which is before the tests are run. The test framework
// owns and deletes the environment; this pointer is kept to read its results.
StartWatchers* const s_startWatchers =
    static_cast<StartWatchers*>(::testing::AddGlobalTestEnvironment(new StartWatchers));

// Touches no watcher itself, so its result does not depend on which tests ran before it.
TEST(XmlSectionRecord, AttributeSwitchesAreWatchedValues) {
    EXPECT_EQ(s_startWatchers->readText, "false");
    EXPECT_EQ(s_startWatchers->writeText, "true");
    EXPECT_TRUE(s_startWatchers->readSet);
    EXPECT_TRUE(s_startWatchers->readAfterSet);
    EXPECT_TRUE(s_startWatchers->writeSet);
    EXPECT_FALSE(s_startWatchers->writeAfterSet);
}

// Each save reads the write switch once: with a thread flipping it, a child named "x=y" marked
// as an attribute is either refused (written as an attribute it would not read back) or written
// as an element, never half of each, and every text written loads back with the child.
TEST(XmlSectionRecord, ASaveBesideAThreadFlippingTheWriteSwitchLoadsBack) {
    XMLSectionPtr root(new XMLSection(std::string("root")));
    XMLSection* child = root->addChild("x=y");
    child->setString("1");
    child->setIsAttribute(true);
    meshfold::testing::LogCapture log;
    // Atomic because this thread writes it while the flipper reads it.
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (bool on = false; !done; on = !on) {
            XMLSection::shouldWriteXMLAttributes(on);
        }
    });
    // The number of rounds makes it likely, not certain, that a flip falls inside a save.
    for (int i = 0; i < 2000; ++i) {
        // A null block is the refusal, a correct outcome here, so the round ends without a check.
        const BinaryBlockPtr text = root->asBinary();
        if (!text) {
            continue;
        }
        const XMLSectionPtr back = XMLSection::createFromBinary("root", text);
        ASSERT_TRUE(back) << std::string(text->cdata(), static_cast<size_t>(text->len()));
        ASSERT_EQ(back->countChildren(), 1u) << std::string(text->cdata(), static_cast<size_t>(text->len()));
        EXPECT_EQ(back->readString("x=y", ""), "1");
    }
    done = true;
    // The flipper has to be finished before the switch is set by hand, or it could overwrite the
    // value the next two checks rely on.
    flipper.join();
    XMLSection::shouldWriteXMLAttributes(false);
    EXPECT_TRUE(root->asBinary()) << "written as an element";
    // Also leaves the switch on, as later tests expect it.
    XMLSection::shouldWriteXMLAttributes(true);
    EXPECT_FALSE(root->asBinary()) << "refused as an attribute";
}

TEST(XmlSectionTree, ChildrenInsertFindAndDelete) {
    LogCapture log;
    const XMLSectionPtr root = makeXml("root");
    root->newSection("a");
    root->newSection("b");
    root->insertSection("end", 100); // past the end: appended
    root->insertSection("first", 0);
    // The tree is "first a b end" by now, so index 2 puts mid in front of b.
    root->insertSection("mid", 2);
    EXPECT_EQ(dumpTree(root), "root(first a mid b end)");
    EXPECT_EQ(root->countChildren(), 5u);

    // The cast gives the largest size_t, far past the end, yet the message prints it as -1. Index
    // 5 below is the nearest bad one, as the valid indexes are 0 to 4.
    EXPECT_FALSE(root->openChild(static_cast<size_t>(-1)));
    EXPECT_FALSE(root->openChild(5));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ERROR: [ResMgr] XMLSection::openChild: Invalid index -1. Children = 5\n",
                                        "ERROR: [ResMgr] XMLSection::openChild: Invalid index 5. Children = 5\n"}));

    // findChild takes the first of several children with a name; delChild by name removes only it.
    DataSectionPtr second = root->newSection("a");
    // The new "a" stands last, behind the older one, so the values 2 and 1 tell the two apart.
    second->setString("2");
    root->findChild("a")->setString("1");
    EXPECT_EQ(root->findChild("a")->asString(), "1");
    root->delChild("a");
    EXPECT_EQ(root->findChild("a"), second);
    EXPECT_FALSE(root->findChild("A")); // case-sensitive

    // Deletes by identity, not by name. The test's own pointer keeps the section alive, so the
    // second call still passes a valid object.
    root->delChild(second);
    root->delChild(second); // no longer there: nothing happens
    EXPECT_EQ(dumpTree(root), "root(first mid b end)");
    root->delChildren();
    EXPECT_EQ(root->countChildren(), 0u);
}

TEST(XmlSectionTree, AttributeFlagAndRawValue) {
    const XMLSectionPtr section = makeXml("s");
    EXPECT_TRUE(section->setIsAttribute(true));
    EXPECT_TRUE(section->isAttribute());
    section->addChild("child"); // adding a child clears the flag
    EXPECT_FALSE(section->isAttribute());
    EXPECT_FALSE(section->setIsAttribute(true)); // refused while children exist
    EXPECT_FALSE(section->isAttribute());

    EXPECT_FALSE(section->isRawValue());
    EXPECT_TRUE(section->setRawValue(true));
    EXPECT_TRUE(section->noXmlEscaping());
}

TEST(XmlSectionTree, BytesCountTheParsedBlockButNeverLessThan1024) {
    EXPECT_EQ(makeXml("a")->bytes(), 1024);
    // 3 + 3000 + 4 = 3007 bytes, above the floor of 1024, so the block's length is reported. The
    // four bytes of "<a/>" fall below it.
    std::string big = "<a>" + std::string(3000, 'x') + "</a>";
    EXPECT_EQ(parseXml(big)->bytes(), static_cast<int64_t>(big.size()));
    EXPECT_EQ(parseXml("<a/>")->bytes(), 1024);
}

TEST(XmlSectionNames, SanitiseAndUnsanitise) {
    const XMLSectionPtr section = makeXml("x");
    // A space becomes two dots, so the two spaces before c become four. The way back turns pairs
    // of dots into spaces.
    EXPECT_EQ(section->sanitise("a b  c"), "a..b....c");
    EXPECT_EQ(section->unsanitise("a..b....c"), "a b  c");
    EXPECT_EQ(section->unsanitise("a...b"), "a .b"); // left to right, no new occurrence
    EXPECT_EQ(section->unsanitise(""), "");

    LogCapture log;
    const XMLSectionPtr named = makeXml("2 a");
    // The space becomes two dots, and as "2..a" still begins with a digit it gets the prefix
    // "id.". The result tells whether the name was changed, hence false for "plain" below.
    EXPECT_TRUE(named->sanitiseSectionName());
    EXPECT_EQ(named->sectionName(), "id.2..a");
    const XMLSectionPtr plain = makeXml("plain");
    EXPECT_FALSE(plain->sanitiseSectionName());

    // A parsed name is copied before it is changed: the block keeps its bytes.
    const XMLSectionPtr parsed = parseXml("<r><a>1</a></r>");
    ASSERT_TRUE(parsed);
    DataSectionPtr child = parsed->openChild(0);
    EXPECT_EQ(child->sectionName(), "a");
    EXPECT_FALSE(child->sanitiseSectionName());
}

TEST(XmlSectionSave, WithoutAParentNothingIsSaved) {
    LogCapture log;
    EXPECT_FALSE(makeXml("a")->save());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ERROR: [ResMgr] XMLSection: Can't save a section without a parent.\n"}));
}

TEST(XmlSectionSave, SavesThroughTheParentsSaveChild) {
    // Declared before the section, so it is destroyed after it.
    auto parent = resmgr_test::VectorSection::make("dir");
    const XMLSectionPtr section = makeXml("file.xml");
    section->setParent(parent);
    EXPECT_FALSE(section->save()); // the base saveChild refuses
}

TEST(XmlSectionHelpers, StripSizeAndSwap) {
    // A writable array, since the function takes a plain char pointer. The outer blanks go and the
    // inner space stays.
    char text[] = "  a b \t\n";
    EXPECT_STREQ(XMLSection::stripWhitespace(text), "a b");
    char empty[] = "";
    // This compares addresses, not text: an empty input gives back the same pointer.
    EXPECT_EQ(XMLSection::stripWhitespace(empty), empty);

    const XMLSectionPtr a = makeXml("a");
    a->setString("12345");
    a->newSection("bc");
    // A lower bound: 5 bytes of value, 1 and 2 of the names "a" and "bc", and 8 more, 16 in all.
    EXPECT_GE(a->sizeInBytes(), 5u + 1u + 8u + 2u);

    const XMLSectionPtr b = makeXml("b");
    // Name, value and children change places together, so a is left with b's name and nothing
    // else.
    a->swap(*b);
    EXPECT_EQ(dumpTree(b), "a='12345'(bc)");
    EXPECT_EQ(dumpTree(a), "b");
}

TEST(XmlSectionCreator, CreatesAndLoads) {
    DataSectionPtr made = XMLSection::creator()->create(DataSectionPtr(), "made");
    EXPECT_EQ(dumpTree(made), "made");
    // The tag passed in wins over the name of the root element, "a".
    DataSectionPtr loaded = XMLSection::creator()->load(DataSectionPtr(), "tag", resmgr_test::makeBlock("<a>1</a>"));
    EXPECT_EQ(dumpTree(loaded), "tag='1'");
}

} // namespace
