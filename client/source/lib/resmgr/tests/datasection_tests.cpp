// The base behaviour of DataSection, seen through the smallest possible kind.
#include "resmgr/datasection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmgr/bin_section.hpp"
#include "test_sections.hpp"

namespace {

using resmgr_test::makeBlock;
using resmgr_test::VectorSection;

// Pins down what DataSection does when a kind adds little of its own: typed reads return the
// default and writes report false, children are told apart by identity, and iterators compare by
// section and index. A child that cannot be opened is replaced by an empty binary section when an
// iterator is dereferenced. Most tests start from the children a, b, a, where the repeated tag
// exposes any code that goes by name instead of position or identity.
SmartPointer<VectorSection> threeChildren() {
    SmartPointer<VectorSection> section = VectorSection::make("root");
    section->newSection("a");
    section->newSection("b");
    section->newSection("a");
    return section;
}

TEST(DataSection, TypedOperationsOfTheBaseKeepTheDefaultAndStoreNothing) {
    SmartPointer<VectorSection> s = VectorSection::make("s");
    const Matrix m({1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16});

    EXPECT_EQ(s->asBool(true), true);
    EXPECT_EQ(s->asInt(-3), -3);
    EXPECT_EQ(s->asUInt(7u), 7u);
    // The limits of each integer type, here and below, would show a default that was narrowed on
    // its way through.
    EXPECT_EQ(s->asLong(INT32_MIN), INT32_MIN);
    EXPECT_EQ(s->asInt64(INT64_MIN), INT64_MIN);
    EXPECT_EQ(s->asUInt64(UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(s->asFloat(2.5f), 2.5f);
    EXPECT_EQ(s->asDouble(-0.25), -0.25);
    EXPECT_EQ(s->asString("text", 0), "text");
    EXPECT_EQ(s->asWideString(u"wide", 0), u"wide");
    EXPECT_EQ(s->asVector2({1, 2}), Vector2(1, 2));
    EXPECT_EQ(s->asVector3({1, 2, 3}), Vector3(1, 2, 3));
    EXPECT_EQ(s->asVector4({1, 2, 3, 4}), Vector4(1, 2, 3, 4));
    EXPECT_EQ(s->asMatrix34(m), m);
    EXPECT_EQ(s->asMatrix44(m), m);
    EXPECT_FALSE(s->asBinary());
    // The explicit length keeps the leading zero byte in the string, so the default must come back
    // with both bytes.
    EXPECT_EQ(s->asBlob(std::string("\0b", 2)), std::string("\0b", 2));
    // Rows -1 and 99 lie outside a matrix of four rows and still give the default instead of
    // failing.
    for (int row : {-1, 0, 3, 99}) {
        EXPECT_EQ(s->asMatrix44Row(row, {4, 3, 2, 1}), Vector4(4, 3, 2, 1));
    }

    // The initialisers run in order, so every write has been tried before the first result is
    // checked.
    const bool writes[] = {
        s->setBool(true),
        s->setInt(1),
        s->setUInt(1),
        s->setLong(1),
        s->setInt64(1),
        s->setUInt64(1),
        s->setFloat(1),
        s->setDouble(1),
        s->setString("x"),
        s->setWideString(u"x"),
        s->setVector2({}),
        s->setVector3({}),
        s->setVector4({}),
        s->setMatrix34(m),
        s->setMatrix44(m),
        s->setBinary(makeBlock("x")),
        s->setBlob("x"),
        s->setIsAttribute(true),
        s->setNoXmlEscaping(true),
        s->sanitiseSectionName(),
        s->saveChild(VectorSection::make("c"), true),
    };
    for (bool stored : writes) {
        EXPECT_FALSE(stored);
    }
    EXPECT_FALSE(s->isAttribute());
    EXPECT_FALSE(s->noXmlEscaping());
    EXPECT_TRUE(s->isValidSectionName());
    EXPECT_EQ(s->sanitise("a b/<c>"), "a b/<c>");
    EXPECT_EQ(s->unsanitise("a&amp;b"), "a&amp;b");
    EXPECT_FALSE(s->insertSection("x", 0));
    // Repeats the read from the top: after setInt(1) the default still comes back, so the refused
    // write left nothing behind.
    EXPECT_EQ(s->asInt(-3), -3);
}

TEST(DataSection, GetIndexUsesIdentityNotTheTag) {
    SmartPointer<VectorSection> section = threeChildren();
    // Child 0 is tagged 'a' as well, so a search by tag would give 0 here instead of 2.
    EXPECT_EQ(section->getIndex(section->openChild(2)), 2);
    EXPECT_EQ(section->getIndex(section->openChild(0)), 0);
    // The tag matches two children, but this section is not among them. A null handle below gives
    // -1 too.
    EXPECT_EQ(section->getIndex(VectorSection::make("a")), -1);
    EXPECT_EQ(section->getIndex(DataSectionPtr()), -1);
}

TEST(DataSection, ChildSectionNameOutsideTheChildrenIsEmpty) {
    SmartPointer<VectorSection> section = threeChildren();
    EXPECT_EQ(section->childSectionName(1), "b");
    EXPECT_EQ(section->childSectionName(3), "");
    // The largest size_t, which is what the -1 from getIndex turns into when passed on as an
    // index.
    EXPECT_EQ(section->childSectionName(static_cast<size_t>(-1)), "");
}

TEST(DataSection, IteratorWalksTheChildrenInOrder) {
    SmartPointer<VectorSection> section = threeChildren();
    std::vector<std::string> tags;
    std::vector<std::string> names;
    for (DataSectionIterator it = section->begin(); it != section->end(); ++it) {
        tags.push_back(it.tag());
        names.push_back((*it)->sectionName());
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"a", "b", "a"}));
    // The tag from the iterator and the name of the opened child must agree at each position.
    EXPECT_EQ(names, tags);
}

TEST(DataSection, IteratorIncrementsAndComparisons) {
    SmartPointer<VectorSection> section = threeChildren();
    DataSectionIterator it = section->begin();
    // The postfix form returns the position before the step, index 0, and leaves the iterator at
    // 1. The prefix form below returns the new position, 2.
    EXPECT_EQ(it++, section->begin());
    EXPECT_EQ(it, DataSectionIterator(DataSectionPtr(section.get()), 1));
    DataSectionIterator advanced = ++it;
    EXPECT_EQ(advanced, DataSectionIterator(DataSectionPtr(section.get()), 2));
    EXPECT_EQ(it, advanced);

    // Equal indices over different sections are different positions.
    EXPECT_NE(section->begin(), threeChildren()->begin());
}

TEST(DataSection, DereferencingAChildThatCannotBeOpenedGivesAnEmptyBinarySection) {
    // The base names such a child through openChild too, which fails again: the name is empty.
    SmartPointer<VectorSection> section = threeChildren();
    section->markUnopenable(1);
    // Dereferencing gives a usable section even here, so a loop over the children need not test
    // for null.
    DataSectionPtr child = *DataSectionIterator(DataSectionPtr(section.get()), 1);
    ASSERT_TRUE(child);
    EXPECT_NE(dynamic_cast<BinSection*>(child.get()), nullptr);
    EXPECT_EQ(child->sectionName(), "");
    ASSERT_TRUE(child->asBinary());
    EXPECT_EQ(child->asBinary()->len(), 0);
    EXPECT_EQ(child->countChildren(), 0u);
}

// A kind that names its children itself, as a directory section does from its listing.
class NamedListingSection : public VectorSection {
public:
    NamedListingSection() : VectorSection("dir") {}
    // Names come from the index and ignore the child's tag, so a test can tell which of the two
    // was used.
    std::string childSectionName(size_t index) override { return "entry" + std::to_string(index); }
};

TEST(DataSection, FallbackChildTakesTheKindsNameForIt) {
    SmartPointer<NamedListingSection> section(new NamedListingSection);
    section->newSection("file");
    section->markUnopenable(0);
    DataSectionPtr child = *section->begin();
    // The child was added as 'file' but is called "entry0": the replacement is named through
    // childSectionName, as is the iterator's tag().
    EXPECT_EQ(child->sectionName(), "entry0");
    EXPECT_EQ(section->begin().tag(), "entry0");
}

TEST(DataSection, HandlesKeepAChildAliveAfterItsParentGoes) {
    DataSectionPtr child;
    {
        SmartPointer<VectorSection> section = threeChildren();
        // The parent's handle goes at the closing brace, which leaves this one as the child's
        // remaining owner.
        child = section->openChild(1);
    }
    EXPECT_EQ(child->sectionName(), "b"); // the sanitizer proves the child is still alive
}

} // namespace
