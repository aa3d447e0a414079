// Material storage: materials and instances saved into MaterialPrototype records (only values that
// differ from the defaults, floats with a tolerance, ids by position and type) and loaded back by
// property name, with unknown, mistyped and damaged entries reported and skipped.
#include "tavi/materials/material_storage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "material_fixture.hpp"
#include "material_renderer_fixture.hpp"
#include "red/data/destroy_arrays.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "testing/effect_samples.hpp"
#include "testing/log_capture.hpp"

using meshfold::testing::f32s;
using meshfold::testing::u32s;
using Tavi::Material;
using Tavi::MaterialInstance;
using Tavi::MaterialPrototype;
using Tavi::PropertyType;

namespace {

// The expected log lines below spell this path out as text, so the two have to change together.
const char* const kMaterialPath = "materials/a.rqm";
// NaN compares unequal to itself, so a check on a saved NaN has to compare bytes rather than use
// ==.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Releases a record's arrays at the end of a scope, as the prototype database does.
struct Record : MaterialPrototype {
    // Declaring the copy constructor below suppresses the implicit default constructor, so it is
    // asked for here.
    Record() = default;
    // Two copies would hold the same array pointers and release them twice.
    Record(const Record&) = delete;
    // Uses EXPECT because an ASSERT macro returns from the function it stands in, which a
    // destructor does not allow. The cast hands the arrays over under the prototype's own type
    // instead of this derived one.
    ~Record() {
        red::ppa::Traceback tb;
        EXPECT_TRUE(red::data::destroyArrays(tb, static_cast<MaterialPrototype&>(*this))) << tb.text();
    }
};

// Allocates with new[] and gives the array to the record it is stored in, whose destructor
// releases it. The length is not kept anywhere: the caller has to set the matching count field to
// the number of values listed here.
template <typename T>
T* arrayOf(std::initializer_list<T> values) {
    T* array = new T[values.size()];
    std::copy(values.begin(), values.end(), array);
    return array;
}

// Material buffer: scale float 1.0 @0, flagA bool false @4, flagB bool true @8, count int 3 @12,
// mask uint 5 @16, uv float2 @24, dir float3 @32, tint float4 @48, world float4x4 @64;
// texture "albedo"; per instance "offset" float4 @128 and texture "decal".
MaterialEffect storageSample(float scaleDefault = 1.0f) {
    // The scale default is a parameter so that the tolerance test can build effects whose default
    // is NaN or infinite.
    MaterialEffect m;
    m.w.types.push_back({"bool", 4, 1, 1, 1, 4, {}});
    m.w.types.push_back({"uint", 2, 1, 1, 1, 4, {}});
    // Read after both types are appended: bool is then the last but one entry and uint the last.
    // Appending another type above this line would shift both indices.
    const uint32_t boolType = static_cast<uint32_t>(m.w.types.size() - 2);
    const uint32_t uintType = boolType + 1;
    m.value("scale", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({scaleDefault}));
    // Flags occupy a full 32-bit word in the buffer, which is why their defaults come from u32s
    // and the tests set them through uint32_t, not through bool.
    m.value("flagA", boolType, 4, MaterialEffect::EDITABLE, nullptr, 1, u32s({0}));
    m.value("flagB", boolType, 8, MaterialEffect::EDITABLE, nullptr, 1, u32s({1}));
    m.value("count", INT, 12, MaterialEffect::EDITABLE, nullptr, 1, u32s({3}));
    m.value("mask", uintType, 16, MaterialEffect::EDITABLE, nullptr, 1, u32s({5}));
    m.value("uv", FLOAT2, 24, MaterialEffect::EDITABLE, nullptr, 1, f32s({0.5f, 0.5f}));
    m.value("dir", FLOAT3, 32, MaterialEffect::EDITABLE, nullptr, 1, f32s({0, 0, 1}));
    m.value("tint", FLOAT4, 48, MaterialEffect::EDITABLE, nullptr, 1, f32s({1, 1, 1, 1}));
    // Declared without an annotation argument and without default bytes, yet it is saved like the
    // others once it differs: the round-trip test counts it among its eight properties.
    m.value("world", FLOAT4X4, 64);
    // The InstancingStream names make these two per-instance properties. They live in the
    // instance's own values and textures, and the tests look offset up with findInstancedProperty.
    m.value("offset", FLOAT4, 128, -1, "InstancingStream0", 1, f32s({7, 7, 7, 7}));
    m.texture("albedo");
    m.texture("decal", -1, "InstancingStream1");
    return m;
}

} // namespace

// Builds materials from the storage sample, reads and writes their packed values by property name,
// and turns a saved record's ids and names into vectors that can be compared whole.
class TaviMaterialStorage : public MaterialFixture {
protected:
    // Checks with EXPECT since a function that returns a value cannot use ASSERT. A failed
    // creation is therefore recorded here and the null pointer is still handed back to the test.
    SmartPointer<Material> material(const MaterialEffect& m = storageSample(), const char* source = MAT) {
        SmartPointer<Material> result = Tavi::MaterialManager::borrow()->create(effectOf(m, source));
        EXPECT_TRUE(result);
        return result;
    }

    // Copies sizeof(T) bytes to the property's offset with no check against its type, so T must
    // have exactly the stored size. The bytes are written directly: the material's parameters hash
    // stays as it was until recomputeParametersHash or a load.
    template <typename T>
    static void set(std::vector<uint8_t>& values, const Tavi::MaterialProperty* property, const T& value) {
        // ASSERT leaves just this helper. The failure is recorded, and the calling test goes on
        // with the value unset.
        ASSERT_NE(property, nullptr);
        std::memcpy(&values[property->offset], &value, sizeof(T));
    }
    // Shared properties are found by name here; instance tests call the overload above with the
    // property they looked up themselves.
    template <typename T>
    static void set(Material& m, const char* name, const T& value) {
        set(m.values(), m.info()->findProperty(name), value);
    }
    // An absent property yields a zeroed T instead of a read through null, so a comparison with a
    // nonzero expected value fails cleanly.
    template <typename T>
    static T get(const Material& m, const char* name) {
        const Tavi::MaterialProperty* property = m.info()->findProperty(name);
        T value{};
        if (property != nullptr)
            std::memcpy(&value, &m.values()[property->offset], sizeof(T));
        return value;
    }
    // An id packs the value type into its low four bits and the index within that type's array
    // into the twelve above. 0x0013, for example, is type 3 (Float), index 1.
    static std::vector<uint16_t> idsOf(const MaterialPrototype& record) {
        std::vector<uint16_t> ids;
        for (uint32_t i = 0; i < record.propertiesCount; ++i)
            ids.push_back(record.propertyIds[i].value);
        return ids;
    }
    // Names are in record order, entry for entry the same as idsOf, so the two vectors can be read
    // side by side.
    static std::vector<std::string> namesOf(const MaterialPrototype& record) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < record.propertiesCount; ++i)
            names.push_back(resmgr::getString(record.propertyNameIds[i]).value());
        return names;
    }

    // With the threshold at WARNING, an empty capture proves that neither warnings nor errors were
    // logged. Tests clear it just before the call whose lines they compare.
    meshfold::testing::LogCapture log_{ZQ::LogLevel::WARNING};
};

TEST_F(TaviMaterialStorage, AMaterialAtItsDefaultsSavesNoProperty) {
    SmartPointer<Material> m = material();
    // The sort order is not a property: it is saved even when no value differs, as the last check
    // shows.
    m->setSortOrder(7);
    Record record;
    ASSERT_TRUE(m->save(record));
    EXPECT_EQ(record.propertiesCount, 0);
    for (const uint8_t count : {record.boolValuesCount, record.intValuesCount, record.uintValuesCount,
                                record.floatValuesCount, record.textureValuesCount, record.vector2ValuesCount,
                                record.vector3ValuesCount, record.vector4ValuesCount, record.matrixValuesCount})
        EXPECT_EQ(count, 0);
    // A type without saved values gets no array at all, so a reader must go by the counts before
    // it touches a pointer.
    for (const void* array :
         {static_cast<const void*>(record.propertyNameIds), static_cast<const void*>(record.propertyIds),
          static_cast<const void*>(record.boolValues), static_cast<const void*>(record.intValues),
          static_cast<const void*>(record.uintValues), static_cast<const void*>(record.floatValues),
          static_cast<const void*>(record.textureValues), static_cast<const void*>(record.vector2Values),
          static_cast<const void*>(record.vector3Values), static_cast<const void*>(record.vector4Values),
          static_cast<const void*>(record.matrixValues)})
        EXPECT_EQ(array, nullptr);
    // For a material this field holds the id of the effect's source path; an instance puts its
    // name there instead.
    EXPECT_EQ(record.fxPathId, idOf(MAT));
    EXPECT_EQ(record.sortOrder, 7);
}

TEST_F(TaviMaterialStorage, FloatsAreSavedBeyondTheToleranceAndNaNDiffersFromEveryNumber) {
    // The tolerance lies between 0.00005, which is dropped, and 0.0002, which is saved. Two NaNs
    // or two equal infinities count as unchanged, although subtracting them gives NaN and a plain
    // difference test could not tell.
    const struct {
        float defaultValue;
        float value;
        bool saved;
    } cases[] = {
        {1.0f, 1.00005f, false}, {1.0f, 0.99995f, false}, {1.0f, 1.0002f, true},  {1.0f, kNaN, true},
        {kNaN, 1.0f, true},      {kNaN, kNaN, false},     {1.0f, INFINITY, true}, {INFINITY, INFINITY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.defaultValue << " -> " << c.value);
        // Each row needs its own effect, because the default that the value is compared with
        // belongs to the effect and not to the material.
        SmartPointer<Material> m = material(storageSample(c.defaultValue));
        set(*m, "scale", c.value);
        Record record;
        ASSERT_TRUE(m->save(record));
        // An unchanged value leaves floatValues null, so the checks further down must not be
        // reached for it.
        if (!c.saved) {
            EXPECT_EQ(record.propertiesCount, 0);
            continue;
        }
        ASSERT_EQ(record.propertiesCount, 1);
        EXPECT_EQ(namesOf(record), std::vector<std::string>{"scale"});
        // Index 0 in the upper twelve bits, type 3 in the lower four.
        EXPECT_EQ(idsOf(record), std::vector<uint16_t>{0x0003});
        ASSERT_EQ(record.floatValuesCount, 1);
        // Compares the bytes so that the saved NaN matches itself.
        EXPECT_EQ(std::memcmp(&record.floatValues[0], &c.value, 4), 0);
    }
}

TEST_F(TaviMaterialStorage, IdsCountPerTypeInTheOrderThePropertiesAreWalked) {
    SmartPointer<Material> m = material();
    set(*m, "flagA", uint32_t{7}); // any nonzero value is true
    set(*m, "flagB", uint32_t{0});
    set(*m, "scale", 2.0f);
    Record record;
    ASSERT_TRUE(m->save(record));
    EXPECT_EQ(record.boolValuesCount, 2);
    EXPECT_EQ(record.floatValuesCount, 1);

    // The expected entries are built by walking the effect's properties as they come, so the test
    // fixes how ids follow that order without fixing the order itself.
    std::vector<std::string> walked;
    std::vector<uint16_t> expectedIds;
    std::vector<uint8_t> expectedBools;
    for (const Tavi::MaterialProperty& property : m->info()->properties()) {
        const std::string name = resmgr::getString(property.nameId).value();
        if (name == "flagA" || name == "flagB") {
            walked.push_back(name);
            // The number of bools met so far is the next index, and bool is type 0: the first flag
            // gets 0x0000 and the second 0x0010, whichever of the two comes first.
            expectedIds.push_back(static_cast<uint16_t>(expectedBools.size() << 4));
            // flagA was set to 7 and is expected as 1: saving reduces a flag to 0 or 1.
            expectedBools.push_back(name == "flagA" ? 1 : 0);
        } else if (name == "scale") {
            walked.push_back(name);
            // The index restarts for each type, so the single float has index 0 no matter how many
            // flags precede it.
            expectedIds.push_back(0x0003);
        }
    }
    EXPECT_EQ(namesOf(record), walked);
    EXPECT_EQ(idsOf(record), expectedIds);
    EXPECT_EQ(std::vector<uint8_t>(record.boolValues, record.boolValues + record.boolValuesCount), expectedBools);
}

TEST_F(TaviMaterialStorage, ASavedMaterialLoadsBackIntoAFreshOne) {
    SmartPointer<Material> m = material();
    m->setSortOrder(-3);
    set(*m, "scale", 4.0f);
    set(*m, "flagA", uint32_t{1});
    set(*m, "count", int32_t{-9});
    set(*m, "mask", uint32_t{0xF0F0F0F0});
    set(*m, "uv", Vector2(1, 2));
    set(*m, "dir", Vector3(3, 4, 5));
    set(*m, "tint", Vector4(6, 7, 8, 9));
    // A moved identity matrix differs from what the effect starts with and has an element off the
    // diagonal, so rows and columns that got swapped would show.
    Matrix world = Matrix::identity();
    world(3, 0) = 10;
    set(*m, "world", world);
    Record record;
    ASSERT_TRUE(m->save(record));
    // Scale, flagA, count, mask, uv, dir, tint and world were changed. flagB was left at its
    // default and is therefore missing from the record.
    EXPECT_EQ(record.propertiesCount, 8);
    EXPECT_EQ(record.matrixValuesCount, 1);

    SmartPointer<Material> loaded = material();
    // Taken before the load, to show afterwards that load refreshes the hash by itself.
    const uint64_t defaultHash = loaded->parametersHash();
    ASSERT_TRUE(loaded->load(idOf(kMaterialPath), record));
    EXPECT_EQ(loaded->id(), idOf(kMaterialPath));
    EXPECT_EQ(loaded->sortOrder(), -3);
    // Compares the whole value block byte for byte. This works because flagA was set to 1; another
    // nonzero value would have been saved as 1 and come back different.
    EXPECT_EQ(loaded->values(), m->values());
    EXPECT_NE(loaded->parametersHash(), defaultHash);
    // The values of m were written directly, so its hash still describes the defaults until it is
    // recomputed.
    m->recomputeParametersHash();
    EXPECT_EQ(loaded->parametersHash(), m->parametersHash());
    EXPECT_EQ(log_.text(), "");

    // Values the record does not mention keep what the material held.
    SmartPointer<Material> changed = material();
    set(*changed, "scale", 8.0f);
    set(*changed, "count", int32_t{11});
    // This record mentions count alone. Loading it must turn count from 11 to 12 and leave scale
    // at 8, not reset it to the effect's default of 1.
    Record partial;
    SmartPointer<Material> source = material();
    set(*source, "count", int32_t{12});
    ASSERT_TRUE(source->save(partial));
    changed->load(idOf(kMaterialPath), partial);
    EXPECT_EQ(get<float>(*changed, "scale"), 8.0f);
    EXPECT_EQ(get<int32_t>(*changed, "count"), 12);
}

TEST_F(TaviMaterialStorage, UnknownAndMistypedPropertiesAreReportedAndSkipped) {
    SmartPointer<Material> m = material();
    set(*m, "scale", 2.0f);
    set(*m, "count", int32_t{4});
    set(*m, "mask", uint32_t{6});
    Record record;
    ASSERT_TRUE(m->save(record));

    // Another effect: no "mask", and "count" a float.
    MaterialEffect other;
    // Scale keeps its name and type here, which shows that the good entry is still applied between
    // the refused ones.
    other.value("scale", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({1}));
    other.value("count", FLOAT, 4, MaterialEffect::EDITABLE, nullptr, 1, f32s({0.25f}));
    SmartPointer<Material> target = material(other, "shaders/other.fx");
    log_.clear();
    // Refused entries do not make the load fail: it returns true and the log is the sole sign of
    // them.
    EXPECT_TRUE(target->load(idOf(kMaterialPath), record));
    EXPECT_EQ(get<float>(*target, "scale"), 2.0f);
    // The saved integer 4 is neither converted nor copied as raw bits; the float keeps its own
    // default.
    EXPECT_EQ(get<float>(*target, "count"), 0.25f);
    // Lines are compared in order as well. A type mismatch is an error, while a property the
    // shader no longer has is an ASSET line that tells which entry can be removed.
    EXPECT_EQ(log_.lines(), std::vector<std::string>({
                                "ERROR: [Tavi] Material materials/a.rqm : mismatched 'count' property type in shader "
                                "shaders/other.fx\n",
                                "ASSET: [Tavi] Material materials/a.rqm : property 'mask' not found in shader "
                                "shaders/other.fx ; you may remove 'mask' entry from the .rqm file\n",
                            }));
}

TEST_F(TaviMaterialStorage, DamagedRecordsAreReportedAndTheirEntriesSkipped) {
    SmartPointer<Material> m = material();
    const struct {
        const char* what;
        // Decoded as in idsOf: 0x0013 asks for value 1 of an array of one, 0xFFF3 for value 4095,
        // the highest index an id can hold, and 0x000C carries a type that does not exist.
        uint16_t id; // of the entry named "scale"
        const char* line;
    } cases[] = {
        {"an index beyond its array", 0x0013,
         "ERROR: [Tavi] Material materials/a.rqm : value 1 of property 'scale' lies beyond the 1 Float values of the "
         "record\n"},
        {"an index far beyond", 0xFFF3,
         "ERROR: [Tavi] Material materials/a.rqm : value 4095 of property 'scale' lies beyond the 1 Float values of "
         "the record\n"},
        {"a type that is none", 0x000C,
         "ERROR: [Tavi] Material materials/a.rqm : mismatched 'scale' property type in shader shaders/mat.fx\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record record;
        // The record is filled by hand because save would not write such ids. The second entry is
        // sound and must load although the first is refused.
        record.propertiesCount = 2;
        record.propertyNameIds =
            arrayOf({resmgr::makeStringId("scale").value(), resmgr::makeStringId("count").value()});
        // Names and ids run parallel and both need propertiesCount elements.
        record.propertyIds = arrayOf({Tavi::PropertyID{c.id}, Tavi::makePropertyId(PropertyType::Int, 0)});
        record.floatValuesCount = 1;
        record.floatValues = arrayOf({5.0f});
        record.intValuesCount = 1;
        record.intValues = arrayOf({int32_t{21}});
        log_.clear();
        EXPECT_TRUE(m->load(idOf(kMaterialPath), record));
        EXPECT_EQ(log_.lines(), std::vector<std::string>{c.line});
        // Scale still has its default and not the 5 that lies in the record.
        EXPECT_EQ(get<float>(*m, "scale"), 1.0f);
        EXPECT_EQ(get<int32_t>(*m, "count"), 21);
    }

    // Counts without their arrays: nothing is read.
    MaterialPrototype hollow;
    hollow.propertiesCount = 3;
    log_.clear();
    EXPECT_TRUE(m->load(idOf(kMaterialPath), hollow));
    EXPECT_EQ(log_.lines(),
              std::vector<std::string>{"ERROR: [Tavi] Material materials/a.rqm : record without its 3 property names "
                                       "or ids\n"});
}

TEST_F(TaviMaterialStorage, InstancesKeepTheirNameInTheEffectFieldAndTheirPerInstanceValues) {
    SmartPointer<Material> m = material();
    // Messages about an instance begin with its material's path, so the material needs its id
    // before the log is compared.
    m->setId(idOf(kMaterialPath));
    const StringID name = resmgr::makeStringId("inst1").value();
    SmartPointer<MaterialInstance> instance = m->createInstance(name);
    set(instance->values(), m->info()->findInstancedProperty("offset"), Vector4(1, 2, 3, 4));

    Record record;
    // Filling the upper half shows that save overwrites all 64 bits and not just the part the name
    // occupies.
    record.fxPathId.value = 0xFFFFFFFF00000000ull;
    record.sortOrder = 9;
    ASSERT_TRUE(instance->save(record));
    EXPECT_EQ(record.fxPathId.value, uint64_t{name.value});
    EXPECT_EQ(record.sortOrder, 9) << "an instance does not write the sort order";
    EXPECT_EQ(namesOf(record), std::vector<std::string>{"offset"});
    // Type 7 is Vector4, at index 0.
    EXPECT_EQ(idsOf(record), std::vector<uint16_t>{0x0007});

    SmartPointer<MaterialInstance> other = m->createInstance(resmgr::makeStringId("other").value());
    // An instance's hash follows its textures, so loading a changed offset leaves it as it is.
    const uint32_t hash = other->parametersHash();
    ASSERT_TRUE(other->load(record));
    // The instance takes its name from the record, replacing the one it was created with.
    EXPECT_EQ(other->name(), name);
    EXPECT_EQ(other->values(), instance->values());
    EXPECT_EQ(other->parametersHash(), hash) << "no texture changed";

    // A per-instance entry the effect lacks is reported under the instance's own name.
    Record unknown;
    // The name is read from this field, and it is the name the message has to show.
    unknown.fxPathId.value = name.value;
    unknown.propertiesCount = 1;
    // The effect does have a scale, but as a shared property. An instance looks among the
    // per-instance ones and does not find it.
    unknown.propertyNameIds = arrayOf({resmgr::makeStringId("scale").value()});
    unknown.propertyIds = arrayOf({Tavi::makePropertyId(PropertyType::Float, 0)});
    unknown.floatValuesCount = 1;
    unknown.floatValues = arrayOf({2.0f});
    log_.clear();
    other->load(unknown);
    // Only the part up to 0x is compared; the digits after it are not known to the test.
    const std::string prefix = "ASSET: [Tavi] Material materials/a.rqm.Instance_inst1_0x";
    // An ASSERT, since the next checks index the first line.
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(log_.lines()[0].find(" : property 'scale' not found in shader shaders/mat.fx"), std::string::npos);
}

TEST_F(TaviMaterialStorage, ATextureWithoutTextureManagerIsRefused) {
    // A precondition of the test: with a texture manager present, the load would try to fetch the
    // texture and the expected message would not appear.
    ASSERT_EQ(Tavi::TextureManager::instance(), nullptr);
    SmartPointer<Material> m = material();
    Record record;
    record.propertiesCount = 1;
    record.propertyNameIds = arrayOf({resmgr::makeStringId("albedo").value()});
    record.propertyIds = arrayOf({Tavi::makePropertyId(PropertyType::Texture, 0)});
    record.textureValuesCount = 1;
    record.textureValues = arrayOf({idOf("maps/t.dds")});
    log_.clear();
    EXPECT_TRUE(m->load(idOf(kMaterialPath), record));
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"ERROR: [Tavi] Material materials/a.rqm : no texture manager to "
                                                     "load texture 'maps/t.dds' of 'albedo'\n"});
    // For a texture property the offset is an index into textures(), not a byte position.
    EXPECT_FALSE(m->textures()[m->info()->findProperty("albedo")->offset]);
}

// Textures round-trip by their resource names through the texture manager of the started renderer.
class TaviMaterialStorageTextures : public MaterialRendererFixture {
protected:
    // The storage sample with "albedo" defaulting to maps/t.dds.
    static MaterialEffect withDefaultTexture() {
        MaterialEffect m = storageSample();
        // The explicit lengths count the terminating zero: six letters and one for Albedo, ten
        // characters and one for the path.
        const int32_t list =
            m.annotations({{"UIName", 5, std::string("Albedo", 7)}, {"Default", 5, std::string("maps/t.dds", 11)}});
        // Albedo is the first texture the storage sample declares, hence view 0.
        m.w.shaderResourceViews[0].annotationList = list;
        return m;
    }
    SmartPointer<Material> material() {
        SmartPointer<Material> result =
            Tavi::MaterialManager::borrow()->create(effectOf(withDefaultTexture(), "shaders/mat.fx"));
        EXPECT_TRUE(result);
        return result;
    }
    static std::vector<uint16_t> idsOf(const MaterialPrototype& record) {
        // Reads the ids as the plain 16-bit numbers they consist of, giving the same values as the
        // field-by-field version of the other fixture.
        return {reinterpret_cast<const uint16_t*>(record.propertyIds),
                reinterpret_cast<const uint16_t*>(record.propertyIds) + record.propertiesCount};
    }

    // The threshold is ERROR here, so the empty log at the end of the test says nothing about
    // warnings.
    meshfold::testing::LogCapture log_{ZQ::LogLevel::ERROR};
};

TEST_F(TaviMaterialStorageTextures, OnlyAnotherTextureThanTheDefaultIsSaved) {
    // The files have to exist before the material is created, because its default texture is
    // fetched at that point.
    writeTexture("maps/t.dds");
    writeTexture("maps/u.dds");
    SmartPointer<Material> m = material();
    const uint16_t slot = m->info()->findProperty("albedo")->offset;
    const SmartPointer<Tavi::BaseTexture> defaultTexture = m->textures()[slot];
    ASSERT_TRUE(defaultTexture);

    Record unchanged;
    ASSERT_TRUE(m->save(unchanged));
    EXPECT_EQ(unchanged.textureValuesCount, 0);

    // Emptying the slot does differ from the default, but a record has no way to carry it: a
    // material loaded from that record shows the default texture again.
    m->textures()[slot] = nullptr;
    Record reset;
    ASSERT_TRUE(m->save(reset));
    EXPECT_EQ(reset.propertiesCount, 0) << "an empty slot is never saved";
    SmartPointer<Material> fromReset = material();
    fromReset->load(idOf(kMaterialPath), reset);
    EXPECT_EQ(fromReset->textures()[slot].get(), defaultTexture.get());

    m->textures()[slot] = Tavi::TextureManager::instance()->get("maps/u.dds");
    ASSERT_TRUE(m->textures()[slot]);
    Record other;
    ASSERT_TRUE(m->save(other));
    ASSERT_EQ(other.textureValuesCount, 1);
    EXPECT_EQ(resmgr::getResourcePath(other.textureValues[0]), "maps/u.dds");
    // Type 4 is Texture, at index 0.
    EXPECT_EQ(idsOf(other), std::vector<uint16_t>{0x0004});

    SmartPointer<Material> loaded = material();
    // The hash covers the texture objects, so swapping t.dds for u.dds has to change it.
    const uint64_t hash = loaded->parametersHash();
    loaded->load(idOf(kMaterialPath), other);
    EXPECT_EQ(loaded->textures()[slot].get(), m->textures()[slot].get()) << "shared by path";
    EXPECT_NE(loaded->parametersHash(), hash);
    EXPECT_EQ(log_.text(), "");
}
