// Fuzz harness of the material loader: the input is a ".rqm" file's bytes, opened as the resource
// manager opens a section (XML when it parses as XML, binary otherwise), loaded as a material and
// as a material instance. A loaded record must be consistent (every property id inside its
// type's array); its values are then loaded into a property list of every type by the record's
// own names, so that mismatched types and textures without a texture manager are walked too.
// Every record is released as the database releases it. Then the file is taken as a caller takes
// it: written where the material's name points, read by the prototype database, made into a
// material by the material manager over the effect it names (with its textures loaded by the
// texture manager), and applied and drawn by its Color pass with a writable depth target bound and
// the effect host's updates switched on. The seeds name "shaders/a.fx", an effect with an editable
// value of every property type, a texture and a value array, whose shaders read them all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "drawing_renderer.hpp"
#include "fuzz_support.hpp"
#include "resmgr/prototype_requests.hpp"
#include "scratch_root.hpp"
#include "tavi/materials/material_manager.hpp"
#include "tavi/materials/material_storage.hpp"
#include "tavi/prototypes/material_loader.hpp"
#include "tavi/textures/base_texture.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/effect_samples.hpp"

namespace {

const std::string kMaterial = "materials/a.rqm";
ResourceID g_materialId;
tavi_fuzz::DrawingRenderer* g_renderer = nullptr;

using tavi_fuzz::release;

uint32_t countOf(const Tavi::MaterialPrototype& r, uint32_t type) {
    const uint8_t counts[] = {r.boolValuesCount,    r.intValuesCount,     r.uintValuesCount,
                              r.floatValuesCount,   r.textureValuesCount, r.vector2ValuesCount,
                              r.vector3ValuesCount, r.vector4ValuesCount, r.matrixValuesCount};
    return type < 9 ? counts[type] : 0;
}

void checkAndLoad(const Tavi::MaterialPrototype& record) {
    std::vector<Tavi::MaterialProperty> properties;
    for (uint32_t i = 0; i < record.propertiesCount; ++i) {
        const Tavi::PropertyID id = record.propertyIds[i];
        if (Tavi::propertyIdIndex(id) >= countOf(record, Tavi::propertyIdType(id))) {
            std::abort();
        }
        Tavi::MaterialProperty property;
        property.nameId = record.propertyNameIds[i];
        property.type = static_cast<Tavi::PropertyType>((i + record.propertyNameIds[i].value) % 9);
        property.offset = static_cast<uint16_t>(properties.size() * 64);
        property.size = 64;
        if (property.type == Tavi::PropertyType::Texture) {
            property.offset = static_cast<uint16_t>(properties.size());
        }
        properties.push_back(property);
    }
    std::vector<uint8_t> values(properties.size() * 64);
    Tavi::MaterialTextures textures(properties.size());
    Tavi::loadProperties(properties, values, textures, record, g_materialId, "fuzz");
}

// The effect the seeds name: one "Material" buffer with an editable value of each property type
// (each on rows of its own) and an editable array of four float2, and an editable texture, all read
// by the vertex and pixel shader of the one pass of "Color".
std::string materialEffect() {
    using namespace meshfold::testing;
    EffectImageWriter w;
    w.types = {{"float", 3, 1, 1, 1, 4, {}},   {"float2", 3, 2, 2, 1, 8, {}},    {"float3", 3, 2, 3, 1, 12, {}},
               {"float4", 3, 2, 4, 1, 16, {}}, {"float4x4", 3, 3, 4, 4, 64, {}}, {"int", 1, 1, 1, 1, 4, {}},
               {"uint", 2, 1, 1, 1, 4, {}},    {"bool", 4, 1, 1, 1, 4, {}},      {"Texture2D", 5, 4, 1, 1, 0, {}}};
    w.annotationLists = {{{"UIName", 5, std::string("Value", 6)}}};
    EffectUniformBuffer buffer{0, "Material", -1, {}, {}};
    struct Value {
        const char* name;
        uint32_t type;
        uint32_t elements;
        uint32_t rows;
    };
    uint32_t offset = 0;
    for (const Value& value :
         {Value{"a", 0, 1, 1}, Value{"w", 1, 1, 1}, Value{"v", 2, 1, 1}, Value{"tint", 3, 1, 1}, Value{"m", 4, 1, 4},
          Value{"i", 5, 1, 1}, Value{"u", 6, 1, 1}, Value{"b", 7, 1, 1}, Value{"uv", 1, 4, 4}}) {
        // Array elements start on rows of their own: the stride is what pads an element to a row.
        const uint32_t stride = value.elements > 1 ? 16 - w.types[value.type].elementSize : 0;
        buffer.variables.push_back({0, value.name, {}, value.type, offset, value.elements, stride, 0});
        offset += 16 * value.rows;
    }
    buffer.defaults = std::string(offset, '\x01');
    w.uniformBuffers = {buffer};
    w.shaderResourceViews = {{0, "t", {}, 0, 8, 1}};
    w.resourceLists.uniformBuffers = {0};
    w.resourceLists.shaderResourceViews = {0};
    w.resourceLists.shaders = {0, 1};
    ShaderBlobWriter vertexShader;
    vertexShader.bindings = {{KIND_UNIFORM_BUFFER, 0, 0}};
    ShaderBlobWriter pixelShader;
    pixelShader.bindings = {{KIND_UNIFORM_BUFFER, 0, 0}, {KIND_SRV, 0, 0}};
    w.shaders = {vertexShader.bytes(), pixelShader.bytes()};
    EffectPass pass{"p0"};
    pass.vertexShader = 0;
    pass.pixelShader = 1;
    w.techniques = {{"Color", -1, {pass}}};
    return w.bytes();
}

// The file as a caller takes it: the record read again from the file by the prototype database,
// the material made of it over its effect, applied and drawn.
void drawAsMaterial(const std::uint8_t* data, std::size_t size) {
    if (!meshfold::fuzz::writeFile(meshfold::fuzz::scratchDirectory() / kMaterial, data, size)) {
        std::abort();
    }
    resmgr::withPrototype<Tavi::MaterialPrototype>(g_materialId, true, [](const Tavi::MaterialPrototype*) {});
    tavi_fuzz::DrawingFrame frame(*g_renderer);
    if (SmartPointer<Tavi::Material> material = Tavi::MaterialManager::borrow()->create(g_materialId, false)) {
        frame.drawMaterial(*material);
        // Saved as a caller saves it, the record loads back as the same values.
        Tavi::MaterialPrototype saved;
        if (material->save(saved)) {
            const std::vector<uint8_t> before = material->values();
            material->load(g_materialId, saved);
            if (material->values() != before) {
                std::abort();
            }
        }
        release(saved);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_materialId = tavi_fuzz::mountScratchRoot(kMaterial);
    g_renderer = &tavi_fuzz::DrawingRenderer::start();
    const std::string effect = materialEffect();
    tavi_fuzz::writeCompiledEffect("shaders/a.fx", reinterpret_cast<const std::uint8_t*>(effect.data()), effect.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DataSectionPtr section = tavi_fuzz::sectionOf(data, size);
    if (!section) {
        return 0;
    }
    Tavi::MaterialPrototype material;
    if (Tavi::loadFromDataSection(material, g_materialId, section)) {
        checkAndLoad(material);
    }
    release(material);

    Tavi::MaterialPrototype instance;
    if (Tavi::readFromDataSection(instance, section)) {
        checkAndLoad(instance);
    }
    release(instance);

    drawAsMaterial(data, size);
    return 0;
}
