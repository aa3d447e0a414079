/*
 * Writes small effect images in memory, reads them back and checks the type and annotation tables
 * built from them. Each image test fills an EffectImageWriter, wraps it in ReadImage, then calls
 * init with the parsed image and the copied string pool before querying. Both tables flatten
 * nested lists into one running index, so many expected numbers are a list's start plus a position
 * in it. The table tests also move a table, to check that its internal pointers stay valid.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/fatal_text.hpp"
#include "xjfx/annotation_table.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/status.hpp"
#include "xjfx/type_table.hpp"

namespace {

using meshfold::testing::EffectAnnotation;
using meshfold::testing::EffectImageWriter;
using xjfx_test::u32s;
using namespace Xjfx;

// An image read, with the effect's copy of its string pool.
struct ReadImage {
    // A failed read is reported but does not stop the constructor. The image is parsed from this
    // object's own bytes, which are declared before it and so destroyed after it.
    explicit ReadImage(const EffectImageWriter& w) : bytes(w.bytes()) {
        EXPECT_EQ(image.read(bytes.data(), bytes.size(), false), status::OK);
        pool.assign(reinterpret_cast<const char*>(image.stringPool().data()), image.stringPool().size());
    }
    std::string bytes;
    EffectImage image;
    std::string pool;
};

TEST(TypeTable, NumbersTheMembersOfAllStructsInOneSequence) {
    EffectImageWriter w;
    // The struct entries carry 0 for columns and rows, except the empty one's 7, so the values
    // checked below come from init and not from the image.
    w.types = {
        {"float", 3, 1, 1, 1, 4, {}},
        {"A", 0, 5, 0, 0, 8, {{0, "a0", {}, 0, 0}, {0, "a1", "SEM", 0, 4, 1, 0, 2}}},
        {{}, 0, 5, 0, 0, 12, {{0, "b0", {}, 0, 0}, {0, "b1", {}, 1, 4, 2, 4}, {0, "b2", {}, 0, 8}}},
        {"Empty", 0, 5, 7, 0, 0, {}},
    };
    const ReadImage loaded(w);
    TypeTable table;
    // The table keeps pointers into this pool, so loaded has to outlive it.
    table.init(loaded.image, loaded.pool.data());

    ASSERT_EQ(table.getTypeCount(), 4u);
    EXPECT_STREQ(table.getType(0).name, "float");
    EXPECT_EQ(table.getType(0).elementSize, 4u);
    EXPECT_EQ(table.getType(2).name, nullptr);
    // Member indices 0-1 and 2-4; the struct's columns field is its first member's index.
    EXPECT_EQ(table.getType(1).columns, 0u);
    // For a struct, rows holds the member count.
    EXPECT_EQ(table.getType(1).rows, 2u);
    EXPECT_EQ(table.getType(2).columns, 2u);
    EXPECT_EQ(table.getType(2).rows, 3u);
    // A struct without members keeps its columns field.
    EXPECT_EQ(table.getType(3).columns, 7u);
    ASSERT_EQ(table.getStructMemberCount(), 5u);
    EXPECT_STREQ(table.getStructMember(1).name, "a1");
    EXPECT_STREQ(table.getStructMember(1).semantic, "SEM");
    EXPECT_EQ(table.getStructMember(1).annotationList, 2u);
    EXPECT_EQ(table.getStructMember(1).offset, 4u);
    EXPECT_EQ(table.getStructMember(0).semantic, nullptr);
    // Index 3 is b1: the second struct starts at 2, plus position 1.
    EXPECT_EQ(table.getStructMember(3).type, &table.getType(1));
    EXPECT_EQ(table.getStructMember(3).elements, 2u);
    EXPECT_EQ(table.getStructMember(3).arrayStride, 4u);
    EXPECT_EQ(table.getStructMember(4).defaultVal, nullptr);
    // Names point into the effect's copy of the pool.
    EXPECT_EQ(table.getStructMember(4).name, loaded.pool.data() + w.stringOffset("b2"));
    // A moved table's members still point at its own types.
    const TypeTable moved = std::move(table);
    EXPECT_EQ(moved.getStructMember(3).type, &moved.getType(1));
}

TEST(TypeTable, UniformBufferTypeIsFixed) {
    const TypeDesc& type = uniformBufferType();
    EXPECT_STREQ(type.name, "UniformBuffer");
    EXPECT_EQ(type.uniformType, 8u);
    EXPECT_EQ(type.typeClass, 4u);
    EXPECT_EQ(type.elementSize, 8u);
    EXPECT_EQ(type.columns, 1u);
    EXPECT_EQ(type.rows, 1u);
    EXPECT_EQ(&type, &uniformBufferType());
}

TEST(AnnotationTable, KeepsValuesInOneBlockNumberedInFileOrder) {
    EffectImageWriter w;
    // The explicit length 3 keeps the terminating zero of "ab" in the stored value. The lists
    // start at indices 0, 3 and 3.
    w.annotationLists = {
        {{"i", 1, u32s({5})}, {"s", 5, std::string("ab", 3)}, {"u", 2, u32s({9})}},
        {},
        {{"none", 0, ""}, {"v", 6, u32s({1, 2, 3, 4})}, {{}, 3, u32s({0x3f800000})}},
    };
    const ReadImage loaded(w);
    AnnotationTable table;
    table.init(loaded.image, loaded.pool.data());

    // int + "ab" + uint: 4 + 3 + 4 bytes at 0, 4 and 7; then none (0 bytes), four floats, a float.
    EXPECT_EQ(table.getValues().size(), 11u + 16u + 4u);
    const uint8_t* values = table.getValues().data();
    EXPECT_EQ(table.getAnnotationDesc(0).value, values);
    EXPECT_EQ(table.getAnnotationDesc(1).value, values + 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(table.getAnnotationDesc(1).value), "ab");
    // Values are packed without padding, so this uint starts at an odd offset and its alignment
    // can't be assumed.
    EXPECT_EQ(table.getAnnotationDesc(2).value, values + 7);
    // A type-0 annotation takes no bytes: its value is where the next one's starts.
    EXPECT_EQ(table.getAnnotationDesc(3).value, table.getAnnotationDesc(4).value);
    EXPECT_EQ(table.getAnnotationDesc(5).name, nullptr);
    EXPECT_EQ(table.getAnnotationDesc(5).valueType, 3u);
    EXPECT_EQ(table.getTotalCount(), 6u);

    EXPECT_EQ(table.getAnnotationCount(0), 3);
    EXPECT_EQ(table.getAnnotationCount(1), 0);
    EXPECT_EQ(table.getAnnotationCount(3), 0); // one past the end
    // List 2 starts at 3, so its position 1 is annotation 4.
    EXPECT_EQ(table.getAnnotationIndex(2, 1), 4);
    // Adding 3 to list 0's start would land on "none" of list 2, so the position is checked
    // against the list's own count.
    EXPECT_EQ(table.getAnnotationIndex(0, 3), -1);
    EXPECT_EQ(table.getAnnotationIndex(3, 0), -1);
    EXPECT_EQ(table.getAnnotationDesc(4).index, 4);

    EXPECT_EQ(table.findAnnotation(0, "u"), 2);
    EXPECT_EQ(table.findAnnotation(2, "v"), 4);
    EXPECT_EQ(table.findAnnotation(2, "i"), -1); // in another list
    EXPECT_EQ(table.findAnnotation(2, ""), -1);  // an unnamed annotation matches no name
    // An unknown list gives -1 here, whereas a bad index to getAnnotationDesc is fatal.
    EXPECT_EQ(table.findAnnotation(9, "v"), -1);

    const AnnotationTable moved = std::move(table);
    EXPECT_EQ(moved.getAnnotationDesc(4).index, 4);
    EXPECT_EQ(moved.getAnnotationDesc(1).value, moved.getValues().data() + 4);
}

TEST(AnnotationTableDeathTest, DescriptionPastTheEndIsFatal) {
    EffectImageWriter w;
    w.annotationLists = {{{"i", 1, u32s({5})}}};
    const ReadImage loaded(w);
    AnnotationTable table;
    table.init(loaded.image, loaded.pool.data());
    // The block runs in a child process whose standard error is matched, so logging is redirected
    // inside it. With one annotation, index 1 is the first invalid one.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            table.getAnnotationDesc(1);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: index < annoList_.size()"));
}

} // namespace
