// Material-to-effect information: properties in sorted order with their offsets, instancing
// streams with their packing, the limits, the technique table, skinning parameters and defaults.
#include "tavi/materials/material_to_effect_info.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "material_fixture.hpp"
#include "testing/effect_samples.hpp"
#include "testing/log_capture.hpp"

using meshfold::testing::f32s;
using meshfold::testing::u32s;
using Tavi::PropertyType;

namespace {

// Returns the bytes as a string so that they compare directly with what f32s gives. There is no
// range check: offset + count must lie inside the vector, which is why the callers assert its size
// first.
std::string bytesOf(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t count) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, count);
}

} // namespace

using TaviMaterialToEffectInfo = MaterialFixture;

// The number ends at the first character that is not a digit, so "12ab" gives 12 and "007" gives
// 7. At least one digit must follow the exact, case-sensitive prefix. A value past 32 bits is
// refused rather than wrapped: 4294967295 still parses, 4294967296 does not, and neither does a
// number too large even for 64 bits.
TEST(TaviInstancingStreamIndex, ParsesTheDigitsAfterTheName) {
    const struct {
        const char* semantic;
        uint32_t expected;
    } cases[] = {
        {"InstancingStream", Tavi::NO_STREAM},
        {"InstancingStream12ab", 12},
        {"InstancingStream3_x", 3},
        {"InstancingStream007", 7},
        {"InstancingStream4294967295", 4294967295u},
        {"InstancingStream4294967296", Tavi::NO_STREAM},
        {"InstancingStream99999999999999999999", Tavi::NO_STREAM},
        {"InstancingStreamX1", Tavi::NO_STREAM},
        {"instancingStream1", Tavi::NO_STREAM},
        {"InstancingStrea", Tavi::NO_STREAM},
        {"", Tavi::NO_STREAM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tavi::parseInstancingStreamIndex(c.semantic, std::strlen(c.semantic)), c.expected) << c.semantic;
    }
    // A null semantic with length 0 counts as having no stream and must not be read.
    EXPECT_EQ(Tavi::parseInstancingStreamIndex(nullptr, 0), Tavi::NO_STREAM);
}

// The parameters are added in mixed order so that each sorting rule shows. Passing -1 in place of
// EDITABLE keeps a parameter out of the properties, which drops "hidden", "t0" and "t2".
TEST_F(TaviMaterialToEffectInfo, PropertiesSortedViewsFirstThenLargestThenByOffset) {
    MaterialEffect m;
    m.value("a", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({1.5f}));
    m.value("m", FLOAT4X4, 16);
    m.value("v", FLOAT4, 80, MaterialEffect::EDITABLE, nullptr, 1, f32s({1, 2, 3, 4}));
    m.value("b", FLOAT, 4, MaterialEffect::EDITABLE, nullptr, 1, f32s({2.5f}));
    m.value("hidden", FLOAT, 8, -1);
    m.texture("t0", -1);
    m.texture("t1");
    m.texture("t2", -1);
    m.texture("t3");
    const SmartPointer<Tavi::MaterialToEffectInfo> info = infoOf(m);

    // The textures lead, then 64-byte m, 16-byte v and the two 4-byte floats. The floats tie on
    // size, so a at effect offset 0 goes before b at 4.
    EXPECT_EQ(namesOf(info->properties()), (std::vector<std::string>{"t1", "t3", "m", "v", "a", "b"}));
    // Two separate counts run here. Textures are numbered by slot, 0 and 1, while values get
    // packed byte offsets that start again at 0: m takes 0 to 64, v 64 to 80, a 80 to 84 and b 84
    // to 88. The offsets in the effect's own buffer, such as 16 for m, are not carried over.
    EXPECT_EQ(offsetsOf(info->properties()), (std::vector<uint16_t>{0, 1, 0, 64, 80, 84}));
    const auto [values, textures] = info->getDefaults();
    // 64 + 16 + 4 + 4 bytes. This must be an ASSERT, because bytesOf below reads up to byte 88.
    ASSERT_EQ(values.size(), 88u);
    EXPECT_EQ(textures.size(), 2u);
    EXPECT_EQ(bytesOf(values, 64, 24), f32s({1, 2, 3, 4, 1.5f, 2.5f}));
    EXPECT_EQ(info->findProperty("v")->type, PropertyType::Vector4);
    EXPECT_EQ(info->findProperty("v")->size, 16);
    EXPECT_EQ(info->findProperty("v")->streamIndex, Tavi::NO_STREAM);
    // Looking up by parameter handle and looking up by name must reach the same entry.
    EXPECT_EQ(info->findProperty(info->findProperty("m")->parameter), info->findProperty("m"));
    EXPECT_EQ(info->findProperty("hidden"), nullptr);
    EXPECT_TRUE(info->instancedProperties().empty());
    EXPECT_EQ(info->minStreamElements(), Tavi::NO_STREAM);
}

// Two ways for an editable parameter to be left out: "unused" through its flags, and "ints"
// because its type is not supported, which is logged. Neither stops the rest of the effect from
// loading.
TEST_F(TaviMaterialToEffectInfo, UnusedAndMistypedParametersAreNoProperties) {
    MaterialEffect m;
    m.value("used", FLOAT, 0);
    m.value("unused", FLOAT, 4);
    // back() is the variable added last, so this line has to stay directly after the call that
    // adds "unused".
    m.w.uniformBuffers[0].variables.back().flags = 2;
    m.value("ints", INT4, 16);
    meshfold::testing::LogCapture log;
    const SmartPointer<Tavi::MaterialToEffectInfo> info = infoOf(m);
    EXPECT_EQ(namesOf(info->properties()), std::vector<std::string>{"used"});
    EXPECT_TRUE(log.contains("ERROR: [Tavi] MaterialToEffectInfo: Unsupported property ints type in shaders/mat.fx\n"));
}

// Covers a structure stream, a plain value stream and a texture stream together, along with two
// declarations that are rejected. The structure is expanded into one property per member, named
// "inst.a" and so on.
TEST_F(TaviMaterialToEffectInfo, StructureAndPlainStreams) {
    MaterialEffect m;
    // The annotations name their member by prefix: "a_Default" sets member a. The one for b
    // supplies four floats although b holds three.
    const int32_t members = m.annotations({{"a_Default", 3, f32s({7.5f})}, {"b_Default", 6, f32s({1, 2, 3, 4})}});
    m.value("inst", INST, 0, members, "InstancingStream3_x", 4, f32s({9, 9, 9, 9, 9, 9, 9, 9}));
    m.value("rows", FLOAT4, 128, -1, "InstancingStream1", 3, f32s({4, 5, 6, 7}));
    m.texture("perInstance", -1, "InstancingStream2", 2);
    // Stream 3 already belongs to "inst", so this second claim on it is an error.
    m.value("again", FLOAT, 176, -1, "InstancingStream3");
    m.value("bad", FLOAT, 180, -1, "InstancingStream12ab");
    meshfold::testing::LogCapture log;
    const SmartPointer<Tavi::MaterialToEffectInfo> info = infoOf(m);

    EXPECT_EQ(namesOf(info->instancedProperties()),
              (std::vector<std::string>{"perInstance", "inst.a", "inst.b", "inst.c", "inst.d", "rows"}));
    // The texture has slot 0 in its own count. In bytes, a is at 0, the 12-byte b at 4, c at 16
    // and d at 24. The structure's stride is then 32, so "rows" starts at 32.
    EXPECT_EQ(offsetsOf(info->instancedProperties()), (std::vector<uint16_t>{0, 0, 4, 16, 24, 32}));
    const Tavi::MaterialProperty* b = info->findInstancedProperty("inst.b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, PropertyType::Vector3);
    EXPECT_EQ(b->size, 12);
    // streamIndex is the position in streams(), not the number in the semantic: "inst" has stream
    // number 3 but is entry 1.
    EXPECT_EQ(b->streamIndex, 1u);
    EXPECT_EQ(info->findInstancedProperty("rows")->size, 16);

    ASSERT_EQ(info->streams().size(), 3u);
    const auto stream = [&](std::size_t i) {
        const Tavi::InstancingStream& s = info->streams()[i];
        return std::vector<uint32_t>{s.streamNumber, s.offset, s.stride, s.isTexture};
    };
    // Each row reads number, offset, stride, texture flag. The texture stream comes first although
    // it was declared after the other two, so code must not assume declaration order or number
    // order. Its stride is 0 because it holds no bytes.
    EXPECT_EQ(stream(0), (std::vector<uint32_t>{2, 0, 0, 1}));
    EXPECT_EQ(stream(1), (std::vector<uint32_t>{3, 0, 32, 0}));
    EXPECT_EQ(stream(2), (std::vector<uint32_t>{1, 32, 16, 0}));
    // The value streams have 4 and 3 elements, and the smaller wins. The texture array of 2 does
    // not lower the result.
    EXPECT_EQ(info->minStreamElements(), 3u);

    const auto [data, textures] = info->getInstanceDefaults();
    // The defaults hold one instance, not the whole arrays: 32 bytes for the structure and 16 for
    // the row. The textures, in contrast, get one entry for each of the 2 array slots.
    ASSERT_EQ(data.size(), 48u);
    EXPECT_EQ(textures.size(), 2u);
    // The structure's default, then the member annotations over it.
    EXPECT_EQ(bytesOf(data, 0, 32), f32s({7.5f, 1, 2, 3, 9, 9, 9, 9}));
    EXPECT_EQ(bytesOf(data, 32, 16), f32s({4, 5, 6, 7}));
    // A rejected stream does not fall back to being an ordinary property: "again" and "bad" appear
    // in neither list.
    EXPECT_TRUE(info->properties().empty());

    EXPECT_TRUE(log.contains(
        "ERROR: [Tavi] MaterialToEffectInfo: Bad or duplicated instancing stream 3 (again) in shaders/mat.fx\n"));
    EXPECT_TRUE(log.contains(
        "ERROR: [Tavi] MaterialToEffectInfo: Bad or duplicated instancing stream 12 (bad) in shaders/mat.fx\n"));
}

// Separates what is kept from what is skipped. An unused stream only earns a warning and stays, an
// unsupported plain type loses the whole stream, and an unsupported member loses just that member.
TEST_F(TaviMaterialToEffectInfo, StreamsThatAreLoggedAndKeptOrSkipped) {
    MaterialEffect m;
    const auto line = [](const std::string& text) { return text; };
    m.value("unusedStream", FLOAT4, 0, -1, "InstancingStream0");
    m.w.uniformBuffers[0].variables.back().flags = 2;
    m.value("ints", INT4, 16, -1, "InstancingStream1");
    // Turns member b into a texture inside the shared type table. It has to happen before infoOf
    // reads the effect.
    m.w.types[INST].members[1].type = TEXTURE2D;
    m.value("inst", INST, 32, -1, "InstancingStream2");
    meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING);
    const SmartPointer<Tavi::MaterialToEffectInfo> info = infoOf(m);

    // Comparing the complete list, not just searching it, also proves the order of the messages
    // and that nothing else was logged at this level.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  line("WARNING: [Tavi] MaterialToEffectInfo: Instancing stream 0 (unusedStream) in shaders/mat.fx is "
                       "defined but unused. Unused streams may cause performace degradation\n"),
                  line("ERROR: [Tavi] MaterialToEffectInfo: Invalid instance stream's InstancingStream1 type in "
                       "shaders/mat.fx\n"),
                  line("ERROR: [Tavi] MaterialToEffectInfo: Invalid member 'b' type in instance stream "
                       "InstancingStream2 type in shaders/mat.fx\n"),
              }));
    EXPECT_EQ(namesOf(info->instancedProperties()),
              (std::vector<std::string>{"unusedStream", "inst.a", "inst.c", "inst.d"}));
    // Without the float3, the float2 and the last float fit in the first 16-byte row.
    EXPECT_EQ(offsetsOf(info->instancedProperties()), (std::vector<uint16_t>{0, 16, 20, 28}));
    // "ints" leaves no empty entry behind, so stream number 2 sits at index 1. Its stride falls
    // from 32 to 16, since the members now end at 28 + 4 - 16 = 16 bytes.
    ASSERT_EQ(info->streams().size(), 2u);
    EXPECT_EQ(info->streams()[1].stride, 16);
}

// The "WorldPalette" semantic is what makes an effect count as skinned. The other skinning
// parameters are looked up by semantic as well, and a missing previous-frame palette gives a
// warning and a null pointer, not a failure.
TEST_F(TaviMaterialToEffectInfo, SkinningParameters) {
    MaterialEffect skinned;
    skinned.value("palette", FLOAT4X4, 0, -1, "WorldPalette");
    skinned.value("fade", FLOAT, 64, -1, "LodFade");
    skinned.value("wide", FLOAT4, 80, -1, "InstancingStream0", 2);
    meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING);
    const SmartPointer<Tavi::MaterialToEffectInfo> info = infoOf(skinned);
    EXPECT_EQ(info->worldPaletteParameter(), info->effect()->getParameterByName("palette"));
    EXPECT_EQ(info->lodFadeParameter(), info->effect()->getParameterByName("fade"));
    EXPECT_EQ(info->prevFrameWorldPaletteParameter(), nullptr);
    // "wide" has two elements, yet a skinned effect reports 1.
    EXPECT_EQ(info->minStreamElements(), 1u);
    // The first message has no line break at its end and the second has one; the comparison is
    // exact, so both must stay that way.
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "WARNING: [Tavi] MaterialToEffectInfo: Skinned Effect \"shaders/mat.fx\" has no "
            "\"PrevFrameWorldPalette\" parameter",
            "WARNING: [Tavi] MaterialToEffectInfo: Instancing stream 0 (wide) in skinned shader shaders/mat.fx is "
            "not one-element. It's not bad but memory is wasted\n"}));

    // The same "LodFade" semantic without a palette: the parameter exists in the effect but is not
    // reported.
    MaterialEffect plain;
    plain.value("fade", FLOAT, 0, -1, "LodFade");
    const SmartPointer<Tavi::MaterialToEffectInfo> unskinned = infoOf(plain, "shaders/plain.fx");
    EXPECT_EQ(unskinned->worldPaletteParameter(), nullptr);
    EXPECT_EQ(unskinned->lodFadeParameter(), nullptr);
    EXPECT_EQ(unskinned->minStreamElements(), Tavi::NO_STREAM);
}

// Color is in the table although the test never adds it. Color has id 0 and Shadows id 2, while
// other names get their ids from getTechniqueId.
TEST_F(TaviMaterialToEffectInfo, TechniqueTableByIdWithChannelTypes) {
    MaterialEffect m;
    m.technique("Shadows");
    m.technique("Outline", m.annotations({{"channelType", 1, u32s({3})}}));
    const SmartPointer<Tavi::MaterialToEffectInfo> info = infoOf(m);
    const Tavi::TechniqueId outline = Tavi::getTechniqueId("Outline");
    ASSERT_EQ(info->techniques().size(), 3u);
    // Flattens an entry into a comparable pair. "none" means that the id has no entry, which is
    // kept apart from "null", an entry without a technique.
    const auto entry = [&](Tavi::TechniqueId id) {
        const Tavi::MaterialTechnique* e = info->technique(id);
        if (e == nullptr)
            return std::pair<std::string, int>("none", Tavi::NO_CHANNEL);
        return std::pair<std::string, int>(e->technique != nullptr ? e->technique->getName() : "null", e->channelType);
    };
    EXPECT_EQ(entry(0), (std::pair<std::string, int>("Color", 0)));
    EXPECT_EQ(entry(1), (std::pair<std::string, int>("none", 5)));
    EXPECT_EQ(entry(2), (std::pair<std::string, int>("Shadows", 0)));
    EXPECT_EQ(entry(outline), (std::pair<std::string, int>("Outline", 3)));
    // One bit per channel type in use: Color and Shadows both set bit 0 and Outline sets bit 3, so
    // 1 + 8 = 9.
    EXPECT_EQ(info->channelMask(), 0b1001);
}

TEST_F(TaviMaterialToEffectInfo, ColorAndShadowsOnlyGiveTwoEntriesAndMaskOne) {
    MaterialEffect m;
    m.technique("Shadows");
    const SmartPointer<Tavi::MaterialToEffectInfo> info = infoOf(m);
    ASSERT_EQ(info->techniques().size(), 2u);
    EXPECT_EQ(info->techniques()[0].technique, info->effect()->getTechniqueByName("Color"));
    // Id 1 has no entry, yet techniques()[1] on the next line is Shadows, whose id is 2. Positions
    // in the table are not ids, so lookups by id must go through technique().
    EXPECT_EQ(info->technique(1), nullptr);
    EXPECT_EQ(info->techniques()[1].technique, info->effect()->getTechniqueByName("Shadows"));
    EXPECT_EQ(info->channelMask(), 1);
}

// Technique ids are process-wide: after an effect with many technique names, an effect with one
// more new name keeps a table as long as its own techniques, and finds each of them by its id.
TEST_F(TaviMaterialToEffectInfo, TheTechniqueTableIsSizedByTheEffectsOwnTechniques) {
    MaterialEffect many;
    for (int i = 0; i < 3000; ++i)
        many.technique(("Many" + std::to_string(i)).c_str());
    // 3000 added names plus Color. Building this info also hands out the ids that make the later
    // ones large.
    ASSERT_EQ(infoOf(many, "shaders/many.fx")->techniques().size(), 3001u);
    MaterialEffect m;
    m.technique("LaterNewName");
    m.technique("Color");
    const SmartPointer<Tavi::MaterialToEffectInfo> info = infoOf(m);
    // LaterNewName and Color. A table indexed directly by id would need thousands of entries here.
    EXPECT_EQ(info->techniques().size(), 2u);
    const Tavi::MaterialTechnique* later = info->technique(Tavi::getTechniqueId("LaterNewName"));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->technique, info->effect()->getTechniqueByName("LaterNewName"));
    // "Many7" has a valid id from the earlier effect, but this effect lacks the technique, so the
    // lookup must give null.
    EXPECT_EQ(info->technique(Tavi::getTechniqueId("Many7")), nullptr);
}

// Each case crosses one limit and expects exactly one error line. The builders capture nothing,
// which lets them convert to plain function pointers.
TEST_F(TaviMaterialToEffectInfo, LimitsFailTheInfoBeforeAnyDefault) {
    const struct {
        const char* name;
        void (*build)(MaterialEffect&);
        const char* line;
    } cases[] = {
        {"65 properties",
         [](MaterialEffect& m) {
             // 60 floats fill bytes 0 to 240 and the five streams follow, 16 bytes apart.
             // Instanced properties count towards the same limit: 60 + 5 = 65.
             for (uint32_t i = 0; i < 60; ++i)
                 m.value(("p" + std::to_string(i)).c_str(), FLOAT, 4 * i);
             for (uint32_t i = 0; i < 5; ++i)
                 m.value(("s" + std::to_string(i)).c_str(), FLOAT, 240 + 16 * i, -1,
                         ("InstancingStream" + std::to_string(i)).c_str());
         },
         "ERROR: [Tavi] MaterialToEffectInfo: Property count exceed maximum 65/64 in shaders/mat.fx\n"},
        // Offsets are 16-bit: property bytes or instance data beyond them would wrap.
        {"property bytes past 16-bit offsets",
         [](MaterialEffect& m) {
             // 4000 * 16 = 64000 bytes still fit; the 100 * 16 = 1600 of "more" bring the sum to
             // 65600, past 65535.
             m.value("big", FLOAT4, 0, MaterialEffect::EDITABLE, nullptr, 4000);
             m.value("more", FLOAT4, 64000, MaterialEffect::EDITABLE, nullptr, 100);
         },
         "ERROR: [Tavi] MaterialToEffectInfo: Property bytes exceed maximum 65600/65535 in shaders/mat.fx\n"},
        {"instance texture slots past 16-bit offsets",
         [](MaterialEffect& m) {
             // Texture slots are held to the same 65535 as bytes, so an array of 70000 fails even
             // without any instance bytes.
             m.texture("many", -1, "InstancingStream0", 70000);
             m.value("p", FLOAT, 0);
         },
         "ERROR: [Tavi] MaterialToEffectInfo: Instance data exceed maximum 65535 bytes or texture slots in "
         "shaders/mat.fx\n"},
        // Names of the compiled effect become StringIDs, which keep at most 16380 bytes.
        {"a property name too long to keep",
         [](MaterialEffect& m) {
             m.value("p", FLOAT, 0);
             // One byte over the longest name that is accepted.
             m.value(std::string(16381, 'n').c_str(), FLOAT, 4);
         },
         "ERROR: [Tavi] MaterialToEffectInfo: Property name of 16381 bytes is longer than 16380 bytes in "
         "shaders/mat.fx\n"},
    };
    for (const auto& c : cases) {
        MaterialEffect m;
        c.build(m);
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR);
        SmartPointer<Tavi::MaterialToEffectInfo> info(new Tavi::MaterialToEffectInfo());
        EXPECT_FALSE(info->createFromEffect(effectOf(m))) << c.name;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.name;
        // A failed info stays empty, with neither defaults nor techniques. isValid() remains true
        // all the same, so the failure has to be read from the return value of createFromEffect.
        EXPECT_TRUE(info->getDefaults().first.empty()) << c.name;
        EXPECT_TRUE(info->techniques().empty()) << c.name;
        EXPECT_TRUE(info->isValid()) << c.name;
    }
}

TEST_F(TaviMaterialToEffectInfo, TheEffectIsConsumedAndTheCounterFollowsLiveInfos) {
    MaterialEffect m;
    m.value("p", FLOAT, 0);
    // The counter is process-wide, so the test compares against its starting value instead of
    // assuming zero.
    const uint32_t before = Tavi::g_totalEffectInfos.load();
    Tavi::ManagedEffectPtr effect = effectOf(m);
    {
        SmartPointer<Tavi::MaterialToEffectInfo> info(new Tavi::MaterialToEffectInfo());
        // The constructor does the counting: the number rises before any effect is attached, and
        // falls when the last reference goes at the end of this block.
        EXPECT_EQ(Tavi::g_totalEffectInfos.load(), before + 1);
        EXPECT_TRUE(info->createFromEffect(std::move(effect)));
        EXPECT_EQ(effect, nullptr);
        // The reference was moved, not copied, which leaves the info as the effect's only owner.
        EXPECT_EQ(info->effect()->refCount(), 1);
    }
    EXPECT_EQ(Tavi::g_totalEffectInfos.load(), before);
}

// Each call passes a fresh copy of the pointer, because the argument is consumed and the test
// still needs its own reference.
TEST_F(TaviMaterialToEffectInfo, TheManagerSharesOneInfoPerEffect) {
    MaterialEffect m;
    m.value("p", FLOAT, 0);
    const Tavi::ManagedEffectPtr effect = effectOf(m);
    const auto manager = Tavi::MaterialManager::borrow();
    SmartPointer<Tavi::MaterialToEffectInfo> first = manager->getEffectInfo(Tavi::ManagedEffectPtr(effect));
    ASSERT_TRUE(first);
    EXPECT_EQ(manager->getEffectInfo(Tavi::ManagedEffectPtr(effect)), first);
    EXPECT_EQ(manager->getEffectInfo(nullptr), nullptr);
    // Drops the test's own reference; asking again for the same effect must still give an info.
    first = nullptr;
    EXPECT_NE(manager->getEffectInfo(Tavi::ManagedEffectPtr(effect)), nullptr);
}
