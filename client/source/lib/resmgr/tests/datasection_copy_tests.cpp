/*
 * Checks how data sections are compared and copied, and how their values are pushed into watchers.
 * Small trees and binary sections are built in memory, an operation runs on them, and the result
 * is read back as a flat list of children or compared with a freshly built tree. The copy tests
 * separate replacing, appending, merging by name and copying one tag, and cover sources that
 * contain their destination. One test copies a real directory tree into a binary section, and the
 * last one follows values from sections to watched variables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cstdrq/watcher.hpp"
#include "resmgr/bin_section.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/datasection.hpp"
#include "resource_root_fixture.hpp"
#include "test_sections.hpp"
#include "testing/log_capture.hpp"
#include "tree_section.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace datasection_copy_tests {

using resmgr_test::blockBytes;
using resmgr_test::makeBlock;
using resmgr_test::TreeSection;

namespace {
// A tree section with a text value and children named by `names`, each with its own value.
SmartPointer<TreeSection> tree(const std::string& tag, const std::string& value = {},
                               const std::vector<std::pair<std::string, std::string>>& children = {}) {
    SmartPointer<TreeSection> section = TreeSection::make(tag);
    // With an empty value setString is not called, so the section stays as make left it.
    if (!value.empty()) {
        section->setString(value);
    }
    for (const auto& [name, childValue] : children) {
        // Repeated names give separate children, which the tests use for counts and for duplicate
        // tags: three "c" entries make three children.
        section->newSection(name)->setString(childValue);
    }
    return section;
}

// An empty `bytes` still gives the section a block, of length 0, unlike the sections built below
// on a null BinaryBlockPtr.
DataSectionPtr binary(const std::string& tag, std::string_view bytes) {
    return DataSectionPtr(new BinSection(tag, makeBlock(bytes)));
}

// "name=value" of each child, in order.
std::vector<std::string> childrenOf(const DataSectionPtr& section) {
    std::vector<std::string> out;
    for (size_t i = 0; i < section->countChildren(); ++i) {
        DataSectionPtr child = section->openChild(i);
        // Lists direct children only, so a grandchild such as "deep" needs a check of its own. A
        // child without a value reads as "name=".
        out.push_back(child->sectionName() + "=" + child->asString("", 0));
    }
    return out;
}
} // namespace

TEST(SectionCompare, NamesValuesCountsAndChildrenDecideInThatOrder) {
    const std::vector<std::pair<std::string, std::string>> three{{"c", ""}, {"c", ""}, {"c", ""}};
    const std::vector<std::pair<std::string, std::string>> five{{"c", ""}, {"c", ""}, {"c", ""}, {"c", ""}, {"c", ""}};
    const struct {
        const char* what;
        DataSectionPtr left;
        DataSectionPtr right;
        // The exact result, not just its sign. With equal names and values the child counts are
        // subtracted, so 3 against 5 children gives -2.
        int compare;
        // Differs from `compare` where two trees differ in text alone: "a" against "b" gives -1
        // there and 0 here, because binaryCompare does not weigh text values, at any depth.
        int binaryCompare;
    } cases[] = {
        {"3 vs 5 children", tree("s", "v", three), tree("s", "v", five), -2, -2},
        {"a vs ab", tree("a"), tree("ab"), -1, -1},
        {"null other", tree("a"), DataSectionPtr(), 1, 1},
        {"equal", tree("s", "v", three), tree("s", "v", three), 0, 0},
        {"values are text only", tree("s", "a"), tree("s", "b"), -1, 0},
        {"deep child value", tree("s", "", {{"c", "x"}}), tree("s", "", {{"c", "y"}}), -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left->compare(c.right), c.compare) << c.what;
        EXPECT_EQ(c.left->binaryCompare(c.right), c.binaryCompare) << c.what;
    }
    EXPECT_GT(tree("b")->compare(tree("a")), 0);
    // 0xe9 is 233 and 'a' is 97, so the result is positive; as a signed char 0xe9 would be -23 and
    // the order would flip.
    EXPECT_GT(tree("\xe9")->compare(tree("a")), 0); // bytes compare unsigned
}

TEST(SectionCompare, ChildlessBinaryContentOrdersByLengthThenBytes) {
    // 2 bytes sort before 3 even though 'z' is greater than 'a'; the next line has equal lengths,
    // so the last byte decides.
    EXPECT_LT(binary("x", "zz")->binaryCompare(binary("x", "aaa")), 0);
    EXPECT_LT(binary("x", "aab")->binaryCompare(binary("x", "aac")), 0);
    EXPECT_EQ(binary("x", "abc")->binaryCompare(binary("x", "abc")), 0);
    // No content at all counts as empty.
    EXPECT_EQ(tree("x")->binaryCompare(binary("x", "")), 0);
    EXPECT_LT(tree("x")->binaryCompare(binary("x", "a")), 0);
    EXPECT_GT(binary("x", "a")->binaryCompare(tree("x")), 0);
}

TEST(SectionCopy, BinaryPairGetsAPrivateCopyOfTheBytes) {
    BinaryBlockPtr sourceBlock = makeBlock("bytes");
    DataSectionPtr source(new BinSection("src", sourceBlock));
    DataSectionPtr destination = binary("dst", "old");

    destination->copy(source, true);
    EXPECT_EQ(blockBytes(destination->asBinary()), "bytes");
    EXPECT_NE(destination->asBinary()->cdata(), sourceBlock->cdata());
    // The source section shares sourceBlock, so this edit reaches the source but not the copy
    // already made. That is why the later copy into holder reads "Bytes" with a capital B.
    sourceBlock->data()[0] = 'B';
    EXPECT_EQ(blockBytes(destination->asBinary()), "bytes");

    // Without modifyCurrent the copy arrives as one child named like the source.
    DataSectionPtr holder(new BinSection("holder", BinaryBlockPtr()));
    holder->copy(source, false);
    ASSERT_EQ(holder->countChildren(), 1u);
    EXPECT_EQ(holder->openChild(0)->sectionName(), "src");
    EXPECT_EQ(blockBytes(holder->openChild(0)->asBinary()), "Bytes");
}

TEST(SectionCopy, GenericCopyReplacesOrAppends) {
    SmartPointer<TreeSection> source = tree("src", "top", {{"a", "1"}, {"b", "2"}});
    // A grandchild under b, read back below as "b/deep", shows that the copy descends past the
    // first level.
    source->openChild(1)->newSection("deep")->setString("3");
    // The flag travels with a replacing copy and stays behind on an appending one, just like the
    // value "top".
    source->setIsAttribute(true);

    SmartPointer<TreeSection> replaced = tree("dst", "mine", {{"old", "0"}});
    replaced->copy(source, true);
    // Replacing takes over value, flag and children, but the destination keeps its own name.
    EXPECT_EQ(replaced->sectionName(), "dst");
    EXPECT_EQ(replaced->asString("", 0), "top");
    EXPECT_TRUE(replaced->isAttribute());
    EXPECT_EQ(childrenOf(replaced), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(replaced->readString("b/deep", ""), "3");
    EXPECT_EQ(replaced->compare(DataSectionPtr(tree("dst", "top"))), 2); // its two children

    SmartPointer<TreeSection> appended = tree("dst", "mine", {{"old", "0"}});
    appended->copy(source, false);
    EXPECT_EQ(appended->asString("", 0), "mine");
    EXPECT_FALSE(appended->isAttribute());
    EXPECT_EQ(childrenOf(appended), (std::vector<std::string>{"old=0", "a=1", "b=2"}));

    // Onto itself nothing changes.
    source->copy(source, true);
    // A replacing copy that dropped the destination's children before reading the source would
    // leave this list empty.
    EXPECT_EQ(childrenOf(source), (std::vector<std::string>{"a=1", "b=2"}));
}

TEST(SectionCopy, AnAncestorIsNeverCopiedIntoItsOwnDescendant) {
    // root holds a and b; a holds deep. Every copy whose source holds the destination would walk
    // its own copies without end; each is refused with an ERROR and the tree stays as it was.
    const auto makeRoot = [] {
        SmartPointer<TreeSection> root = tree("root", "r", {{"a", "1"}, {"b", "2"}});
        root->openChild(0)->newSection("deep")->setString("3");
        return root;
    };
    using Copy = void (*)(DataSection & destination, DataSectionPtr source);
    const struct {
        const char* what;
        const char* destination; // path below the root; empty for the root itself
        // Captureless lambdas convert to this plain function pointer, so one loop can run copy and
        // both forms of copySections.
        Copy run;
        const char* operation;
    } cases[] = {
        {"copy into a child", "a", [](DataSection& d, DataSectionPtr s) { d.copy(s, true); }, "copy"},
        {"appending copy into a grandchild", "a/deep", [](DataSection& d, DataSectionPtr s) { d.copy(s, false); },
         "copy"},
        {"copy onto itself", "", [](DataSection& d, DataSectionPtr s) { d.copy(s, true); }, "copy"},
        {"merging copy into a child", "b", [](DataSection& d, DataSectionPtr s) { d.copySections(s); }, "copySections"},
        {"merging copy onto itself", "", [](DataSection& d, DataSectionPtr s) { d.copySections(s); }, "copySections"},
        {"tagged copy into a child", "a", [](DataSection& d, DataSectionPtr s) { d.copySections(s, "a"); },
         "copySections"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own tree, so a copy that wrongly went through cannot spoil the rows
        // after it.
        SmartPointer<TreeSection> root = makeRoot();
        DataSectionPtr destination = *c.destination == 0 ? DataSectionPtr(root) : root->openSection(c.destination);
        ASSERT_TRUE(destination);
        meshfold::testing::LogCapture log;
        // The source is the root in every row; only the destination moves, from the root itself
        // down to the grandchild.
        c.run(*destination, DataSectionPtr(root));
        EXPECT_TRUE(log.contains(std::string("ERROR: [ResMgr] DataSection::") + c.operation + ": 'root' is the "));
        EXPECT_EQ(root->compare(DataSectionPtr(makeRoot())), 0) << "nothing changed";
    }

    // A descendant copied into its ancestor is an ordinary copy.
    SmartPointer<TreeSection> root = makeRoot();
    meshfold::testing::LogCapture log;
    // The source is a child that the replacement removes from root. The pointer returned by
    // openSection holds it until the statement ends, so it can still be read.
    root->copy(root->openSection("a"), true);
    EXPECT_EQ(root->asString("", 0), "1");
    EXPECT_EQ(childrenOf(root), (std::vector<std::string>{"deep=3"}));
    SmartPointer<TreeSection> merged = makeRoot();
    merged->copySections(merged->openSection("a"));
    // "deep" has no namesake in root, so merging appends it and leaves a and b in place.
    EXPECT_EQ(childrenOf(merged), (std::vector<std::string>{"a=1", "b=2", "deep=3"}));
    // So is a tagged copy of a section's own children, or of its parent's, that does not hold
    // the destination: the copies are appended beside the children copied.
    SmartPointer<TreeSection> tagged = makeRoot();
    tagged->copySections(DataSectionPtr(tagged), "a");
    // The new a carries the very tag being copied, yet it is not copied in turn: one a before the
    // call, two after it.
    EXPECT_EQ(childrenOf(tagged), (std::vector<std::string>{"a=1", "b=2", "a=1"}));
    EXPECT_EQ(childrenOf(tagged->openChild(2)), (std::vector<std::string>{"deep=3"}));
    // The root holds b, but the children picked by the tag do not, so this is allowed. The root
    // has two a children by now, hence two copies.
    tagged->openSection("b")->copySections(DataSectionPtr(tagged), "a");
    EXPECT_EQ(childrenOf(tagged->openSection("b")), (std::vector<std::string>{"a=1", "a=1"}));
    EXPECT_FALSE(log.contains("ERROR"));
}

TEST(SectionCopy, TextTreeIntoBinaryKeepsChildrenButNotTheValue) {
    SmartPointer<TreeSection> source = tree("src", "lost", {{"a", ""}});
    DataSectionPtr destination(new BinSection("dst", BinaryBlockPtr()));
    // The binary destination takes over the child a, while the text value "lost" has no place in
    // it and reads back as empty.
    destination->copy(source, true);
    ASSERT_EQ(destination->countChildren(), 1u);
    EXPECT_EQ(destination->openChild(0)->sectionName(), "a");
    EXPECT_EQ(destination->asString("", 0), "");
}

TEST(SectionCopy, CopySectionsMergesByNameOrCopiesOneTag) {
    SmartPointer<TreeSection> source = tree("src", "v", {{"x", "1"}, {"x", "2"}, {"y", "3"}});
    SmartPointer<TreeSection> merged = tree("dst", "", {{"keep", "k"}});
    merged->copySections(source);
    EXPECT_EQ(merged->asString("", 0), "v");
    // Merging matches by name, so the second x overwrites what the first one wrote and "x=2"
    // remains. The value "v" comes along as well.
    EXPECT_EQ(childrenOf(merged), (std::vector<std::string>{"keep=k", "x=2", "y=3"}));

    SmartPointer<TreeSection> tagged = tree("dst", "", {{"keep", "k"}});
    tagged->copySections(source, "x");
    EXPECT_EQ(tagged->asString("", 0), "");
    // Copying by tag appends every match, so both x children survive; y and the source's own value
    // are left out.
    EXPECT_EQ(childrenOf(tagged), (std::vector<std::string>{"keep=k", "x=1", "x=2"}));
}

namespace {
class SectionsAndDirectories : public resmgr_test::ResourceRoot {};
} // namespace

TEST_F(SectionsAndDirectories, DirectoryTreeCopiedIntoABinarySectionComparesEqual) {
    temp.writeFile("a.bin", "AAAA");
    temp.writeFile("sub/b.bin", "BB");
    startOverTemp();
    DataSectionPtr directory = ZQResource::borrow()->rootSection();

    // binaryCompare weighs the section's own name and copy keeps the destination's, so this name
    // has to match the root section's for the comparisons below to give 0.
    DataSectionPtr packed(new BinSection("root", BinaryBlockPtr()));
    packed->copy(directory, true);
    EXPECT_EQ(blockBytes(packed->openSection("a.bin")->asBinary()), "AAAA");
    EXPECT_EQ(blockBytes(packed->openSection("sub/b.bin")->asBinary()), "BB");
    EXPECT_EQ(packed->binaryCompare(directory), 0);
    EXPECT_EQ(directory->binaryCompare(packed), 0);

    // Same length as "BB", so the last byte decides and the directory sorts first. The file must
    // stay "BB", as the packed section owns its bytes.
    packed->openSection("sub/b.bin")->setBinary(makeBlock("BC"));
    EXPECT_LT(directory->binaryCompare(packed), 0);
    EXPECT_EQ(temp.readFile("sub/b.bin"), "BB");
}

namespace {
// Watchers pushed from sections: the test's own directory ("graphics") is taken away before and
// after it, so it starts from none and leaves none behind, and the process's other watchers
// (registered once, such as the data cache's) stay.
class WatcherPush : public ::testing::Test {
protected:
    void SetUp() override { Watchers::rootWatcher()->removeChild("graphics"); }
    void TearDown() override { Watchers::rootWatcher()->removeChild("graphics"); }
    meshfold::testing::LogCapture log;
};
} // namespace

TEST_F(WatcherPush, SectionValuesReachTheWatchersWithTheSamePath) {
    bool shadows = false;
    int fpsLimit = 0;
    int untouched = 7;
    const Watchers::WatcherLink link;
    Watchers::addDataWatcher("graphics/shadows", shadows, link, Watchers::WT_READ_WRITE);
    Watchers::addDataWatcher("graphics/fps limit", fpsLimit, link, Watchers::WT_READ_WRITE);
    Watchers::addDataWatcher("graphics/fixed", untouched, link, Watchers::WT_READ_ONLY);

    SmartPointer<TreeSection> config = tree("config");
    // The reference count lives in the section, so a second SmartPointer made from the raw pointer
    // shares it. The downcast relies on a tree section creating tree sections as children.
    SmartPointer<TreeSection> graphics =
        SmartPointer<TreeSection>(static_cast<TreeSection*>(config->newSection("graphics").get()));
    graphics->newSection("shadows")->setString("true");
    // The dot in the section name matches the space in the watcher name: "fps.limit" sets "fps
    // limit".
    graphics->newSection("fps.limit")->setString("60");
    graphics->newSection("fixed")->setString("9");
    graphics->newSection("missing")->setString("1");
    graphics->newSection("empty");

    // The name "config" is not part of the watcher paths; they begin with its children, as the
    // logged "graphics/fixed" shows.
    config->setWatcherValues("");
    EXPECT_TRUE(shadows);
    EXPECT_EQ(fpsLimit, 60);
    EXPECT_EQ(untouched, 7);
    // The exact list matters: the read-only watcher and the path without a watcher are reported,
    // while "empty", which has no value, and the successful sets log nothing.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO: [ResMgr] DataSection::setWatcherValues: Failed to set graphics/fixed to 9\n",
                               "INFO: [ResMgr] DataSection::setWatcherValues: Failed to set graphics/missing to 1\n"}));

    // The value, pushed back from the watcher into a section, round-trips.
    fpsLimit = 75;
    SmartPointer<TreeSection> saved = tree("config");
    // The section path is written with the dot and the watcher path with the space, so the push
    // has to translate the name again.
    saved->writeString("graphics/fps.limit", Watchers::rootWatcher()->getAsString(nullptr, "graphics/fps limit"));
    saved->setWatcherValues("");
    EXPECT_EQ(fpsLimit, 75);
}

} // namespace datasection_copy_tests
