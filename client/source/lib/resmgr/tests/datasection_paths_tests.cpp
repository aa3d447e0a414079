// Section paths, deletion by path, the choice of kind for a block and save-as names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "resmgr/bin_section.hpp"
#include "resmgr/datasection.hpp"
#include "resmgr/section_root.hpp"
#include "resmgr/xml_section.hpp"
#include "test_sections.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "tree_section.hpp"

namespace {

using resmgr_test::blockBytes;
using resmgr_test::Journal;
using resmgr_test::makeBlock;
using resmgr_test::RecordingCreator;
using resmgr_test::TreeSection;

// Checks how paths are looked up, created and deleted in a section tree, how a block of bytes
// becomes an XML or a binary section, and how a save-as name splits into a parent and a tag. The
// path tests build a small tree of binary sections and compare it as text through describe(), so
// an unwanted side effect shows up as well as a wrong result. Where the calls made on a section
// matter, a TreeSection records them in a journal. The save-as tests install their fixture as the
// section root and put the former one back afterwards.
DataSectionPtr newBinRoot() { return BinSection::creator()->create(DataSectionPtr(), "root"); }

// Adds a binary leaf with a one-byte value, so that equal tags can be told apart.
DataSectionPtr addLeaf(const DataSectionPtr& parent, const std::string& tag, const std::string& value) {
    // newSection adds a child even if the tag is already there, which is how sampleTree gets two
    // 'b' under one 'a'.
    DataSectionPtr leaf = parent->newSection(tag);
    leaf->setBinary(makeBlock(value));
    return leaf;
}

// "tag=value" for a leaf, "tag(children...)" for a section with children.
std::string describe(const DataSectionPtr& section) {
    std::string out = section->sectionName();
    if (section->countChildren() == 0) {
        const std::string value = blockBytes(section->asBinary());
        // An empty value prints as the bare tag, so a section that was just created appears as "z"
        // in "x(y(z))".
        return value.empty() ? out : out + "=" + value;
    }
    out += "(";
    for (size_t i = 0; i < section->countChildren(); ++i) {
        // Children are printed in index order, so comparing the text also checks their order. A
        // child with an empty tag and a child 'e' of its own prints as "(e)".
        out += (i != 0 ? "," : "") + describe(section->openChild(i));
    }
    return out + ")";
}

// root( a( b=1, b=2, c=3 ), a( b=4 ), d=5 )
DataSectionPtr sampleTree() {
    DataSectionPtr root = newBinRoot();
    DataSectionPtr a = root->newSection("a");
    addLeaf(a, "b", "1");
    addLeaf(a, "b", "2");
    addLeaf(a, "c", "3");
    // A second 'a' beside the first. Its b=4 must not turn up for the path "a/b", which goes
    // through the first match.
    addLeaf(root->newSection("a"), "b", "4");
    addLeaf(root, "d", "5");
    return root;
}

TEST(SectionPaths, OpenSectionWalksElementsAndCollapsesSlashes) {
    struct Case {
        const char* path;
        const char* found; // describe() of the result, or nullptr for none
    };
    const Case cases[] = {
        {"", "root(a(b=1,b=2,c=3),a(b=4),d=5)"},
        {"a", "a(b=1,b=2,c=3)"},
        {"a/b", "b=1"},
        {"a//b", "b=1"},
        {"a/b/", "b=1"},
        {"a/", "a(b=1,b=2,c=3)"},
        {"a///", "a(b=1,b=2,c=3)"},
        {"a/c", "c=3"},
        {"d", "d=5"},
        {"/a", nullptr}, // a leading '/' names a child with an empty tag
        {"A", nullptr},  // byte for byte
        {"a/x", nullptr},
        {"x/b", nullptr},
        {"a /b", nullptr}, // no trimming
    };
    // One tree serves all the rows because a lookup without makeNewSection must leave it as it
    // was. The comparison after the loop would reveal a row that changed it.
    DataSectionPtr root = sampleTree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DataSectionPtr found = root->openSection(c.path);
        if (c.found == nullptr) {
            EXPECT_FALSE(found);
        } else {
            // ASSERT leaves the test on a null handle, which describe() would otherwise
            // dereference.
            ASSERT_TRUE(found);
            EXPECT_EQ(describe(found), c.found);
        }
    }
    // The table compares text only. This shows that the empty path gives the section itself and
    // not an equal copy.
    EXPECT_EQ(root->openSection("").get(), root.get());
    EXPECT_EQ(describe(root), "root(a(b=1,b=2,c=3),a(b=4),d=5)"); // nothing was created
}

TEST(SectionPaths, OpenSectionCreatesMissingSections) {
    struct Case {
        const char* path;
        const char* tree; // the whole tree afterwards
    };
    // In "a//n/" the existing 'a' is found, the doubled slash collapses, 'n' is made beside b=1
    // and the trailing slash adds nothing: a(b=1,n).
    const Case cases[] = {
        {"x/y/z", "root(a(b=1),x(y(z)))"},
        {"a/b", "root(a(b=1))"}, // existing sections are used
        {"a//n/", "root(a(b=1,n))"},
        {"/e", "root(a(b=1),(e))"}, // an empty tag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each row changes the tree, so each starts from a fresh root(a(b=1)).
        DataSectionPtr root = newBinRoot();
        addLeaf(root->newSection("a"), "b", "1");
        EXPECT_TRUE(root->openSection(c.path, true));
        EXPECT_EQ(describe(root), c.tree);
    }
}

TEST(SectionPaths, CreatorIsUsedForTheLastElementOnly) {
    SmartPointer<TreeSection> root = TreeSection::make("root");
    RecordingCreator creator;

    DataSectionPtr z = root->openSection("x/y/z", true, &creator);
    ASSERT_TRUE(z);
    // Each element is looked up first and made only after the lookup fails. 'x' and 'y' are
    // handled without the creator, so the sections on the way are of the parent's own kind.
    EXPECT_EQ(root->journal(), (Journal{"find x", "new x", "find y", "new y", "find z +creator", "new z +creator"}));
    EXPECT_EQ(creator.calls, (std::vector<std::string>{"create z"}));

    root->clearJournal();
    // Now that the path exists, the same handle comes back and the journal has lookups but no
    // "new" entry, although makeNewSection is set.
    EXPECT_EQ(root->openSection("x/y/z", true, &creator).get(), z.get());
    EXPECT_EQ(root->journal(), (Journal{"find x", "find y", "find z +creator"}));

    root->clearJournal();
    // The search ends at the missing 'q'. Its lookup is recorded without "+creator" even though a
    // creator was passed in.
    EXPECT_FALSE(root->openSection("x/q/", false, &creator)); // nothing made without makeNewSection
    EXPECT_EQ(root->journal(), (Journal{"find x", "find q"}));
}

TEST(SectionPaths, SplitTagPath) {
    struct Case {
        const char* path;
        const char* parent; // describe() of the parent, or nullptr for none
        const char* tag;
    };
    const Case cases[] = {
        {"a/b/c", "b=1", "c"},         {"c", "root(a(b=1,b=2,c=3),a(b=4),d=5)", "c"},
        {"a/", "a(b=1,b=2,c=3)", ""},  {"a//b", "a(b=1,b=2,c=3)", "b"},
        {"x/b", nullptr, "untouched"},
    };
    DataSectionPtr root = sampleTree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A marker value: the row "x/b" has no parent, and the tag must then keep what the caller
        // had in it.
        std::string tag = "untouched";
        DataSectionPtr parent = root->splitTagPath(c.path, tag);
        // A missing parent is compared as the text "null", so neither side of the comparison
        // touches a null pointer.
        EXPECT_EQ(parent ? describe(parent) : std::string("null"), c.parent != nullptr ? c.parent : "null");
        EXPECT_EQ(tag, c.tag);
    }

    std::string tag;
    // With makeNewSection the parents 'n' and 'm' are made but the last element is not: 'm' prints
    // without children and "leaf" is merely returned as the tag.
    DataSectionPtr made = root->splitTagPath("n/m/leaf", tag, true);
    EXPECT_EQ(describe(made), "m");
    EXPECT_EQ(tag, "leaf");
}

TEST(SectionPaths, OpenSectionsFollowsTheFirstHeadAndAppends) {
    struct Case {
        const char* path;
        std::vector<std::string> found; // describe() of each section appended
    };
    const Case cases[] = {
        {"a/b", {"b=1", "b=2"}}, // the second 'a' is not followed
        {"a//b", {"b=1", "b=2"}},
        {"a", {"a(b=1,b=2,c=3)", "a(b=4)"}},
        {"a/", {"a/=6"}}, // compared whole, '/' included
        {"x/b", {}},
        {"a/q", {}},
    };
    DataSectionPtr root = sampleTree();
    // newSection takes the tag as it stands, slash included. This child lets the row "a/" show
    // that openSections does not drop a trailing slash, unlike openSection.
    addLeaf(root, "a/", "6");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<DataSectionPtr> sections{root};
        root->openSections(c.path, sections);
        // One more than the row lists, for the root put in beforehand. ASSERT also keeps the loop
        // below within the vector.
        ASSERT_EQ(sections.size(), c.found.size() + 1);
        EXPECT_EQ(sections[0].get(), root.get()); // earlier content kept
        for (size_t i = 0; i < c.found.size(); ++i) {
            EXPECT_EQ(describe(sections[i + 1]), c.found[i]);
        }
    }
}

TEST(SectionPaths, OpenFirstSection) {
    EXPECT_FALSE(newBinRoot()->openFirstSection());
    EXPECT_EQ(describe(sampleTree()->openFirstSection()), "a(b=1,b=2,c=3)");
}

TEST(SectionPaths, DeleteByPath) {
    struct Case {
        const char* path;
        bool all; // deleteSections rather than deleteSection
        // Compared in the rows that call deleteSection; for the deleteSections rows the remaining
        // tree is the whole check.
        bool deleted;
        const char* tree;
    };
    // Deletion takes slashes literally where openSection collapses them: "a/b/" opens b=1 but
    // deletes nothing. With all set, "a/b" removes b=1 and b=2 and leaves c=3.
    const Case cases[] = {
        {"a/b", false, true, "root(a(b=2,c=3),a(b=4),d=5)"},
        {"a/b", true, true, "root(a(c=3),a(b=4),d=5)"}, // the second 'a' is never reached
        {"a", true, true, "root(d=5)"},
        {"d", false, true, "root(a(b=1,b=2,c=3),a(b=4))"},
        {"a//b", false, false, "root(a(b=1,b=2,c=3),a(b=4),d=5)"}, // no empty tag under 'a'
        {"a/b/", false, false, "root(a(b=1,b=2,c=3),a(b=4),d=5)"},
        {"", false, false, "root(a(b=1,b=2,c=3),a(b=4),d=5)"},
        {"x", true, false, "root(a(b=1,b=2,c=3),a(b=4),d=5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.all ? " (all)" : ""));
        DataSectionPtr root = sampleTree();
        if (c.all) {
            root->deleteSections(c.path);
        } else {
            EXPECT_EQ(root->deleteSection(c.path), c.deleted);
        }
        EXPECT_EQ(describe(root), c.tree);
    }

    DataSectionPtr root = newBinRoot();
    // Builds root with an empty-tagged child that holds 'x', so the path "/x" has a real section
    // for its empty first element.
    root->newSection("")->newSection("x");
    EXPECT_TRUE(root->deleteSection("/x")); // empty elements are kept, not collapsed
    // "root()" means that the empty-tagged child is still there, now without children. A root with
    // no children at all would print as "root".
    EXPECT_EQ(describe(root), "root()");
}

// A kind whose deletions remove nothing (directory sections) must not keep deleteSections busy.
TEST(SectionPaths, DeleteSectionsEndsWhenNothingIsRemoved) {
    SmartPointer<TreeSection> dir = TreeSection::make("root", {.removesChildren = false});
    dir->openSection("sub/file", true);
    dir->openSection("sub/file2", true);
    dir->clearJournal();

    EXPECT_TRUE(dir->deleteSection("sub/file")); // asked to delete; the kind keeps it
    dir->deleteSections("sub/file");
    // The first three entries come from deleteSection and the last three from deleteSections. The
    // latter stops after one "del file"; looping until the lookup failed would never end, because
    // the child stays.
    EXPECT_EQ(dir->journal(), (Journal{"find sub", "find file", "del file", "find sub", "find file", "del file"}));
    EXPECT_TRUE(dir->openSection("sub/file"));

    // A kind that does remove loses every match.
    SmartPointer<TreeSection> tree = TreeSection::make("root");
    for (int i = 0; i < 3; ++i) {
        // 'sub' is made on the first pass and found on the next two, while newSection adds a child
        // each time, which gives three children tagged 'file'.
        tree->openSection("sub", true)->newSection("file");
    }
    tree->deleteSections("sub/file");
    EXPECT_EQ(tree->openSection("sub")->countChildren(), 0u);
}

// ---- choice of kind ------------------------------------------------------------------------------

bool isBinary(const DataSectionPtr& section) { return dynamic_cast<BinSection*>(section.get()) != nullptr; }
// A null handle gives false, as dynamic_cast of a null pointer is null, so a failed load is not
// mistaken for XML.
bool isXml(const DataSectionPtr& section) { return dynamic_cast<XMLSection*>(section.get()) != nullptr; }

TEST(AppropriateSection, SniffsForXml) {
    struct Case {
        const char* name;
        std::string bytes;
        bool xml;
    };
    // Space, tab, CR and LF may come before the '<'. Vertical tab and form feed may not, though
    // isspace accepts them, so those blocks become binary. The zero-byte row gives its length, 6,
    // because the string would otherwise end at the zero.
    const Case cases[] = {
        {"xml", "<ok/>", true},
        {"blanks tabs CR LF first", " \t\r\n <ok/>", true},
        {"vertical tab", "\v<ok/>", false},
        {"form feed", "\f<ok/>", false},
        {"empty", "", false},
        {"blanks only", " \t\r\n", false},
        {"zero byte first", std::string("\0<ok/>", 6), false},
        {"binary", "\x65\x4E\xA1\x42<ok/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meshfold::testing::LogCapture log;
        for (const bool useGivenBlock : {false, true}) {
            // A new block for each pass, since parsing in place writes into the one it is given.
            BinaryBlockPtr block = makeBlock(c.bytes);
            DataSectionPtr section = DataSection::createAppropriateSection("tag", block, useGivenBlock, nullptr);
            ASSERT_TRUE(section);
            EXPECT_EQ(section->sectionName(), "tag");
            EXPECT_EQ(isXml(section), c.xml);
            if (!c.xml) {
                EXPECT_TRUE(isBinary(section));
                // A binary section holds the very block passed in, whichever way useGivenBlock is
                // set.
                EXPECT_EQ(section->asBinary().get(), block.get());
            }
        }
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(AppropriateSection, XmlIsReadFromACopyUnlessTheGivenBlockIsToBeUsed) {
    BinaryBlockPtr block = makeBlock("<ok>1</ok>");
    ASSERT_TRUE(isXml(DataSection::createAppropriateSection("t", block, false, nullptr)));
    EXPECT_EQ(blockBytes(block), "<ok>1</ok>");

    DataSectionPtr section = DataSection::createAppropriateSection("t", block, true, nullptr);
    ASSERT_TRUE(isXml(section));
    EXPECT_EQ(section->asString(), "1");
    // Parsing puts a zero over the '>' of the opening tag and over the '<' and the '>' of the
    // closing one; the length stays 10. The literal is split because "\01" would be read as a
    // single octal character.
    EXPECT_EQ(blockBytes(block), std::string("<ok\0"
                                             "1\0/ok\0",
                                             10)); // parsed in place
}

TEST(AppropriateSection, InvalidXmlFallsBackToBinaryOnlyWithACopy) {
    // Captured from INFO up, because the fallback message checked below is logged at that level.
    meshfold::testing::LogCapture log(ZQ::LogLevel::INFO);
    BinaryBlockPtr block = makeBlock("  <broken");

    // The leading blanks and '<' pass for XML, so the parser does run. As it works in the block
    // itself, no untouched copy is left to turn into a binary section, and the result is null.
    EXPECT_FALSE(DataSection::createAppropriateSection("cfg", block, true, nullptr));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR: [ResMgr] XMLSection::createFromStream: Unclosed tag\n"}));
    log.clear();

    // Starts again from fresh bytes, as the call above was allowed to write into the earlier
    // block.
    block = makeBlock("  <broken");
    DataSectionPtr section = DataSection::createAppropriateSection("cfg", block, false, nullptr);
    ASSERT_TRUE(isBinary(section));
    EXPECT_EQ(section->sectionName(), "cfg");
    EXPECT_EQ(section->asBinary().get(), block.get()); // the block given, not the copy
    EXPECT_EQ(blockBytes(block), "  <broken");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ERROR: [ResMgr] XMLSection::createFromStream: Unclosed tag\n",
                                        "INFO: [ResMgr] Invalid XML section 'cfg', treating as binary.\n"}));
}

TEST(AppropriateSection, ACreatorTakesEveryBlock) {
    RecordingCreator creator;
    BinaryBlockPtr block = makeBlock("<ok/>");
    DataSectionPtr section = DataSection::createAppropriateSection("t", block, false, &creator);
    EXPECT_EQ(section->sectionName(), "t");
    // These bytes would be taken for XML, but with a creator given the block goes straight to its
    // load and no kind is chosen from the content.
    EXPECT_EQ(creator.calls, (std::vector<std::string>{"load t with block"}));
    EXPECT_EQ(blockBytes(block), "<ok/>");
}

// ---- save-as names -------------------------------------------------------------------------------

// A resource root over a TreeSection tree: root( a( b ) ).
class SaveAsNames : public testing::Test, public resmgr::SectionRoot {
protected:
    void SetUp() override {
        root_->openSection("a/b", true);
        // Installed after the tree is built, so whoever reaches the root finds "a/b" in place. The
        // pointer returned is kept for TearDown.
        previous_ = resmgr::setSectionRoot(this);
    }
    // Has to run before the fixture is destroyed, or the installed root would point to a dead
    // object.
    void TearDown() override { resmgr::setSectionRoot(previous_); }

    DataSectionPtr rootSection() override { return root_; }
    DataSectionPtr openSection(std::string_view path, bool makeNewSection, DataSectionCreator* creator) override {
        return root_->openSection(path, makeNewSection, creator);
    }

    SmartPointer<TreeSection> root_ = TreeSection::make("root");

private:
    resmgr::SectionRoot* previous_ = nullptr;
};

TEST_F(SaveAsNames, ResolveParentAndTag) {
    struct Case {
        const char* fileName;
        const char* parent; // the parent's tag afterwards
        const char* tag;
        bool ok;
    };
    // "a/" is accepted, with an empty tag under 'a'. "a/x/c.bin" fails because 'x' does not exist
    // and is not made on the way.
    const Case cases[] = {
        {"name.bin", "root", "name.bin", true},
        {"a/b/c.bin", "b", "c.bin", true},
        {"a/", "a", "", true},
        {"a/x/c.bin", "old", "oldTag", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        meshfold::testing::LogCapture log;
        // The parent and the tag start with old values, so the failing row can show that both are
        // left alone.
        DataSectionPtr parent(new TreeSection("old"));
        std::string tag = "oldTag";
        EXPECT_EQ(DataSection::splitSaveAsFileName(c.fileName, parent, tag), c.ok);
        EXPECT_EQ(parent->sectionName(), c.parent);
        EXPECT_EQ(tag, c.tag);
        const std::vector<std::string> expectedLog =
            c.ok ? std::vector<std::string>{}
                 : std::vector<std::string>{"ERROR: [ResMgr] BinSection: Parent section for '" +
                                            std::string(c.fileName) + "' not found.\n"};
        EXPECT_EQ(log.lines(), expectedLog);
    }
}

TEST_F(SaveAsNames, BinarySectionSavesIntoTheResolvedParent) {
    DataSectionPtr section = BinSection::creator()->load(DataSectionPtr(), "loose", makeBlock("xyz"));
    // Drops the entries recorded while SetUp built the tree, so that the journal holds just the
    // calls made by save.
    root_->clearJournal();
    EXPECT_TRUE(section->save("a/b/moved.bin"));
    EXPECT_EQ(section->sectionName(), "moved.bin");
    // The loose section takes its new name and is then handed to 'b' to be saved. The parents are
    // looked up, not created.
    EXPECT_EQ(root_->journal(), (Journal{"find a", "find b", "save moved.bin binary"}));
}

} // namespace

namespace {
// Gives a null section for every request; the test below needs only distinct roots to install.
class EmptyRoot final : public resmgr::SectionRoot {
public:
    DataSectionPtr rootSection() override { return DataSectionPtr(); }
    DataSectionPtr openSection(std::string_view, bool, DataSectionCreator*) override { return DataSectionPtr(); }
};
} // namespace

// A thread that holds a use of the section root and installs another while an install waits for
// that use is refused with its reason, instead of waiting for the install's lock for ever.
TEST(SectionRootThreadsDeathTest, AHolderOfAUseThatInstallsARootDuringAnotherInstallIsRefused) {
    // The "threadsafe" style runs the test binary again for the child instead of continuing from a
    // plain fork, which suits a body that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(30); // a hang ends the child by SIGALRM rather than blocking the test
            meshfold::testing::logToStandardError();
            static EmptyRoot first;
            static EmptyRoot second;
            static EmptyRoot third;
            resmgr::setSectionRoot(&first);
            std::atomic<int> step{0};
            std::thread holder([&step] {
                // Held until the lambda ends, so this thread still has its use of the first root
                // when it installs the third.
                const resmgr::SectionRootUse use = resmgr::sectionRoot();
                step = 1;
                // Waits until the main thread has seen the root withdrawn, which shows that the
                // other install has begun and is held up by this use.
                while (step.load() < 2)
                    std::this_thread::yield();
                // Without the refusal this call would wait for the other install, which in turn
                // waits for this thread's use, and neither could go on.
                resmgr::setSectionRoot(&third);
            });
            while (step.load() < 1)
                std::this_thread::yield();
            std::thread install([] { resmgr::setSectionRoot(&second); });
            while (resmgr::sectionRoot())
                std::this_thread::yield();
            step = 2;
            holder.join();
            install.join();
        },
        testing::ExitedWithCode(255),
        meshfold::testing::literalPattern("ASSERTION FAILED: the withdrawing thread holds no borrow"));
}
