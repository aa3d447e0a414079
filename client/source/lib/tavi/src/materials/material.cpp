// Materials and material instances: values copied from the effect's defaults, written into an
// effect context's uniform-buffer copies and view tables, techniques chosen by id or pass.
#include "tavi/materials/material.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "cstdrq/rq_assert.hpp"
#include "material_log.hpp"
#include "red/hash/murmur_hash3.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/materials/material_manager.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/textures/base_texture.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/shader.hpp"

namespace Tavi {

std::atomic<uint32_t> g_totalMaterials{0};
std::atomic<uint32_t> g_totalMaterialInstances{0};

namespace {

// MurmurHash3 of the texture list as it lies in memory: the object addresses in slot order.
uint32_t hashTextures(const MaterialTextures& textures) {
    std::vector<const BaseTexture*> addresses(textures.size());
    std::transform(textures.begin(), textures.end(), addresses.begin(),
                   [](const SmartPointer<BaseTexture>& texture) { return texture.get(); });
    return red::murmurHash3_x86_32(addresses.data(), addresses.size() * sizeof(const BaseTexture*), 0);
}

// System value types of the inputs that the input assembler makes itself.
constexpr uint32_t SYSTEM_VALUE_VERTEX_ID = 6;
constexpr uint32_t SYSTEM_VALUE_INSTANCE_ID = 8;
// Data semantics of an input that no vertex element feeds, and of one whose name is no element usage.
constexpr uint8_t GENERATED_INPUT = 8;
constexpr uint8_t OTHER_INPUT = 9;

// The data semantic of a vertex shader input: its semantic name (compared without regard to case,
// as the shader compiler takes them) names the element usage that feeds it. Vertex and instance
// ids come from the input assembler, not from a vertex element.
uint8_t dataSemanticOf(const Xjfx::ShaderSignatureElement& input) {
    const auto named = [&input](std::string_view name) {
        return std::equal(input.semanticName.begin(), input.semanticName.end(), name.begin(), name.end(),
                          [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    };
    if (input.systemValueType == SYSTEM_VALUE_VERTEX_ID || input.systemValueType == SYSTEM_VALUE_INSTANCE_ID ||
        named("SV_VERTEXID") || named("SV_INSTANCEID")) {
        return GENERATED_INPUT;
    }
    struct Usage {
        std::string_view name;
        uint8_t usage;
    };
    constexpr Usage USAGES[] = {
        {"POSITION", VertexUsage::POSITION},
        {"SV_POSITION", VertexUsage::POSITION},
        {"BLENDWEIGHT", VertexUsage::BLEND_WEIGHTS},
        {"BLENDINDICES", VertexUsage::BLEND_INDICES},
        {"NORMAL", VertexUsage::NORMAL},
        {"TEXCOORD", VertexUsage::TEXCOORD},
        {"TANGENT", VertexUsage::TANGENT},
        {"BINORMAL", VertexUsage::BINORMAL},
        {"COLOR", VertexUsage::COLOR},
    };
    for (const Usage& usage : USAGES) {
        if (named(usage.name)) {
            return mapVertexSemanticToDataSemantic(usage.usage);
        }
    }
    return OTHER_INPUT;
}

// The input parameters a vertex shader declares, or nothing when its blob carries no usable input
// signature.
std::optional<std::vector<VertexShaderInputParameter>> vertexShaderInputSignature(const Xjfx::Shader* shader) {
    const Xjfx::ShaderSignature* signature = shader != nullptr ? shader->getInputSignature() : nullptr;
    if (signature == nullptr) {
        return std::nullopt;
    }
    std::vector<VertexShaderInputParameter> parameters;
    parameters.reserve(signature->size());
    for (const Xjfx::ShaderSignatureElement& input : *signature) {
        VertexShaderInputParameter parameter;
        parameter.semantic = dataSemanticOf(input);
        parameter.semanticIndex = input.semanticIndex;
        parameter.componentType = input.componentType;
        parameter.registerIndex = input.registerIndex;
        parameter.componentMask = input.mask;
        parameters.push_back(parameter);
    }
    return parameters;
}

void reportTextures(const MaterialTextures& textures, const std::function<void(BaseTexture*)>& function) {
    for (const SmartPointer<BaseTexture>& texture : textures) {
        if (texture) {
            function(texture.get());
        }
    }
}

} // namespace

// --- Material ------------------------------------------------------------------------------------

Material::Material(SmartPointer<MaterialToEffectInfo>&& info) {
    RQ_ASSERT_TEXT(info.exists(), "info.exists()");
    takeInfo(std::move(info));
    g_totalMaterials.fetch_add(1);
}

Material::~Material() {
    // Any thread may drop the last reference; a material that outlives its manager has no registry
    // to leave.
    if (const auto manager = MaterialManager::borrow()) {
        manager->remove(m_id, this);
    }
    g_totalMaterials.fetch_sub(1);
    m_textures.clear();
    m_values.clear();
    m_info = nullptr;
}

void Material::setInfo(SmartPointer<MaterialToEffectInfo>&& info) { takeInfo(std::move(info)); }

void Material::takeInfo(SmartPointer<MaterialToEffectInfo>&& info) {
    m_info = std::move(info);
    m_parametersHash = 0;
    m_sortOrder = 0;
    m_values = m_info->getDefaults().first;
    m_textures = m_info->getDefaults().second;
    recomputeParametersHash();
}

void Material::recomputeParametersHash() {
    const uint64_t values = red::murmurHash3_x86_32(m_values.data(), m_values.size(), 0);
    m_parametersHash = (uint64_t{hashTextures(m_textures)} << 32) | values;
}

void Material::writeValues(ManagedEffectContext& effectContext) const {
    // The effect context's writes check each property against the parameter as loaded (a texture
    // property takes a view, a value property bytes up to the parameter's size) and lay an array
    // out at its element stride; a context that could not be bound takes nothing.
    for (const MaterialProperty& property : m_info->properties()) {
        if (property.type == PropertyType::Texture) {
            const SmartPointer<BaseTexture>& texture = m_textures[property.offset];
            // The view and its texture are held by the context until its draw has ended; a render
            // target's view comes with its record, and one withheld leaves the draw drawing nothing.
            if (texture) {
                effectContext.set(property.parameter, texture->srvForDrawing());
            } else {
                effectContext.set(property.parameter, HeldView<ari::ShaderResourceView>{});
            }
        } else if (property.size != 0) {
            effectContext.set(property.parameter, &m_values[property.offset], property.size);
        }
    }
}

ManagedEffectContext* Material::applyMaterial(RenderCommandContext& context) const {
    RQ_ASSERT_TEXT(m_info.exists() && m_info->isValid(), "m_info.exists() && m_info->isValid()");
    ManagedEffectContext* effectContext = context.getEffectContext(m_info->effect().get());
    writeValues(*effectContext);
    return effectContext;
}

ManagedEffectContext* Material::applyMaterialByTechnique(RenderCommandContext& context, TechniqueId techniqueId) const {
    ManagedEffectContext* effectContext = applyMaterial(context);
    for (const TechniqueId id : {techniqueId, techniqueIdFromPass(RenderPass::Color)}) {
        const MaterialTechnique* entry = m_info->technique(id);
        // The technique's handle is judged under the effect context's lock, which a release or
        // reload that rewrites it holds.
        if (entry != nullptr && entry->technique != nullptr &&
            entry->technique->getEffect() == &effectContext->effect() &&
            effectContext->selectTechnique(entry->technique)) {
            return effectContext;
        }
    }
    // Neither the technique nor the Color one: no technique can be selected, nothing is drawn.
    return nullptr;
}

ManagedEffectContext* Material::applyMaterialByPass(RenderCommandContext& context, RenderPass pass) const {
    return applyMaterialByTechnique(context, techniqueIdFromPass(pass));
}

SmartPointer<Material> Material::clone(SmartPointer<ManagedEffect>&& effect, ResourceID newId) const {
    SmartPointer<ManagedEffect> target = std::move(effect);
    if (!target) {
        target = m_info->effect();
    }
    // A material may be held, and cloned on any thread, after its manager's end: without a manager
    // there is nothing to make the clone with.
    const auto manager = MaterialManager::borrow();
    if (!manager) {
        MaterialLog::log(ZQ::LogLevel::INFO, "Material::clone: no material manager to clone {} with\n",
                         resmgr::getResourcePath(target ? target->resourceId() : ResourceID()));
        return nullptr;
    }
    SmartPointer<Material> newMaterial = manager->create(std::move(target));
    if (!newMaterial) {
        // The effect gave no material: there is no clone either.
        return nullptr;
    }
    for (const MaterialProperty& newProp : newMaterial->m_info->properties()) {
        const MaterialProperty* oldProp = m_info->findProperty(newProp.nameId);
        if (oldProp == nullptr) {
            continue;
        }
        // The two effects are files: a property of the same name but another type or size keeps
        // the new effect's default, as a missing one does.
        if (newProp.type != oldProp->type || (newProp.type != PropertyType::Texture && newProp.size != oldProp->size)) {
            MaterialLog::log(ZQ::LogLevel::WARNING,
                             "Material::clone: property {} has another type or size in {}; it keeps the default of "
                             "the new effect\n",
                             resmgr::getString(newProp.nameId).value_or(""),
                             resmgr::getResourcePath(newMaterial->m_info->effect()->resourceId()));
            continue;
        }
        if (newProp.type == PropertyType::Texture) {
            newMaterial->m_textures[newProp.offset] = m_textures[oldProp->offset];
        } else {
            std::memcpy(&newMaterial->m_values[newProp.offset], &m_values[oldProp->offset], newProp.size);
        }
    }
    newMaterial->m_id = newId;
    newMaterial->m_sortOrder = m_sortOrder;
    newMaterial->recomputeParametersHash();
    return newMaterial;
}

SmartPointer<MaterialInstance> Material::createInstance(StringID name) {
    return SmartPointer<MaterialInstance>(new MaterialInstance(SmartPointer<Material>(this), name));
}

void Material::forEachTexture(const std::function<void(BaseTexture*)>& function) const {
    reportTextures(m_textures, function);
}

namespace {

// The vertex shader of the first pass of the Color technique; the caller holds the effect's lock.
const Xjfx::Shader* colorVertexShader(const MaterialToEffectInfo& info) {
    const MaterialTechnique* entry = info.technique(techniqueIdFromPass(RenderPass::Color));
    if (entry == nullptr || entry->technique == nullptr || !entry->technique->isValid()) {
        return nullptr;
    }
    Xjfx::Effect& effect = info.effect()->getInternalEffect();
    const Xjfx::Technique* technique = effect.getTechniqueByHandle(entry->technique->getHandle());
    if (technique == nullptr || technique->passes.empty()) {
        return nullptr;
    }
    Xjfx::EffectBinding binding(effect);
    if (effect.setupEffectBinding(binding) == nullptr) {
        return nullptr;
    }
    return effect.selectShader(technique->passes.front().vsResIdx, binding);
}

} // namespace

bool Material::useVertexShader(const std::function<void(const Xjfx::Shader&)>& use) const {
    // The shader lies in the compiled effect, which a reload or release frees: it is used while
    // the effect is held, and never handed out.
    const auto reading = m_info->effect()->readLock();
    const Xjfx::Shader* shader = colorVertexShader(*m_info);
    if (shader == nullptr) {
        return false;
    }
    use(*shader);
    return true;
}

const PrimitiveVertexFormat* Material::getPrimitiveVertexFormat() const {
    // The signature lies in the compiled effect: it is matched while the effect is held.
    const PrimitiveVertexFormat* format = nullptr;
    useVertexShader([&format](const Xjfx::Shader& shader) {
        const std::optional<std::vector<VertexShaderInputParameter>> signature = vertexShaderInputSignature(&shader);
        format = signature ? PrimitiveVertexFormat::getMostCompatibleFormat(*signature) : nullptr;
    });
    if (format == nullptr) {
        MaterialLog::log(ZQ::LogLevel::WARNING, "Couldn't get registered vertex format for material {}\n",
                         resmgr::getResourcePath(m_id));
    }
    return format;
}

// --- MaterialInstance ----------------------------------------------------------------------------

MaterialInstance::MaterialInstance(SmartPointer<Material>&& parentMaterial, StringID name) {
    RQ_ASSERT_TEXT(parentMaterial.exists(), "parentMaterial.exists()");
    m_material = std::move(parentMaterial);
    m_name = name;
    const MaterialToEffectInfo& info = *m_material->info();
    m_values = info.getInstanceDefaults().first;
    m_textures = info.getInstanceDefaults().second;
    recomputeParametersHash();
    for (uint32_t pass = 0; pass < kRenderPassCount; ++pass) {
        const MaterialTechnique* entry = info.technique(techniqueIdFromPass(static_cast<RenderPass>(pass)));
        m_passChannels[pass] = entry != nullptr ? entry->channelType : NO_CHANNEL;
    }
    g_totalMaterialInstances.fetch_add(1);
}

MaterialInstance::~MaterialInstance() {
    g_totalMaterialInstances.fetch_sub(1);
    m_textures.clear();
    m_values.clear();
    m_material = nullptr;
}

void MaterialInstance::recomputeParametersHash() { m_parametersHash = hashTextures(m_textures); }

void MaterialInstance::forEachTexture(const std::function<void(BaseTexture*)>& function) const {
    RQ_ASSERT_TEXT(m_material.exists(), "m_material.exists()");
    reportTextures(m_textures, function);
    m_material->forEachTexture(function);
}

} // namespace Tavi
