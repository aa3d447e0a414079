// Typed reads and writes by path, single values and lists, over a kind that stores every type
// and over binary sections, which store none but their block.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "resmgr/bin_section.hpp"
#include "resmgr/datasection.hpp"
#include "test_sections.hpp"
#include "tree_section.hpp"

namespace {

using resmgr_test::blockBytes;
using resmgr_test::makeBlock;
using resmgr_test::TreeSection;

DataSectionPtr newTypedPathsRoot() { return BinSection::creator()->create(DataSectionPtr(), "root"); }

const Matrix kMatrix({1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16});

// One row of the single-value table: the reader gives the default for a missing path and creates
// nothing; the writer creates the path and the reader gives the value back; on a binary section
// the writer still creates the path but stores nothing.
template <typename T, typename Write, typename Read>
void expectSingleValue(const char* name, Write write, Read read, const T& value, const T& fallback) {
    SCOPED_TRACE(name);
    DataSectionPtr root = TreeSection::make("root");
    EXPECT_EQ(((*root).*read)(std::string("missing/v"), fallback), fallback);
    EXPECT_EQ(root->countChildren(), 0u);

    EXPECT_TRUE(((*root).*write)("a/b/v", value));
    EXPECT_TRUE(root->openSection("a/b/v"));
    EXPECT_EQ(((*root).*read)(std::string("a/b/v"), fallback), value);

    DataSectionPtr bin = newTypedPathsRoot();
    EXPECT_FALSE(((*bin).*write)("a/b/v", value));
    EXPECT_TRUE(bin->openSection("a/b/v"));
    EXPECT_EQ(((*bin).*read)(std::string("a/b/v"), fallback), fallback);
}

TEST(TypedPaths, SingleValuesPerType) {
    using D = DataSection;
    expectSingleValue<bool>("Bool", &D::writeBool, &D::readBool, true, false);
    expectSingleValue<int>("Int", &D::writeInt, &D::readInt, -7, 1024);
    expectSingleValue<unsigned int>("UInt", &D::writeUInt, &D::readUInt, 4000000000u, 1u);
    expectSingleValue<int32_t>("Long", &D::writeLong, &D::readLong, INT32_MIN, 5);
    expectSingleValue<int64_t>("Int64", &D::writeInt64, &D::readInt64, INT64_MIN, 2);
    expectSingleValue<uint64_t>("UInt64", &D::writeUInt64, &D::readUInt64, UINT64_MAX, 3);
    expectSingleValue<float>("Float", &D::writeFloat, &D::readFloat, 1.5f, -2.0f);
    expectSingleValue<double>("Double", &D::writeDouble, &D::readDouble, 1e300, 0.25);
    expectSingleValue<std::string>("String", &D::writeString, &D::readString, "text", "fallback");
    expectSingleValue<std::u16string>("WideString", &D::writeWideString, &D::readWideString, u"\u20AC", u"d");
    expectSingleValue<Vector2>("Vector2", &D::writeVector2, &D::readVector2, {1, 2}, {-1, -1});
    expectSingleValue<Vector3>("Vector3", &D::writeVector3, &D::readVector3, {1, 2, 3}, {-1, -1, -1});
    expectSingleValue<Vector4>("Vector4", &D::writeVector4, &D::readVector4, {1, 2, 3, 4}, {0, 0, 0, 1});
    expectSingleValue<Matrix>("Matrix34", &D::writeMatrix34, &D::readMatrix34, kMatrix, Matrix::identity());
    expectSingleValue<Matrix>("Matrix44", &D::writeMatrix44, &D::readMatrix44, kMatrix, Matrix::identity());
    expectSingleValue<std::string>("Blob", &D::writeBlob, &D::readBlob, std::string("\0\1\2", 3), "none");
}

TEST(TypedPaths, Matrix44RowReadsOneRow) {
    DataSectionPtr root = TreeSection::make("root");
    const Vector4 fallback(9, 9, 9, 9);
    EXPECT_EQ(root->readMatrix44Row("m", 2, fallback), fallback);
    root->writeMatrix44("m", kMatrix);
    EXPECT_EQ(root->readMatrix44Row("m", 2, fallback), Vector4(9, 10, 11, 12));
    EXPECT_EQ(newTypedPathsRoot()->readMatrix44Row("", 1, fallback), fallback);
}

// writeBinary lets the parent make the last element through the binary-section creator; the
// sections on the way are the parent kind's own.
TEST(TypedPaths, BinaryValuesAndTheBinaryCreator) {
    DataSectionPtr root = TreeSection::make("root");
    EXPECT_FALSE(root->readBinary("a/bin"));

    BinaryBlockPtr block = makeBlock("bytes");
    EXPECT_TRUE(root->writeBinary("a/bin", block));
    EXPECT_EQ(dynamic_cast<BinSection*>(root->openSection("a").get()), nullptr);
    EXPECT_NE(dynamic_cast<BinSection*>(root->openSection("a/bin").get()), nullptr);
    EXPECT_EQ(root->readBinary("a/bin").get(), block.get());

    DataSectionPtr bin = newTypedPathsRoot();
    EXPECT_TRUE(bin->writeBinary("x/y", makeBlock("v")));
    EXPECT_EQ(blockBytes(bin->readBinary("x/y")), "v");
}

// One row of the list table. Readers append the children that carry the last element as their
// tag, in child order, after the vector's content; writers append after existing children.
template <typename T, typename ReadList, typename WriteList>
void expectList(const char* name, ReadList read, WriteList write, const T& v0, const T& v1, const T& v2) {
    SCOPED_TRACE(name);
    DataSectionPtr root = TreeSection::make("root");
    write(*root, "list/item", std::vector<T>{v0});
    root->openSection("list")->newSection("other");
    write(*root, "list/item", std::vector<T>{v1, v2});
    EXPECT_EQ(root->openSection("list")->countChildren(), 4u);

    std::vector<T> values{v2};
    read(*root, "list/item", values);
    EXPECT_EQ(values, (std::vector<T>{v2, v0, v1, v2}));

    write(*root, "item", std::vector<T>{v1}); // no '/': the section's own children
    values.clear();
    read(*root, "item", values);
    EXPECT_EQ(values, std::vector<T>{v1});

    read(*root, "nowhere/item", values); // no parent: unchanged
    EXPECT_EQ(values, std::vector<T>{v1});

    write(*root, "empty/item", std::vector<T>{}); // the parent is made, no child
    ASSERT_TRUE(root->openSection("empty"));
    EXPECT_EQ(root->openSection("empty")->countChildren(), 0u);

    // Binary children read as the element's zero value.
    DataSectionPtr bin = newTypedPathsRoot();
    write(*bin, "list/item", std::vector<T>{v1, v2});
    values.clear();
    read(*bin, "list/item", values);
    EXPECT_EQ(values, (std::vector<T>{T{}, T{}}));
}

#define LIST_ACCESS(Name)                                                                                              \
    [](DataSection& s, std::string_view p, auto& v) { s.read##Name##s(p, v); },                                        \
        [](DataSection& s, std::string_view p, const auto& v) { s.write##Name##s(p, v); }

TEST(TypedPaths, ListsPerType) {
    expectList<bool>("Bools", LIST_ACCESS(Bool), true, false, true);
    expectList<int>("Ints", LIST_ACCESS(Int), 1, 2, 3);
    expectList<int32_t>("Longs", LIST_ACCESS(Long), INT32_MAX, -1, 7);
    expectList<float>("Floats", LIST_ACCESS(Float), 0.5f, -1.5f, 2.0f);
    expectList<double>("Doubles", LIST_ACCESS(Double), 0.5, -1.5, 1e-300);
    expectList<Vector2>("Vector2s", LIST_ACCESS(Vector2), {1, 2}, {3, 4}, {5, 6});
    expectList<Vector3>("Vector3s", LIST_ACCESS(Vector3), {1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    expectList<Vector4>("Vector4s", LIST_ACCESS(Vector4), {1, 2, 3, 4}, {0, 0, 0, 1}, {5, 6, 7, 8});
    // The zero matrix, not the identity, is what a binary child reads as.
    expectList<Matrix>("Matrix34s", LIST_ACCESS(Matrix34), kMatrix, Matrix::identity(), kMatrix);
    expectList<std::string>(
        "Strings", [](DataSection& s, std::string_view p, auto& v) { s.readStrings(p, v, 0); },
        [](DataSection& s, std::string_view p, const auto& v) { s.writeStrings(p, v); }, "a", "", "c");
    expectList<std::u16string>(
        "WideStrings", [](DataSection& s, std::string_view p, auto& v) { s.readWideStrings(p, v, 0); },
        [](DataSection& s, std::string_view p, const auto& v) { s.writeWideStrings(p, v); }, u"a", u"\u00E9", u"c");
}

#undef LIST_ACCESS

TEST(TypedPaths, ListReadersMatchTheChildsOwnName) {
    // Children are matched by their own name; every child is opened on the way.
    DataSectionPtr root = TreeSection::make("root");
    root->writeInts("list/item", {4, 5});
    root->openSection("list")->newSection("Item")->setInt(6); // byte for byte
    std::vector<int> values;
    root->readInts("list/item", values);
    EXPECT_EQ(values, (std::vector<int>{4, 5}));
}

} // namespace
