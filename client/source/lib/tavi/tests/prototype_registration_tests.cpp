// Nothing in this executable refers to the registrations: that they are in the table shows that
// the renderer's registrations are linked into every program and ran before main.
#include "red/introspection/introspection_utils.hpp"
#include "resmgr/prototype_type_operations.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "tavi/prototypes/material_prototype.hpp"
#include "tavi/prototypes/skeleton_prototype.hpp"
#include "tavi/prototypes/visual_prototype.hpp"
#include "testing/fatal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
using red::introspection::_details::ChecksumCalculator;
using resmgr::PrototypeDatabase;

// Returns the text that the checksum is computed over, so a mismatch can be seen field by field
// and not just as a different number. The result is a string of its own because the calculator
// that builds the text is local.
template <typename T>
std::string signatureOf(const char* name) {
    ChecksumCalculator calculator;
    red::introspection::_details::appendSignature(calculator, red::ppa::TypeOf<T>::info, name);
    return std::string(calculator.signature());
}

TEST(PrototypeRegistration, TheRenderersTypesAreRegisteredBeforeMain) {
    // Stops the test unless exactly three types are present, since the loop below reads entries 0
    // to 2.
    ASSERT_EQ(resmgr::registeredPrototypeTypesCount(), 3u);
    // The rows stand in table order, which is also the index order the loop checks. Renaming,
    // retyping, adding or reordering a visited field changes that type's checksum here and its
    // signature in the next test.
    const struct {
        const char* name;
        uint32_t size, magic, checksum;
        // Signed, because a type that has not been registered has a negative index; the
        // registrator asserts on that.
        int32_t index;
    } expected[] = {
        {"MaterialPrototype", 120, 0x5069C471, 0xF3C13CCF, PrototypeDatabase::getTypeIndex<Tavi::MaterialPrototype>()},
        {"SkeletonPrototype", 64, 0xD9BB9F4A, 0x03FA1261, PrototypeDatabase::getTypeIndex<Tavi::SkeletonPrototype>()},
        {"VisualPrototype", 64, 0x480DC57B, 0x0C5A9051, PrototypeDatabase::getTypeIndex<Tavi::VisualPrototype>()},
    };
    for (uint32_t i = 0; i < 3; ++i) {
        const PrototypeDatabase::TypeInfo& info = resmgr::registeredPrototypeType(i);
        EXPECT_STREQ(info.name, expected[i].name);
        EXPECT_STREQ(PrototypeDatabase::getTypeName(i), expected[i].name);
        EXPECT_EQ(info.size, expected[i].size) << i;
        EXPECT_EQ(info.magic, expected[i].magic) << i;
        EXPECT_EQ(info.checksum, expected[i].checksum) << i;
        EXPECT_EQ(expected[i].index, int32_t(i));
        EXPECT_NE(info.createStaticArray, nullptr);
        EXPECT_NE(info.destroyDynamicArray, nullptr);
    }
    // The entry after the last registered one can still be read, and its null name marks it as
    // free. Registration relies on the same mark to detect a taken index.
    EXPECT_EQ(resmgr::registeredPrototypeType(3).name, nullptr);
}

TEST(PrototypeRegistration, SignaturesFollowTheVisitOrder) {
    const std::string material = signatureOf<Tavi::MaterialPrototype>("MaterialPrototype");
    // The total length also covers the stretches between the pieces compared below. The first
    // piece is 17 characters of type name plus two fields of 18, which gives 53.
    EXPECT_EQ(material.size(), 623u);
    EXPECT_EQ(material.substr(0, 53), "MaterialPrototypeFu2propertiesCountFu1boolValuesCount");
    EXPECT_NE(material.find("Apt4propertyNameIdsCu2propertiesCountApt2propertyIdsCu2propertiesCount"),
              std::string::npos);
    EXPECT_NE(material.find("Apt64matrixValuesCu1matrixValuesCountFt8fxPathIdFi4sortOrder"), std::string::npos);

    const std::string skeleton = signatureOf<Tavi::SkeletonPrototype>("SkeletonPrototype");
    // A plain field is F, type and size, then name: Fi4nodesCount is a signed 4-byte count. An
    // array starts with A and ends with C, the count's type and the count field's name. A nested
    // record's fields are written out before the name of the field that holds it, as min and max
    // are before rotationLimits.
    EXPECT_EQ(skeleton, "SkeletonPrototypeFi4nodesCountApt4nameMapNameIdsCi4nodesCountApi2nameMapNodeIdsCi4nodesCount"
                        "Apt4nameIdsCi4nodesCountApt64matricesCi4nodesCountApi2parentIdsCi4nodesCount"
                        "Api2rotationLimitsIdsCi4nodesCountAptFt12minFt12maxrotationLimitsCi2rotationLimitsCount");
    EXPECT_EQ(skeleton.size(), 255u);

    const std::string visual = signatureOf<Tavi::VisualPrototype>("VisualPrototype");
    EXPECT_EQ(visual, "VisualPrototypeFtFt12minFt12maxboundingBoxFu4renderSetsCountAptFt4verticesIdFt4indicesId"
                      "Fu1skinnedFu1nodesCountFt4materialNameIdFt8materialRqmIdApt4nodeNameIdsCu1nodesCount"
                      "renderSetsCu4renderSetsCount");
    EXPECT_EQ(visual.size(), 200u);
}

// A small record whose description a test can change one field at a time.
struct Probe {
    uint16_t count = 0;
    // Fills bytes 2 to 7, so that values lies at offset 8 and the record takes 16 bytes with
    // 8-byte pointers.
    uint8_t reserved[6] = {};
    float* values = nullptr;
};

TEST(PrototypeRegistration, ChecksumFollowsVisitedFieldsOnly) {
    using namespace red::ppa;
    const Field base[] = {RED_PPA_PLAIN(Probe, count), RED_PPA_ARRAY(Probe, values, count)};
    const Field renamed[] = {RED_PPA_PLAIN(Probe, count),
                             {"samples", FieldKind::Array, 8, 0, &TypeOf<float>::info, CountType::U16, "count"}};
    // float and int32_t are both 4 bytes, so only the kind of type can tell this description from
    // the base.
    const Field retyped[] = {RED_PPA_PLAIN(Probe, count),
                             {"values", FieldKind::Array, 8, 0, &TypeOf<int32_t>::info, CountType::U16, "count"}};
    const Field reordered[] = {RED_PPA_ARRAY(Probe, values, count), RED_PPA_PLAIN(Probe, count)};
    // Other offsets and a reserved field listed as a plain byte: only the latter enters.
    const Field moved[] = {{"count", FieldKind::Plain, 2, 0, &TypeOf<uint16_t>::info},
                           {"values", FieldKind::Array, 16, 2, &TypeOf<float>::info, CountType::U16, "count"}};
    const Field withReserved[] = {RED_PPA_PLAIN(Probe, count),
                                  {"reserved", FieldKind::Plain, 2, 0, &TypeOf<uint8_t>::info},
                                  RED_PPA_ARRAY(Probe, values, count)};
    const uint32_t checksum = red::introspection::calculateChecksum(TypeInfo{"Probe", 16, base}, "Probe");
    // With values moved to offset 16 the record grows to 24 bytes, yet the checksum stays: neither
    // offsets nor the record size enter it. The size is held separately in the registered type
    // info.
    EXPECT_EQ(red::introspection::calculateChecksum(TypeInfo{"Probe", 24, moved}, "Probe"), checksum);
    // Spans give the descriptions one common type, as the arrays have two or three fields.
    for (const auto fields : {std::span<const Field>(renamed), std::span<const Field>(retyped),
                              std::span<const Field>(reordered), std::span<const Field>(withReserved)}) {
        EXPECT_NE(red::introspection::calculateChecksum(TypeInfo{"Probe", 16, fields}, "Probe"), checksum);
    }
    // Only the name argument differs here, so it is this name that enters the checksum, not the
    // one inside the TypeInfo.
    EXPECT_NE(red::introspection::calculateChecksum(TypeInfo{"Probe", 16, base}, "Probe2"), checksum);
}

TEST(PrototypeRegistration, TypeOperationsDumpAndViewTheDynamicRecords) {
    using Operations = resmgr::PrototypeTypeOperations<Tavi::MaterialPrototype>;
    auto* dynamic = static_cast<Operations::DynamicArray*>(Operations::createDynamicArray());
    PrototypesDatabasePrototype::PrototypesGenericArray entry;
    ASSERT_TRUE(Operations::dumpDynamicArray(dynamic, entry));
    // An empty array still dumps its 16-byte root record. The caller owns the dumped bytes and
    // frees them with delete[].
    EXPECT_EQ(entry.size, 16u);
    delete[] entry.data;

    for (int i = 0; i < 3; ++i) {
        Tavi::MaterialPrototype& record = dynamic->access(dynamic->request());
        record.sortOrder = i;
        record.floatValuesCount = 1;
        // Each record needs a heap array of its own, because the release pass frees the arrays
        // record by record.
        record.floatValues = new float[1]{float(i)};
    }
    red::ppa::Traceback tb;
    // The arrays are released before the slot is given up, while the record can still be reached.
    ASSERT_TRUE(red::data::destroyArrays(tb, dynamic->access(1)));
    dynamic->remove(1);
    ASSERT_TRUE(Operations::dumpDynamicArray(dynamic, entry));
    // Two records of 120 bytes and one 4-byte float for each follow the root: 16 + 240 + 8 = 264.
    EXPECT_EQ(entry.size, 16u + 2 * 120 + 2 * 4);
    auto* view = static_cast<Operations::StaticArray*>(Operations::createStaticArray(entry.data, entry.size));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->count(), 2u);
    // The dump closes the gap left by slot 1, so view index 1 is the record from slot 2, with sort
    // order 2 and value 2.0.
    const auto second = red::ppa::load<Tavi::MaterialPrototype>(view->get(1));
    EXPECT_EQ(second.sortOrder, 2);
    EXPECT_EQ(red::ppa::load<float>(second.floatValues), 2.0f);
    // The view's records lie inside entry.data, so the view goes first and the bytes after it.
    Operations::destroyStaticArray(view);
    delete[] entry.data;
    Operations::destroyDynamicArray(dynamic);
    // Destroying a null array is allowed and does nothing.
    Operations::destroyDynamicArray(nullptr);
}

struct Unregistered {
    uint32_t value = 0;
};
} // namespace

// The specialization has to stand outside the unnamed namespace, and before the registrator below
// first uses the description.
template <>
struct red::ppa::TypeOf<Unregistered> {
    static constexpr Field fields[] = {RED_PPA_PLAIN(Unregistered, value)};
    static constexpr TypeInfo info{"Unregistered", sizeof(Unregistered), fields};
};

namespace {
TEST(PrototypeRegistrationDeathTest, ASecondRegistrationIsFatal) {
    // The child runs the test anew rather than as a fork of this process and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // VisualPrototype already has index 2, so the check on the type's own index fires before the
    // table entry is looked at.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            PrototypeDatabase::Registrator<Tavi::VisualPrototype> again(2, "VisualPrototype");
        },
        meshfold::testing::literalPattern("typeIndex<T> < 0 && \"Duplicated initializations\""));
    // Unregistered has no index yet and passes the first check; entry 1 belongs to
    // SkeletonPrototype, so the check on the entry's name fires.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            PrototypeDatabase::Registrator<Unregistered> sameIndex(1, "Unregistered");
        },
        meshfold::testing::literalPattern("info.name == nullptr && \"Duplicated initializations\""));
}

TEST(PrototypeRegistrationDeathTest, ASignaturePastTheCalculatorIsFatal) {
    // The name is part of the signature, so a long one is enough to overrun the calculator's fixed
    // buffer. The comparison is strict: text that would fill the buffer exactly is refused too.
    const std::string longName(16386, 'x');
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            red::introspection::calculateChecksum<Tavi::VisualPrototype>(longName.c_str());
        },
        meshfold::testing::literalPattern("(offset_ + length) < std::size(info_)"));
}
} // namespace
