// The storage of the renderer's prototype records and the six type operations the database calls:
// dynamic records in chunked slot arrays, dumped into one packed image per type and viewed again
// in place; and the dynamic records of every type through a save and a reload of the database file.
#include "red/data/array_prototype.hpp"
#include "resmgr/prototype_requests.hpp"
#include "resmgr/prototype_type_operations.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/prototypes/material_prototype.hpp"
#include "tavi/prototypes/skeleton_prototype.hpp"
#include "tavi/prototypes/visual_prototype.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "testing/prototype_samples.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <tuple>
#include <vector>

namespace {

using meshfold::testing::LogCapture;
using resmgr::PrototypeTypeOperations;

// Gives every array of a record (at every depth) a heap copy of its own, allocated as the
// release pass frees it, so that the record can live in a dynamic array.
void cloneArrays(std::uint8_t* record, const red::ppa::TypeInfo& type) {
    for (const red::ppa::Field& field : type.fields) {
        if (field.kind == red::ppa::FieldKind::Embedded) {
            cloneArrays(record + field.offset, *field.type);
            continue;
        }
        const auto pointer = red::ppa::load<std::uintptr_t>(record + field.offset);
        if (field.kind != red::ppa::FieldKind::Array || pointer == 0) {
            continue;
        }
        const std::size_t count = static_cast<std::size_t>(red::ppa::detail::countOf(record, field));
        auto* copy = static_cast<std::uint8_t*>(::operator new[](count* field.type->size));
        std::memcpy(copy, reinterpret_cast<const void*>(pointer), count * field.type->size);
        for (std::size_t i = 0; i < count; ++i) {
            cloneArrays(copy + i * field.type->size, *field.type);
        }
        red::ppa::store(record + field.offset, reinterpret_cast<std::uintptr_t>(copy));
    }
}

template <typename T>
T withOwnArrays(T record) {
    cloneArrays(reinterpret_cast<std::uint8_t*>(&record), red::ppa::TypeOf<T>::info);
    return record;
}

// Three distinct records of each type, their arrays borrowed from the samples they keep.
struct Samples {
    meshfold::testing::SampleMaterial material;
    meshfold::testing::SampleSkeleton skeleton{4, 2};
    meshfold::testing::SampleVisual visual;

    std::vector<Tavi::MaterialPrototype> materials() const {
        Tavi::MaterialPrototype empty;
        empty.sortOrder = 7;
        Tavi::MaterialPrototype other = material.record;
        other.sortOrder = 42;
        other.matrixValuesCount = 0;
        other.matrixValues = nullptr;
        return {material.record, empty, other};
    }
    std::vector<Tavi::SkeletonPrototype> skeletons() const {
        Tavi::SkeletonPrototype unlimited = skeleton.record;
        unlimited.rotationLimitsCount = 0;
        unlimited.rotationLimits = nullptr;
        return {skeleton.record, Tavi::SkeletonPrototype{}, unlimited};
    }
    std::vector<Tavi::VisualPrototype> visuals() const {
        Tavi::VisualPrototype bare;
        bare.mergedGeometryId = ResourceID{0x55};
        return {visual.record, bare, visual.record};
    }
};

// The packed image of records, which covers every visited field, every array's elements and the
// plain and reserved bytes: two sets of records are equal when their images are.
template <typename T>
std::vector<std::uint8_t> imageOf(std::vector<T> records) {
    return meshfold::testing::packPrototypes(records);
}

template <typename T>
std::vector<T> recordsOf(const red::data::ArrayRange<T>& view) {
    std::vector<T> records;
    for (std::uint32_t i = 0; i < view.count(); ++i) {
        records.push_back(red::ppa::load<T>(view.get(static_cast<std::int32_t>(i))));
    }
    return records;
}

template <typename T>
class PrototypeStorage : public ::testing::Test {};

using RecordTypes = ::testing::Types<Tavi::MaterialPrototype, Tavi::SkeletonPrototype, Tavi::VisualPrototype>;
TYPED_TEST_SUITE(PrototypeStorage, RecordTypes);

template <typename T>
std::vector<T> samplesOf(const Samples& s) {
    if constexpr (std::is_same_v<T, Tavi::MaterialPrototype>) {
        return s.materials();
    } else if constexpr (std::is_same_v<T, Tavi::SkeletonPrototype>) {
        return s.skeletons();
    } else {
        return s.visuals();
    }
}

TYPED_TEST(PrototypeStorage, SlotsAreGivenInOrderAndTheNextChunkStartsAtN) {
    using Ops = PrototypeTypeOperations<TypeParam>;
    constexpr std::uint32_t n = std::is_same_v<TypeParam, Tavi::MaterialPrototype> ? 1088 : 1984;
    static_assert(Ops::DynamicArray::N == n);
    auto* array = static_cast<typename Ops::DynamicArray*>(Ops::createDynamicArray());
    EXPECT_EQ(array->request(), 0u);
    EXPECT_EQ(array->request(), 1u);
    EXPECT_EQ(array->request(), 2u);
    array->remove(1);
    EXPECT_EQ(array->request(), 1u);
    for (std::uint32_t i = 3; i < n; ++i) {
        ASSERT_EQ(array->request(), i);
    }
    EXPECT_EQ(array->chunkCount(), 1u);
    EXPECT_EQ(array->request(), n); // the (N + 1)th request
    EXPECT_EQ(array->chunkCount(), 2u);
    EXPECT_EQ(array->count(), n + 1);
    // Requests default-construct their record.
    const TypeParam fresh;
    EXPECT_EQ(std::memcmp(&array->access(n), &fresh, sizeof(TypeParam)), 0);
    Ops::destroyDynamicArray(array);
}

TYPED_TEST(PrototypeStorage, ADumpAfterRemovalsViewsTheRemainingRecordsInIndexOrder) {
    using Ops = PrototypeTypeOperations<TypeParam>;
    const Samples samples;
    const std::vector<TypeParam> records = samplesOf<TypeParam>(samples);
    auto* array = static_cast<typename Ops::DynamicArray*>(Ops::createDynamicArray());

    PrototypesDatabasePrototype::PrototypesGenericArray entry;
    ASSERT_TRUE(Ops::dumpDynamicArray(array, entry));
    EXPECT_EQ(entry.size, 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(entry.data, entry.data + 16), std::vector<std::uint8_t>(16, 0));
    delete[] entry.data;

    // Slots 0 to 4 hold: a record that goes, records[0], records[1], one that goes, records[2].
    for (int i = 0; i < 5; ++i) {
        array->access(array->request()) = withOwnArrays(records[i == 0 || i == 3 ? 0 : i < 3 ? i - 1 : 2]);
    }
    for (std::uint32_t removed : {0u, 3u}) {
        red::ppa::Traceback tb;
        ASSERT_TRUE(red::data::destroyArrays(tb, array->access(removed)));
        array->remove(removed);
    }
    ASSERT_TRUE(Ops::dumpDynamicArray(array, entry));
    const std::vector<std::uint8_t> expected = imageOf(records);
    ASSERT_EQ(std::vector<std::uint8_t>(entry.data, entry.data + entry.size), expected);

    auto* view = static_cast<typename Ops::StaticArray*>(Ops::createStaticArray(entry.data, entry.size));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->count(), 3u);
    EXPECT_EQ(imageOf(recordsOf(*view)), expected);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The view's records lie in the image; the dynamic array is unchanged.
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(view->get(static_cast<std::int32_t>(i))),
                  entry.data + 16 + i * sizeof(TypeParam));
    }
    EXPECT_EQ(array->count(), 3u);
    Ops::destroyStaticArray(view);
    delete[] entry.data;
    Ops::destroyDynamicArray(array);
    Ops::destroyDynamicArray(nullptr);
}

TEST(PrototypeOperations, FailedPassesAreLoggedWithTheTypeName) {
    using Materials = PrototypeTypeOperations<Tavi::MaterialPrototype>;
    using Skeletons = PrototypeTypeOperations<Tavi::SkeletonPrototype>;
    LogCapture log(ZQ::LogLevel::ERROR);

    std::vector<Tavi::MaterialPrototype> one(1);
    std::vector<std::uint8_t> image = meshfold::testing::packPrototypes(one);
    image.pop_back(); // one byte short
    EXPECT_EQ(Materials::createStaticArray(image.data(), static_cast<std::uint32_t>(image.size())), nullptr);
    EXPECT_EQ(Materials::createStaticArray(nullptr, 0), nullptr);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ERROR: [Other] Can't unpack MaterialPrototype prototypes' array: Pointer is "
                                        "referencing outside of bounds\n\n",
                                        "ERROR: [Other] Can't unpack MaterialPrototype prototypes' array: Image is "
                                        "smaller than its root record\n\n"}));
    log.clear();

    auto* skeletons = static_cast<Skeletons::DynamicArray*>(Skeletons::createDynamicArray());
    skeletons->request();
    Tavi::SkeletonPrototype& broken = skeletons->access(skeletons->request());
    std::int16_t parent = 0;
    broken.parentIds = &parent; // with a zero node count
    PrototypesDatabasePrototype::PrototypesGenericArray entry;
    EXPECT_FALSE(Skeletons::dumpDynamicArray(skeletons, entry));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Other] Can't calculate SkeletonPrototype prototypes' "
                                                    "array size: Negative or zero count on non-zero array\n"
                                                    "\t-> short::parentIds\n"
                                                    "\t-> Tavi::SkeletonPrototype::items[1]\n\n"});
    broken.parentIds = nullptr;
    Skeletons::destroyDynamicArray(skeletons);
}

TEST(PrototypeOperationsDeathTest, MisuseOfTheStorageIsFatal) {
    using Ops = PrototypeTypeOperations<Tavi::VisualPrototype>;
    const auto fatal = [](const char* text) { return meshfold::testing::literalPattern(text); };
    auto* array = static_cast<Ops::DynamicArray*>(Ops::createDynamicArray());
    array->request();
    array->request();
    array->remove(1);
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            array->remove(1);
        },
        fatal("isSlotOccupied( index )"));
    Ops::DynamicArray other;
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            static_cast<void>(array->begin() != other.end());
        },
        fatal("container_ == other.container_"));
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            auto end = array->end();
            ++end;
        },
        fatal("isValid()"));
    array->access(0).renderSetsCount = 2; // with a null render set array
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            Ops::destroyDynamicArray(array);
        },
        fatal("cleanupSuccess"));
    array->access(0).renderSetsCount = 0;
    Ops::destroyDynamicArray(array);
}

// A resource root over a temporary directory with a "content" directory, its database started
// with the binary file.
class PrototypeDatabaseFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.makeDir("content");
        start();
    }
    void TearDown() override { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); }

    void start() {
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{m_dir.path()}));
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    }

    template <typename T>
    static std::uint32_t typeIndex() {
        return static_cast<std::uint32_t>(resmgr::PrototypeDatabase::getTypeIndex<T>());
    }

    // Adds the records to T's dynamic array, each loaded for an id of its own (a save writes the
    // records that ids lead to).
    template <typename T>
    void fill(const std::vector<T>& records) {
        ZQResource::borrow()->withPrototypes([&](resmgr::PrototypeDatabase& database) {
            auto* array = static_cast<red::data::DynamicAllocatorArray<T>*>(database.dynamicArray(typeIndex<T>()));
            for (const T& record : records) {
                const std::uint32_t slot = array->request();
                array->access(slot) = withOwnArrays(record);
                database.insertDynamicPrototypeInfo<T>(ResourceID{++m_lastId}, static_cast<std::int32_t>(slot),
                                                       PrototypeInfo::LOADED);
            }
        });
    }

    // The image of the type's loaded records, made under the prototype mutex: the records point
    // into the loaded database, which only the mutex keeps.
    template <typename T>
    std::vector<std::uint8_t> loaded() {
        return ZQResource::borrow()->withPrototypes([](resmgr::PrototypeDatabase& database) {
            const auto* view = static_cast<const red::data::ArrayRange<T>*>(database.staticArray(typeIndex<T>()));
            return imageOf(view == nullptr ? std::vector<T>() : recordsOf(*view));
        });
    }

    meshfold::testing::TempDir m_dir;
    std::uint64_t m_lastId = 0;
};

TEST_F(PrototypeDatabaseFile, DynamicRecordsSurviveASaveAndAReload) {
    const Samples samples;
    fill(samples.materials());
    fill(samples.skeletons());
    fill(samples.visuals());
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    ASSERT_TRUE(m_dir.exists("content/assets.bin"));

    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    start();
    EXPECT_EQ(loaded<Tavi::MaterialPrototype>(), imageOf(samples.materials()));
    EXPECT_EQ(loaded<Tavi::SkeletonPrototype>(), imageOf(samples.skeletons()));
    EXPECT_EQ(loaded<Tavi::VisualPrototype>(), imageOf(samples.visuals()));
    // (count, merged geometry of the second, third node name of the first's render set), read under
    // the mutex.
    const auto [count, merged, node] = ZQResource::borrow()->withPrototypes([](resmgr::PrototypeDatabase& database) {
        const auto* view = static_cast<const red::data::ArrayRange<Tavi::VisualPrototype>*>(
            database.staticArray(typeIndex<Tavi::VisualPrototype>()));
        const std::vector<Tavi::VisualPrototype> visuals =
            view == nullptr ? std::vector<Tavi::VisualPrototype>() : recordsOf(*view);
        if (visuals.size() != 3) {
            return std::tuple<std::size_t, ResourceID, StringID>{visuals.size(), ResourceID{}, StringID{}};
        }
        return std::tuple<std::size_t, ResourceID, StringID>{
            visuals.size(), visuals[1].mergedGeometryId,
            red::ppa::load<StringID>(
                red::ppa::load<Tavi::VisualPrototype::RenderSetPrototype>(visuals[0].renderSets).nodeNameIds + 2)};
    });
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(merged, ResourceID{0x55});
    EXPECT_EQ(node, StringID{3});
}

} // namespace
