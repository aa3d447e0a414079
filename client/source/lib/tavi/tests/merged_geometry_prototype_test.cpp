/*
 * Packs a tree of geometry records into one contiguous byte image, checks the bytes, then unpacks
 * that image in place and reads the records back. The size is measured first, so the buffer is
 * exact and packing must end on its last byte. Inside the image a pointer is a 64-bit offset
 * counted from the start of the structure that directly holds it, with 0 for null; unpacking turns
 * it into a usable address. When a step fails, the traceback gives the reason and then the path
 * from the innermost field outwards.
 */
#include "tavi/merged_geometry_prototype.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Tavi;
using red::ppa::load;
using red::ppa::store;
using red::ppa::Traceback;

// The size counts the terminating zero, so "ab" gives 3. The characters are not copied: the buffer
// must outlive the record.
red::types::String text(char* s) {
    red::types::String result;
    result.size = std::uint32_t(std::strlen(s) + 1);
    result.text = s;
    return result;
}

// Returns an empty vector if the tree cannot be measured, and only then fills in error.
std::vector<std::uint8_t> packTree(const MergedGeometryPrototype& root, std::string* error = nullptr) {
    Traceback tb;
    const std::uint64_t size = red::ppa::size(tb, root);
    if (size == red::ppa::kInvalidSize) {
        if (error != nullptr) {
            *error = tb.text();
        }
        return {};
    }
    std::vector<std::uint8_t> image(size);
    // pack returns the end of what it wrote. Anything but the end of the buffer means that size
    // and pack disagree about the layout.
    EXPECT_EQ(red::ppa::pack(tb, image.data(), image.size(), root), image.data() + image.size()) << tb.text();
    return image;
}

// A model with every kind of record: two vertex buffers, one index buffer, mappings, one
// collision model and one armor model.
struct FullModel {
    char name0[16] = "set3/xyznuvtpc";
    char name1[4] = "ab";
    char hull[8] = "hull";
    char armorName[16] = "ship.armor";
    std::uint8_t vertices0[40] = {};
    std::uint8_t vertices1[12] = {};
    std::uint8_t indices[12] = {};
    std::uint8_t cm[5] = {1, 2, 3, 4, 5};
    std::uint8_t armor[3] = {9, 8, 7};
    MappingPrototype vertexMappings[2];
    MappingPrototype indexMappings[1];
    MergedVerticesPrototype mergedVertices[2];
    MergedIndicesPrototype mergedIndices[1];
    CollisionModelDataPrototype collision[1];
    ArmorDataPrototype armorRecord[1];
    MergedGeometryPrototype root;

    // The records point into this same object, so a copied FullModel would still refer to the
    // arrays of the original.
    FullModel() {
        // Gives the first buffer distinct bytes.
        for (std::size_t i = 0; i < sizeof(vertices0); ++i) {
            vertices0[i] = std::uint8_t(i);
        }
        vertexMappings[0] = MappingPrototype{StringID{0x11111111u}, 0, 0x3555, 0, 100};
        vertexMappings[1] = MappingPrototype{StringID{0x22222222u}, 1, 0, 100, 50};
        indexMappings[0] = MappingPrototype{StringID{0x33333333u}, 0, 0x3C00, 0, 6};
        // The byte counts have to match the arrays, since they decide how much is packed. The name
        // takes 14 characters plus the zero, 15 bytes, not the 16 of its array.
        mergedVertices[0] = MergedVerticesPrototype{vertices0, text(name0), 40, 20, 0};
        mergedVertices[1] = MergedVerticesPrototype{vertices1, text(name1), 12, 12, 0};
        mergedIndices[0] = MergedIndicesPrototype{indices, 12, 0, 2};
        collision[0] = CollisionModelDataPrototype{5, 0, text(hull), cm};
        armorRecord[0] = ArmorDataPrototype{3, 0, text(armorName), armor};
        // The six counts come first and must agree with the arrays passed after them.
        root = MergedGeometryPrototype{
            2, 1, 2, 1, 1, 1, vertexMappings, indexMappings, mergedVertices, mergedIndices, collision, armorRecord};
    }
};

TEST(GeometryFile, EmptyModelIsTheBareRoot) {
    const MergedGeometryPrototype root;
    auto image = packTree(root);
    // Six 32-bit counts and six 64-bit pointers: 24 + 48 = 72 bytes, all zero because null
    // pointers are stored as 0.
    ASSERT_EQ(image, std::vector<std::uint8_t>(72, 0));
    Traceback tb;
    EXPECT_TRUE(red::ppa::unpack<MergedGeometryPrototype>(tb, image.data(), image.size()));
}

TEST(GeometryFile, WorkedLayoutOfOneVertexBuffer) {
    std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char name[] = "ab";
    MergedVerticesPrototype record{data, text(name), 8, 4, 0};
    MergedGeometryPrototype root;
    root.mergedVerticesCount = 1;
    root.mergedVertices = &record;

    const auto image = packTree(root);
    // Root 72, record 32, data 8, name 3, with no padding after the name.
    ASSERT_EQ(image.size(), 115u);
    EXPECT_EQ(load<std::uint32_t>(&image[0]), 1u);
    // Walks the six root pointers. Only mergedVertices at 40 is set, and its record starts right
    // behind the root at 72.
    for (std::size_t field = 24; field < 72; field += 8) {
        EXPECT_EQ(load<std::int64_t>(&image[field]), field == 40 ? 72 : 0) << field;
    }
    // Counted from the record, so the data lies at 72 + 32 = 104. The name's offset of 32 counts
    // from 80 instead and leads to 112.
    EXPECT_EQ(load<std::int64_t>(&image[72]), 32);   // verticesData
    EXPECT_EQ(load<std::uint32_t>(&image[80]), 3u);  // formatName size
    EXPECT_EQ(load<std::int64_t>(&image[88]), 32);   // its text, from the text record at 80
    EXPECT_EQ(load<std::uint32_t>(&image[96]), 8u);  // sizeInBytes
    EXPECT_EQ(load<std::uint16_t>(&image[100]), 4u); // strideInBytes
    EXPECT_EQ(0, std::memcmp(&image[104], data, 8));
    EXPECT_EQ(0, std::memcmp(&image[112], "ab", 3));
}

TEST(GeometryFile, ImageLayoutOfAFullModel) {
    FullModel model;
    auto image = packTree(model.root);
    // root 72, mappings 3 x 16, vertex records 2 x 32 with 40 + 15 and 12 + 3 bytes, index
    // record 16 with 12, collision 32 with 5 + 5, armor 32 with 3 + 11.
    ASSERT_EQ(image.size(), 72u + 48 + 64 + 55 + 15 + 16 + 12 + 32 + 10 + 32 + 14);

    EXPECT_EQ(load<std::int64_t>(&image[24]), 72);      // verticesMapping right behind the root
    EXPECT_EQ(load<std::int64_t>(&image[32]), 72 + 32); // indicesMapping follows; offsets count from the root
    const std::size_t vertexRecords = 72 + 48;
    EXPECT_EQ(load<std::int64_t>(&image[40]), std::int64_t(vertexRecords));
    EXPECT_EQ(load<std::int64_t>(&image[vertexRecords]), 32 * 2);
    // The text pointer belongs to the string 8 bytes into the record, hence the - 8. From 120 + 8
    // = 128, an offset of 96 leads to 224, just behind two records and 40 data bytes.
    EXPECT_EQ(load<std::int64_t>(&image[vertexRecords + 16]), 32 * 2 - 8 + 40);
    // The second record's data follows the first record's data and name.
    EXPECT_EQ(load<std::int64_t>(&image[vertexRecords + 32]), 32 + 40 + 15);

    // A collision record's bytes come before its name text.
    const std::size_t collisionRecord = load<std::int64_t>(&image[56]);
    EXPECT_EQ(load<std::int64_t>(&image[collisionRecord + 24]), 32);
    EXPECT_EQ(0, std::memcmp(&image[collisionRecord + 32], model.cm, 5));
    EXPECT_EQ(load<std::int64_t>(&image[collisionRecord + 16]), 32 - 8 + 5);
    EXPECT_EQ(0, std::memcmp(&image[collisionRecord + 37], "hull", 5));

    Traceback tb;
    // Rewrites the image itself, so everything read below points into it and needs it alive.
    ASSERT_TRUE(red::ppa::unpack<MergedGeometryPrototype>(tb, image.data(), image.size())) << tb.text();
    // Records are read through load, not by dereferencing, because the image has no alignment
    // padding: the armor record starts at 324, which is not a multiple of 8.
    const auto root = load<MergedGeometryPrototype>(image.data());
    const auto second = load<MergedVerticesPrototype>(&root.mergedVertices[1]);
    EXPECT_EQ(0, std::memcmp(second.formatName.text, "ab", 3));
    const auto mapping = load<MappingPrototype>(&root.verticesMapping[1]);
    EXPECT_EQ(mapping.mappingId.value, 0x22222222u);
    EXPECT_EQ(mapping.itemsOffset, 100u);
    EXPECT_EQ(mapping.itemsCount, 50u);
    const auto armor = load<ArmorDataPrototype>(root.armorModels);
    EXPECT_EQ(0, std::memcmp(armor.armorData, model.armor, 3));
    EXPECT_STREQ(armor.armorModelName.text, "ship.armor");
}

TEST(GeometryFile, PackFailuresNameTheirRecords) {
    {
        FullModel model;
        Traceback tb;
        const std::uint64_t size = red::ppa::size(tb, model.root);
        // One byte short. The armor name is packed last, so that is the field the message names.
        std::vector<std::uint8_t> image(size - 1);
        char text[red::ppa::kTracebackTextSize];
        EXPECT_EQ(red::ppa::pack(image.data(), image.size(), &model.root, Ppa::kMergedGeometryType, text, sizeof(text)),
                  nullptr);
        EXPECT_STREQ(text, "Out of space\n\t-> char::text\n\t-> red::types::String::armorModelName\n"
                           "\t-> Tavi::ArmorDataPrototype::armorModels[0]\n");
    }
    {
        FullModel model;
        // A count of 0 beside a non-null array is refused already while measuring, before a buffer
        // exists.
        model.mergedVertices[1].sizeInBytes = 0;
        std::string error;
        EXPECT_TRUE(packTree(model.root, &error).empty());
        EXPECT_EQ(error, "Negative or zero count on non-zero array\n\t-> unsigned char::verticesData\n"
                         "\t-> Tavi::MergedVerticesPrototype::mergedVertices[1]\n");
    }
}

TEST(GeometryFile, ReaderRefusesBrokenFiles) {
    // The temporary model may die here, because the image holds copies of its bytes.
    const auto good = packTree(FullModel().root);
    const std::size_t vertexRecords = 72 + 48;
    struct Case {
        const char* what;
        std::size_t at;
        std::int64_t value;
        const char* expected;
    };
    // The first case clears the second record's text pointer, 8 bytes into the string at record
    // offset 8, while its size stays 3. The second stores 370 - 40 + 1 = 331, which counts from
    // the root and so still starts inside the image, but two 32-byte records from there would end
    // at 395.
    const Case cases[] = {
        {"text offset 0 with a size", vertexRecords + 32 + 16, 0,
         "Non-zero count for a null array\n\t-> red::types::String::formatName\n"
         "\t-> Tavi::MergedVerticesPrototype::mergedVertices[1]\n"},
        {"mergedVertices beyond the end", 40, std::int64_t(good.size()) - 40 + 1,
         "Pointer is referencing outside of bounds\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, since unpack works in place.
        auto image = good;
        store(&image[c.at], c.value);
        Traceback tb;
        EXPECT_FALSE(red::ppa::unpack<MergedGeometryPrototype>(tb, image.data(), image.size()));
        EXPECT_EQ(tb.text(), c.expected);
    }
    Traceback tb;
    EXPECT_FALSE(red::ppa::unpack<MergedGeometryPrototype>(tb, nullptr, 0)); // an empty file
}

} // namespace
