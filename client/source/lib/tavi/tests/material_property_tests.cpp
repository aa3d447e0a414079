// Material property model: parameter types by class, base type and columns, type names, the
// annotations that make a parameter editable, a colour or give it texts, and annotation defaults.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "material_fixture.hpp"
#include "tavi/materials/material_property.hpp"
#include "testing/effect_samples.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"

using meshfold::testing::f32s;
using meshfold::testing::literalPattern;
using meshfold::testing::logToStandardError;
using meshfold::testing::u32s;
using Tavi::Material;
using Tavi::PropertyType;

namespace {

// Sets only the three fields the type tests vary, so a test built on this must not rely on any
// other field of the description.
Xjfx::EffectParameterDesc descOf(uint32_t parameterClass, uint32_t type, uint32_t columns) {
    Xjfx::EffectParameterDesc desc;
    desc.class_ = parameterClass;
    desc.type_ = type;
    desc.columns_ = columns;
    return desc;
}

} // namespace

// Each row is class, base type and column count, then the expected type. The failure message
// prints the three inputs, because the loop gives no other sign of which row failed.
TEST(TaviMaterialProperty, TypeByClassBaseTypeAndColumns) {
    const PropertyType none = Tavi::NOT_A_PROPERTY;
    struct Case {
        uint32_t parameterClass, type, columns;
        PropertyType expected;
    };
    // The column count does not matter for class 0: base type 2 with 3 columns is still Int. In
    // class 1 it picks the vector, so base type 4 with 2, 3 or 4 columns gives Vector2, Vector3 or
    // Vector4, while 1 column, or base type 2, gives no property. Classes 2 and 3 both give Matrix
    // for base type 4, even with 2 columns.
    const Case cases[] = {
        {0, 1, 1, PropertyType::Bool},
        {0, 2, 3, PropertyType::Int},
        {0, 3, 1, PropertyType::UInt},
        {0, 4, 1, PropertyType::Float},
        {0, 5, 1, none},
        {1, 4, 2, PropertyType::Vector2},
        {1, 4, 3, PropertyType::Vector3},
        {1, 4, 4, PropertyType::Vector4},
        {1, 4, 1, none},
        {1, 2, 4, none},
        {1, 2, 2, none},
        {2, 4, 4, PropertyType::Matrix},
        {3, 4, 2, PropertyType::Matrix},
        {2, 2, 4, none},
        {4, 6, 1, PropertyType::Texture},
        {5, 4, 1, none},
        {7, 4, 1, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tavi::getPropertyType(descOf(c.parameterClass, c.type, c.columns)), c.expected)
            << c.parameterClass << " " << c.type << " " << c.columns;
    }
}

TEST(TaviMaterialProperty, ViewsThatAreNoTextureAreLoggedAndRefused) {
    // An object kind the material system does not know comes from the effect file: an ERROR and
    // no property, not the end of the process.
    const struct {
        uint32_t type;
        const char* line;
    } cases[] = {
        {7, "ERROR: [Tavi] MaterialToEffectInfo: Unordered Access View is not supported in material system\n"},
        {12, "ERROR: [Tavi] MaterialToEffectInfo: Unknown effect parameter object type 12\n"},
        {5, "ERROR: [Tavi] MaterialToEffectInfo: Unknown effect parameter object type 5\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps one row's lines out of the next. Comparing the whole
        // list also proves that exactly one line is logged per refusal.
        meshfold::testing::LogCapture log;
        EXPECT_EQ(Tavi::getPropertyType(descOf(4, c.type, 1)), Tavi::NOT_A_PROPERTY);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

// Names match exactly: another case, a trailing space, a missing last letter and the empty text
// all give no type.
TEST(TaviMaterialProperty, TypeFromName) {
    const struct {
        const char* text;
        std::optional<PropertyType> expected;
    } cases[] = {
        {"Bool", PropertyType::Bool},       {"Int", PropertyType::Int},
        {"UInt", PropertyType::UInt},       {"Float", PropertyType::Float},
        {"Texture", PropertyType::Texture}, {"Vector2", PropertyType::Vector2},
        {"Vector3", PropertyType::Vector3}, {"Vector4", PropertyType::Vector4},
        {"Matrix", PropertyType::Matrix},   {"bool", std::nullopt},
        {"Texture ", std::nullopt},         {"", std::nullopt},
        {"Textur", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tavi::getPropertyTypeFromName(c.text, std::strlen(c.text)), c.expected) << c.text;
        // Accepted names must also survive the way back from type to name, which keeps the two
        // mappings in step.
        if (c.expected) {
            EXPECT_STREQ(Tavi::propertyTypeName(*c.expected), c.text);
        }
    }
    // The name of a non-property is a null pointer, not an empty text, so a caller must check it
    // before using it as a string.
    EXPECT_EQ(Tavi::propertyTypeName(Tavi::NOT_A_PROPERTY), nullptr);
}

class TaviMaterialAnnotations : public MaterialFixture {
protected:
    // Parameters with every annotation rule: "both", "onlyFlag", "plain", "widget", "hdr",
    // "lowerWidget", "texts", the empty-default texture "noDefault" and the structure "inst".
    Tavi::ManagedEffectPtr annotated() {
        // Text annotations are written with their terminating zero, so each length is one more
        // than the letters: "ColorPicker" has 11 letters and is stored as 12 bytes. A changed text
        // needs its length changed too.
        MaterialEffect m;
        // The flag is 0 here but a UIName is present, and the test still expects the parameter to
        // be editable: either one is enough.
        const int32_t both = m.annotations({{"artistEditable", 4, u32s({0})}, {"UIName", 5, std::string("B", 2)}});
        const int32_t onlyFlag = m.annotations({{"artistEditable", 4, u32s({1})}});
        const int32_t widget = m.annotations({{"UIWidget", 5, std::string("ColorPicker", 12)}});
        const int32_t hdr = m.annotations({{"UIWidget", 5, std::string("HDRColorPicker", 15)}});
        const int32_t lower = m.annotations({{"UIWidget", 5, std::string("colorPicker", 12)}});
        const int32_t texts = m.annotations({{"UIName", 5, std::string("Name", 5)},
                                             {"UIDesc", 5, std::string("Desc", 5)},
                                             {"UIGroup", 5, std::string("Group", 6)},
                                             {"UIWidget", 5, std::string("Slider", 7)}});
        // A length of 1 stores just the terminator, so the annotation exists but names no texture.
        const int32_t noDefault = m.annotations({{"Default", 5, std::string("", 1)}});
        // Defaults of structure members sit on the structure's own parameter, under the member's
        // name followed by "_Default". Here a has 4 bytes, b and c 16 each.
        const int32_t members = m.annotations({{"a_Default", 3, f32s({7.5f})},
                                               {"b_Default", 6, f32s({1, 2, 3, 4})},
                                               {"c_Default", 6, f32s({5, 6, 7, 8})}});
        m.value("both", FLOAT, 0, both);
        m.value("onlyFlag", FLOAT, 4, onlyFlag);
        // -1 stands where the others pass their annotation set, so "plain" covers the case with no
        // annotations.
        m.value("plain", FLOAT, 8, -1);
        m.value("widget", FLOAT4, 16, widget);
        m.value("hdr", FLOAT4, 32, hdr);
        m.value("lowerWidget", FLOAT4, 48, lower);
        m.value("texts", FLOAT, 64, texts);
        m.value("inst", INST, 80, members);
        m.texture("noDefault", noDefault);
        return effectOf(m);
    }
};

TEST_F(TaviMaterialAnnotations, EditableColourAndTexts) {
    const Tavi::ManagedEffectPtr effect = annotated();
    const auto p = [&](const char* name) { return effect->getParameterByName(name, true); };
    EXPECT_TRUE(Material::isArtistEditable(p("both")));
    EXPECT_TRUE(Material::isArtistEditable(p("onlyFlag")));
    EXPECT_FALSE(Material::isArtistEditable(p("plain")));
    // A parameter built from the effect alone is a valid pointer, so it passes the null check that
    // is fatal elsewhere and is simply not editable.
    const Tavi::EffectParameter empty(*effect);
    EXPECT_FALSE(Material::isArtistEditable(&empty));

    EXPECT_TRUE(Material::isColorProperty(p("widget")));
    EXPECT_TRUE(Material::isColorProperty(p("hdr")));
    // The widget name is compared with case, so "colorPicker" does not mark a colour.
    EXPECT_FALSE(Material::isColorProperty(p("lowerWidget")));
    EXPECT_FALSE(Material::isColorProperty(p("plain")));

    EXPECT_EQ(Material::propertyUIName(p("texts")), "Name");
    EXPECT_EQ(Material::propertyUIDesc(p("texts")), "Desc");
    EXPECT_EQ(Material::propertyUIGroup(p("texts")), "Group");
    EXPECT_EQ(Material::propertyUIWidget(p("texts")), "Slider");
    EXPECT_EQ(Material::propertyUIName(p("plain")), "");
    EXPECT_EQ(Material::propertyUIWidget(p("plain")), "");

    // An empty default and an absent one end alike, in a null texture.
    EXPECT_EQ(Tavi::loadDefaultTexture(p("noDefault")), nullptr);
    EXPECT_EQ(Tavi::loadDefaultTexture(p("plain")), nullptr);
}

// The part after the last dot picks the annotation, so "x.inst.b" reads b_Default. The byte count
// then cuts the copy: 12 bytes of b give 1, 2, 3, and 6 bytes of c give 5 and the first two bytes
// of 6. Asking for 80 bytes when 16 are stored copies nothing, as do an unknown member, a path
// without a dot and a count of 0.
TEST_F(TaviMaterialAnnotations, MemberDefaultsByByteCount) {
    const Tavi::ManagedEffectPtr effect = annotated();
    const Tavi::EffectParameter* inst = effect->getParameterByName("inst", true);
    const struct {
        const char* path;
        uint32_t bytes;
        std::string expected; // the first 16 bytes of a destination of 0xAB bytes afterwards
    } cases[] = {
        {"inst.a", 4, f32s({7.5f}) + std::string(12, '\xAB')},
        {"x.inst.b", 12, f32s({1, 2, 3}) + std::string(4, '\xAB')},
        {"inst.c", 6, f32s({5}) + std::string(f32s({6}).data(), 2) + std::string(10, '\xAB')},
        {"inst.b", 80, std::string(16, '\xAB')},
        {"inst.d", 4, std::string(16, '\xAB')},
        {"inst", 4, std::string(16, '\xAB')},
        {"", 4, std::string(16, '\xAB')},
        {"inst.b", 0, std::string(16, '\xAB')},
    };
    for (const auto& c : cases) {
        std::array<char, 80> destination{};
        // A non-zero fill tells untouched bytes from copied zeros, which floats such as 1.0
        // contain.
        destination.fill('\xAB');
        Tavi::loadDefaultValueFromAnnotation(inst, c.path, destination.data(), c.bytes);
        EXPECT_EQ(std::string(destination.data(), 16), c.expected) << c.path << " " << c.bytes;
        // The other 64 of the 80 bytes must keep the fill, which shows that no copy ran past the
        // first 16.
        EXPECT_EQ(std::string(destination.data() + 16, 64), std::string(64, '\xAB')) << c.path;
    }
}

TEST_F(TaviMaterialAnnotations, NullParametersAreFatal) {
    const struct {
        // Lambdas without captures convert to plain function pointers, so the calls fit in a
        // table.
        void (*call)();
        // The texts hold the asserted expression, including the argument's name, which differs
        // between functions: renaming an argument there changes the expected text here.
        const char* text;
    } cases[] = {
        {[] { Material::isArtistEditable(nullptr); }, "ASSERTION FAILED: parameter != Tavi::INVALID_HANDLE"},
        {[] { Material::isColorProperty(nullptr); }, "ASSERTION FAILED: parameter != Tavi::INVALID_HANDLE"},
        {[] { Material::propertyUIName(nullptr); }, "ASSERTION FAILED: parameter != Tavi::INVALID_HANDLE"},
        {[] { Material::propertyUIGroup(nullptr); }, "ASSERTION FAILED: hParameter != Tavi::INVALID_HANDLE"},
        {[] { Tavi::loadDefaultTexture(nullptr); }, "ASSERTION FAILED: handle != Tavi::INVALID_HANDLE"},
        {[] { Tavi::loadDefaultValueFromAnnotation(nullptr, "a.b", nullptr, 4); },
         "ASSERTION FAILED: handle != Tavi::INVALID_HANDLE"},
    };
    for (const auto& c : cases) {
        // The statement runs in a child process whose standard error is matched, so the log is
        // redirected inside it, and the parent's logging stays as it was.
        EXPECT_DEATH(
            {
                logToStandardError();
                c.call();
            },
            literalPattern(c.text));
    }
}
