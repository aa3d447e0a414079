/*
 * Follows prototype records of materials, skeletons and visuals from memory to a packed image and
 * back. An image starts with a 16-byte root, holding a count at 0 and the distance to the records
 * at 8, then come all records and then their arrays. An array field stores its distance from the
 * start of the record that owns it, or 0 for no array. Unpack checks these distances and turns
 * them into pointers inside the same buffer, so unpacked records are valid while that buffer
 * lives. Failures are described by a Traceback that lists frames from the innermost outwards.
 */
#include "red/data/array_prototype.hpp"
#include "red/data/destroy_arrays.hpp"
#include "red/ppa.hpp"
#include "tavi/prototypes/material_prototype.hpp"
#include "tavi/prototypes/skeleton_prototype.hpp"
#include "tavi/prototypes/visual_prototype.hpp"
#include "testing/prototype_samples.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
using red::data::ArrayPrototype;
using red::ppa::load;
using red::ppa::store;
using red::ppa::Traceback;
using Tavi::LimitBoxPrototype;
using Tavi::MaterialPrototype;
using Tavi::SkeletonPrototype;
using Tavi::VisualPrototype;
using RenderSet = VisualPrototype::RenderSetPrototype;

template <typename T>
std::vector<uint8_t> packed(std::vector<T>& records) {
    return meshfold::testing::packPrototypes(records);
}

// Takes the image by value, because unpack writes into the buffer it is given. Expects the refusal
// and returns its text.
template <typename T>
std::string unpackError(std::vector<uint8_t> image) {
    Traceback tb;
    EXPECT_FALSE(red::ppa::unpack<ArrayPrototype<T>>(tb, image.data(), image.size()));
    return tb.text();
}

// The record at `index` of an unpacked image, copied out (records of an image lie unaligned).
template <typename T>
T recordOf(const std::vector<uint8_t>& image, uint32_t index) {
    // Offset 8 holds a real pointer only after unpack; before that it is a distance and must not
    // be followed. The arrays of the copy still point into the image.
    return load<T>(load<const uint8_t*>(image.data() + 8) + std::size_t{index} * sizeof(T));
}

template <typename T>
std::vector<T> elements(const T* first, std::size_t count) {
    std::vector<T> out(count);
    // An empty array comes back as a null pointer, which memcpy must not be given even for 0
    // bytes. The copy goes by bytes because arrays in an image may be unaligned.
    if (count != 0) {
        std::memcpy(out.data(), first, count * sizeof(T));
    }
    return out;
}

using FullMaterial = meshfold::testing::SampleMaterial;
using ThreeNodeVisual = meshfold::testing::SampleVisual;
using meshfold::testing::prototypeRoot;
using meshfold::testing::SampleSkeleton;

TEST(PrototypeRecords, DefaultsAreEmptyRecordsAndFullLimitBoxes) {
    const LimitBoxPrototype box;
    EXPECT_EQ(box.min, (Vector3{-360, -360, -360}));
    EXPECT_EQ(box.max, (Vector3{360, 360, 360}));
    const VisualPrototype visual;
    EXPECT_EQ(visual.boundingBox.max, Tavi::LIMIT_BOX_EXTENT);
    EXPECT_EQ(visual.renderSets, nullptr);
    const MaterialPrototype material;
    EXPECT_EQ(material.propertiesCount, 0);
    EXPECT_EQ(material.reserved0[4], 0);
    EXPECT_EQ(material.reserved1[3], 0);
}

TEST(PrototypeRecords, ImageSizesAndDistances) {
    std::vector<MaterialPrototype> none;
    std::vector<uint8_t> image = packed(none);
    // With no records the root is all there is: count 0 and distance 0.
    ASSERT_EQ(image.size(), 16u);
    EXPECT_EQ(load<uint32_t>(image.data()), 0u);
    EXPECT_EQ(load<uint64_t>(image.data() + 8), 0u);

    // A material with nothing in it: every array field is stored as 0.
    std::vector<MaterialPrototype> empty(1);
    image = packed(empty);
    ASSERT_EQ(image.size(), 136u);
    EXPECT_EQ(load<uint64_t>(image.data() + 8), 16u);
    // Eleven array fields of 8 bytes fill offsets 16 to 103 of the 120-byte material record, and
    // the record itself begins at 16 in the image.
    for (uint32_t field = 16; field < 104; field += 8) {
        EXPECT_EQ(load<uint64_t>(image.data() + 16 + field), 0u) << field;
    }

    // One float property: 16 + 120 + 4 + 2 + 4, the floats at 142 (not 4-aligned).
    std::vector<StringID> name{{1}};
    std::vector<Tavi::PropertyID> id{{3}};
    std::vector<float> value{2.5f};
    std::vector<MaterialPrototype> one(1);
    one[0].propertiesCount = 1;
    one[0].propertyNameIds = name.data();
    one[0].propertyIds = id.data();
    one[0].floatValuesCount = 1;
    one[0].floatValues = value.data();
    image = packed(one);
    ASSERT_EQ(image.size(), 146u);
    // Distances count from the record at 16: names at 16 + 120 = 136, ids at 16 + 124 = 140,
    // floats at 16 + 126 = 142. Arrays follow each other without padding.
    EXPECT_EQ(load<uint64_t>(image.data() + 16 + 16), 120u);
    EXPECT_EQ(load<uint64_t>(image.data() + 16 + 24), 124u);
    EXPECT_EQ(load<uint64_t>(image.data() + 16 + 56), 126u);
    EXPECT_EQ(load<uint64_t>(image.data() + 16 + 32), 0u);
    EXPECT_EQ(load<float>(image.data() + 142), 2.5f);

    // A visual with one render set of three nodes: 16 + 64 + 32 + 12.
    ThreeNodeVisual visual;
    std::vector<VisualPrototype> visuals{visual.record};
    image = packed(visuals);
    ASSERT_EQ(image.size(), 124u);
    EXPECT_EQ(load<uint64_t>(image.data() + 16 + 56), 64u);
    // The render set lies at 80 and its field counts from there, not from the visual: 80 + 32 =
    // 112, where the node names begin.
    EXPECT_EQ(load<uint64_t>(image.data() + 80 + 24), 32u);
    EXPECT_EQ(load<uint32_t>(image.data() + 112 + 8), 3u);
}

TEST(PrototypeRecords, ArraysFollowAllRecordsInVisitOrder) {
    // Two skeletons: the records first, then skeleton 0's arrays in visit order (name map,
    // names, matrices, parents, limit ids, limits), then skeleton 1's.
    SampleSkeleton withLimits(1, 1), withoutLimits(1, 0);
    std::vector<SkeletonPrototype> skeletons{withLimits.record, withoutLimits.record};
    const std::vector<uint8_t> image = packed(skeletons);
    const uint32_t first = 16 + 2 * 64;
    const uint32_t at[] = {first, first + 4, first + 6, first + 10, first + 74, first + 76, first + 78};
    // Record offsets of the fields in the order their arrays are written. The last three run
    // backwards, 56, 48, 40, so array order can't be read off the field order.
    const uint32_t fields[] = {8, 16, 24, 32, 56, 48, 40};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(load<uint64_t>(image.data() + 16 + fields[i]), at[i] - 16) << fields[i];
    }
    // The second record lies at 16 + 64 = 80. Its arrays begin after the 110 bytes of the first
    // skeleton's, at 144 + 110 = 254, so the stored distance is 174.
    EXPECT_EQ(load<uint64_t>(image.data() + 80 + 8), first + 78 + 32 - 80u);
    // The second skeleton's arrays take 78 bytes, 32 fewer, as it has no limits.
    EXPECT_EQ(image.size(), std::size_t{first + 110 + 78});
}

TEST(PrototypeRecords, PackAndUnpackKeepEveryValue) {
    FullMaterial material;
    // Reserved bytes travel with the record as they are.
    material.record.reserved0[4] = 0xAB;
    material.record.reserved1[0] = 0xCD;
    // The empty record comes first, so the full one is read at index 1 and depends on the record
    // size being applied.
    std::vector<MaterialPrototype> materials{MaterialPrototype{}, material.record};
    std::vector<uint8_t> image = packed(materials);
    Traceback tb;
    ASSERT_TRUE(red::ppa::unpack<ArrayPrototype<MaterialPrototype>>(tb, image.data(), image.size())) << tb.text();
    EXPECT_EQ(load<uint32_t>(image.data()), 2u);
    const MaterialPrototype back = recordOf<MaterialPrototype>(image, 1);
    // Everything but the array pointers is the same, reserved bytes included.
    EXPECT_EQ(0, std::memcmp(&back, &material.record, 16));
    // The 16 bytes from fxPathId are the record's tail behind the pointers. Together with the
    // first 16 bytes they cover all that should be equal.
    EXPECT_EQ(0, std::memcmp(&back.fxPathId, &material.record.fxPathId, 16));
    EXPECT_EQ(elements(back.propertyNameIds, 2), material.names);
    EXPECT_EQ(elements(back.propertyIds, 2), material.ids);
    EXPECT_EQ(elements(back.boolValues, 1), material.bools);
    EXPECT_EQ(elements(back.intValues, 1), material.ints);
    EXPECT_EQ(elements(back.uintValues, 1), material.uints);
    EXPECT_EQ(elements(back.floatValues, 2), material.floats);
    EXPECT_EQ(elements(back.textureValues, 1), material.textures);
    EXPECT_EQ(elements(back.vector2Values, 1), material.vector2s);
    EXPECT_EQ(elements(back.vector3Values, 1), material.vector3s);
    EXPECT_EQ(elements(back.vector4Values, 1), material.vector4s);
    EXPECT_EQ(elements(back.matrixValues, 1), material.matrices);
    const MaterialPrototype emptyBack = recordOf<MaterialPrototype>(image, 0);
    EXPECT_EQ(emptyBack.floatValues, nullptr);

    ThreeNodeVisual visual;
    std::vector<VisualPrototype> visuals{visual.record};
    // Replaces the buffer the unpacked material points into, so the material checks must be
    // finished by now.
    image = packed(visuals);
    ASSERT_TRUE(red::ppa::unpack<ArrayPrototype<VisualPrototype>>(tb, image.data(), image.size())) << tb.text();
    const VisualPrototype visualBack = recordOf<VisualPrototype>(image, 0);
    // The first 56 bytes end just before the renderSets pointer; for the render set below, 24
    // bytes end just before nodeNameIds.
    EXPECT_EQ(0, std::memcmp(&visualBack, &visual.record, 56));
    const RenderSet setBack = load<RenderSet>(visualBack.renderSets);
    EXPECT_EQ(0, std::memcmp(&setBack, &visual.sets[0], 24));
    EXPECT_EQ(elements(setBack.nodeNameIds, 3), visual.nodes);
}

TEST(PrototypeRecords, SkeletonWithoutRotationLimitsPacks) {
    SampleSkeleton skeleton(2, 0);
    std::vector<SkeletonPrototype> skeletons{skeleton.record};
    const std::vector<uint8_t> image = packed(skeletons);
    // Root, record, then six arrays for two nodes. The limit ids are still written, 2 bytes for
    // each node, though there are no limits for them to lead to.
    EXPECT_EQ(image.size(), 16u + 64 + 8 + 4 + 8 + 128 + 4 + 4);
    EXPECT_EQ(load<uint64_t>(image.data() + 16 + 40), 0u);
}

TEST(PrototypeRecords, SizeAndPackNameTheInconsistentArray) {
    std::vector<uint8_t> bools{1};
    std::vector<MaterialPrototype> materials(3);
    // The fault is put in the last of three records, so the expected items[2] shows that the index
    // is tracked.
    materials[2].boolValues = bools.data(); // with boolValuesCount 0
    const ArrayPrototype<MaterialPrototype> root = prototypeRoot(materials);
    const std::string expected = "Negative or zero count on non-zero array\n"
                                 "\t-> unsigned char::boolValues\n"
                                 "\t-> Tavi::MaterialPrototype::items[2]\n";
    Traceback tb;
    EXPECT_EQ(red::ppa::size(tb, root), red::ppa::kInvalidSize);
    EXPECT_EQ(tb.text(), expected);

    // Room for the root and all three records, 16 + 360 bytes, so pack fails on the inconsistent
    // array and not for lack of space.
    std::vector<uint8_t> buffer(16 + 3 * 120);
    Traceback packTb;
    EXPECT_EQ(red::ppa::pack(packTb, buffer.data(), buffer.size(), root), nullptr);
    EXPECT_EQ(packTb.text(), expected);

    // A render set's array: the set and the visual around it add their frames.
    ThreeNodeVisual visual;
    visual.sets[0].nodesCount = 0;
    std::vector<VisualPrototype> visuals{visual.record};
    Traceback visualTb;
    red::ppa::size(visualTb, prototypeRoot(visuals));
    EXPECT_EQ(visualTb.text(), "Negative or zero count on non-zero array\n"
                               "\t-> StringID::nodeNameIds\n"
                               "\t-> Tavi::VisualPrototype::RenderSetPrototype::renderSets[0]\n"
                               "\t-> Tavi::VisualPrototype::items[0]\n");

    // A buffer smaller than the records' arrays.
    FullMaterial full;
    std::vector<MaterialPrototype> one{full.record};
    // After the root and the record, the two name ids take 8 bytes and 2 are left. The two
    // property ids need 4, so they are the array named in the error.
    std::vector<uint8_t> small(16 + 120 + 8 + 2);
    Traceback spaceTb;
    EXPECT_EQ(red::ppa::pack(spaceTb, small.data(), small.size(), prototypeRoot(one)), nullptr);
    EXPECT_EQ(spaceTb.text(),
              "Out of space\n\t-> Tavi::PropertyID::propertyIds\n\t-> Tavi::MaterialPrototype::items[0]\n");
}

TEST(PrototypeRecords, UnpackRefusesImagesThatDoNotHoldTogether) {
    ThreeNodeVisual visual;
    std::vector<VisualPrototype> visuals{visual.record};
    const std::vector<uint8_t> good = packed(visuals);
    // Places in the image to overwrite: the visual lies at 16 and its render set at 80, so these
    // are 72, 104 and 93. The node count is a single byte.
    const uint32_t renderSets = 16 + 56, nodeNames = 80 + 24, nodesCount = 80 + 13;
    const std::string visualFrame = "\t-> Tavi::VisualPrototype::items[0]\n";
    const std::string setFrame = "\t-> Tavi::VisualPrototype::RenderSetPrototype::renderSets[0]\n";

    // A case cuts the good image to size bytes, then writes value over width bytes at offset at;
    // width 0 leaves it at the cut. For example, a distance of -8 in the render set at 80 leads to
    // 72, in front of its own record, and a distance of 8 leads to 88, inside it.
    struct Case {
        const char* what;
        std::size_t size;
        uint32_t at;
        uint64_t value;
        int width;
        std::string expected;
    } cases[] = {
        {"root cut short", 12, 0, 0, 0, "Image is smaller than its root record\n"},
        {"records past the end", 70, 0, 0, 0, "Pointer is referencing outside of bounds\n"},
        {"array starts past the end", 124, renderSets, 200, 8,
         "Pointer is referencing outside of bounds\n" + visualFrame},
        {"array runs past the end", 123, 0, 0, 0,
         "Pointer is referencing outside of bounds\n" + setFrame + visualFrame},
        {"count without array", 124, nodeNames, 0, 8, "Non-zero count for a null array\n" + setFrame + visualFrame},
        {"array without count", 124, nodesCount, 0, 1, "Zero count for a non-null array\n" + setFrame + visualFrame},
        {"count past the image", 124, nodesCount, 200, 1,
         "Pointer is referencing outside of bounds\n" + setFrame + visualFrame},
        {"array before the record", 124, nodeNames, uint64_t(-8), 8,
         "Pointer is referencing outside of bounds\n" + setFrame + visualFrame},
        {"array over the records", 124, nodeNames, 8, 8,
         "Array overlaps another part of the image\n" + setFrame + visualFrame},
        {"root count too large", 124, 0, 2, 4, "Pointer is referencing outside of bounds\n"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(good.begin(), good.begin() + c.size);
        if (c.width == 8) {
            store<uint64_t>(image.data() + c.at, c.value);
        } else if (c.width == 4) {
            store<uint32_t>(image.data() + c.at, uint32_t(c.value));
        } else if (c.width == 1) {
            image[c.at] = uint8_t(c.value);
        }
        // Comparing the full text also checks how deep unpack got: faults in the root have no
        // frames, those in the node names have two.
        EXPECT_EQ(unpackError<VisualPrototype>(image), c.expected) << c.what;
    }

    // A negative count, which no pack writes.
    std::vector<SkeletonPrototype> skeletons(1);
    std::vector<uint8_t> skeleton = packed(skeletons);
    // The record begins at 16 with a signed 32-bit count. The record has no arrays, so the count
    // alone is refused, and the text names the record without an array frame.
    store<int32_t>(skeleton.data() + 16, -1);
    EXPECT_EQ(unpackError<SkeletonPrototype>(skeleton),
              "Negative or zero count on non-zero array\n\t-> Tavi::SkeletonPrototype::items[0]\n");
}

TEST(PrototypeRecords, ReleaseFreesEveryArrayOfADynamicRecord) {
    VisualPrototype visual;
    visual.renderSetsCount = 2;
    visual.renderSets = new RenderSet[2];
    visual.renderSets[1].nodesCount = 2;
    // The first set stays empty, so the release has to handle a set without nodes and still go on
    // to the second. Node names must be freed before the array of sets that holds their pointers.
    visual.renderSets[1].nodeNameIds = new StringID[2];
    Traceback tb;
    ASSERT_TRUE(red::data::destroyArrays(tb, visual)) << tb.text();
    EXPECT_EQ(visual.renderSets, nullptr);
    EXPECT_EQ(visual.renderSetsCount, 2u); // counts are the writer's to reset

    MaterialPrototype material;
    material.boolValuesCount = 1;
    material.boolValues = new uint8_t[1];
    // The fault sits between two consistent arrays, to show that the release carries on past it
    // and reports failure at the end.
    material.intValuesCount = 2; // without its array
    material.matrixValuesCount = 1;
    material.matrixValues = new Matrix[1];
    Traceback materialTb;
    EXPECT_FALSE(red::data::destroyArrays(materialTb, material));
    EXPECT_EQ(materialTb.text(), "Non-zero count with null array\n\t-> int::intValues\n");
    // Every consistent array is freed, before the fault and after it.
    EXPECT_EQ(material.boolValues, nullptr);
    EXPECT_EQ(material.matrixValues, nullptr);

    VisualPrototype broken;
    broken.renderSetsCount = 1;
    broken.renderSets = new RenderSet[1];
    broken.renderSets[0].nodeNameIds = new StringID[1]; // with nodesCount 0
    Traceback brokenTb;
    EXPECT_FALSE(red::data::destroyArrays(brokenTb, broken));
    EXPECT_EQ(brokenTb.text(), "Zero count with non-null array\n\t-> StringID::nodeNameIds\n"
                               "\t-> Tavi::VisualPrototype::RenderSetPrototype::renderSets[0]\n");
    // The release leaves the inconsistent inner array and the array of sets around it allocated,
    // so the test frees them itself, the inner one first because its pointer lives in the outer
    // one.
    delete[] broken.renderSets[0].nodeNameIds;
    delete[] broken.renderSets;
}
} // namespace
