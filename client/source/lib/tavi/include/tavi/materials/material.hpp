// Tavi::Material: one set of property values for one effect, laid out by the effect's
// MaterialToEffectInfo (a value buffer and a texture list). Applying a material to a render
// command context writes the values into the effect's uniform-buffer copies of that context,
// binds the textures and selects the technique of a technique id or render pass.
//
// Tavi::MaterialInstance: the per-instance values of a material (the properties that the effect
// declares in instancing streams); everything else comes from its material.
//
// Neither carries a lock: applying only reads, and any number of threads may apply one material to
// their own contexts at once; changing a material must not overlap with applying it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/effects/render_pass.hpp"
#include "tavi/materials/material_to_effect_info.hpp"

namespace Xjfx {
class Shader;
}

namespace Tavi {

class BaseTexture;
class MaterialInstance;
struct MaterialPrototype;
class PrimitiveVertexFormat;
class RenderCommandContext;

// Live materials and material instances.
extern std::atomic<uint32_t> g_totalMaterials;
extern std::atomic<uint32_t> g_totalMaterialInstances;

class Material final : public SafeReferenceCountBase<StandardDeleter> {
public:
    // Takes the info (consumed) and starts from its defaults.
    explicit Material(SmartPointer<MaterialToEffectInfo>&& info);
    // Leaves the material manager's map (when it still names this material).
    ~Material() override;
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // Makes the info (consumed) the material's and starts again from its defaults; keeps the id.
    void setInfo(SmartPointer<MaterialToEffectInfo>&& info);

    // Writes the values into the effect's context of the render command context and returns it;
    // the technique is left as it was.
    ManagedEffectContext* applyMaterial(RenderCommandContext& context) const;
    // As applyMaterial, and selects the technique of the id, else that of the Color pass. Null,
    // with the values written, when the effect has neither: there is nothing to draw with.
    ManagedEffectContext* applyMaterialByTechnique(RenderCommandContext& context, TechniqueId techniqueId) const;
    ManagedEffectContext* applyMaterialByPass(RenderCommandContext& context, RenderPass pass) const;

    // A new material of the effect (consumed; null means this material's effect) from the material
    // manager, with the values of this material's properties of the same names; not registered.
    // Null (INFO) after the material manager's end, and null when the effect gives no material.
    SmartPointer<Material> clone(SmartPointer<ManagedEffect>&& effect, ResourceID newId) const;
    SmartPointer<MaterialInstance> createInstance(StringID name);

    // Calls the function for each texture, in slot order, skipping empty slots.
    void forEachTexture(const std::function<void(BaseTexture*)>& function) const;

    // Calls `use` with the vertex shader of the first pass of the Color technique while the effect
    // is held (a reload or release frees the shader, so none is handed out; `use` must not take
    // the effect's lock again); false, without a call, when there is none.
    bool useVertexShader(const std::function<void(const Xjfx::Shader&)>& use) const;
    // The registered vertex format that best fits that shader's input signature, or null (with a
    // WARNING).
    const PrimitiveVertexFormat* getPrimitiveVertexFormat() const;

    void recomputeParametersHash();

    // Takes the id, the record's sort order and its values by property name, then recomputes the
    // hash; values the record does not mention stay as they are. Always true.
    bool load(ResourceID id, const MaterialPrototype& proto);
    // Clears the record and fills it with the effect, the sort order and the values that differ
    // from the effect's defaults. False, after an ERROR, when a load would not take the record
    // back (see saveProperties); its values are then left out.
    [[nodiscard]] bool save(MaterialPrototype& proto) const;

    const SmartPointer<MaterialToEffectInfo>& info() const { return m_info; }
    const std::vector<uint8_t>& values() const { return m_values; }
    std::vector<uint8_t>& values() { return m_values; }
    const MaterialTextures& textures() const { return m_textures; }
    MaterialTextures& textures() { return m_textures; }
    uint64_t parametersHash() const { return m_parametersHash; }
    int32_t sortOrder() const { return m_sortOrder; }
    void setSortOrder(int32_t sortOrder) { m_sortOrder = sortOrder; }
    ResourceID id() const { return m_id; }
    void setId(ResourceID id) { m_id = id; }

    // Annotation rules of effect parameters: editable by artists ("artistEditable" true or a
    // "UIName"), a colour ("UIWidget" "ColorPicker" or "HDRColorPicker"), and the interface texts
    // (empty when absent).
    static bool isArtistEditable(const EffectParameter* parameter);
    static bool isColorProperty(const EffectParameter* parameter);
    static std::string propertyUIName(const EffectParameter* parameter);
    static std::string propertyUIDesc(const EffectParameter* parameter);
    static std::string propertyUIGroup(const EffectParameter* parameter);
    static std::string propertyUIWidget(const EffectParameter* parameter);

private:
    void takeInfo(SmartPointer<MaterialToEffectInfo>&& info);
    void writeValues(ManagedEffectContext& effectContext) const;

    SmartPointer<MaterialToEffectInfo> m_info;
    std::vector<uint8_t> m_values;
    MaterialTextures m_textures;
    uint64_t m_parametersHash = 0;
    int32_t m_sortOrder = 0;
    ResourceID m_id;
};

class MaterialInstance : public SafeReferenceCountBase<StandardDeleter> {
public:
    MaterialInstance(SmartPointer<Material>&& parentMaterial, StringID name);
    ~MaterialInstance() override;
    MaterialInstance(const MaterialInstance&) = delete;
    MaterialInstance& operator=(const MaterialInstance&) = delete;

    // The instance's own textures, then its material's, in slot order, skipping empty slots.
    void forEachTexture(const std::function<void(BaseTexture*)>& function) const;
    void recomputeParametersHash();

    // Takes the name from the low 4 bytes of the record's `fxPathId` and the per-instance values
    // by property name. Always true.
    bool load(const MaterialPrototype& proto);
    // Clears the record up to its `fxPathId` (the sort order stays), writes the name into the low
    // 4 bytes of `fxPathId` and the per-instance values that differ from the defaults. False, as
    // for a material, when a load would not take the record back.
    [[nodiscard]] bool save(MaterialPrototype& proto) const;

    const SmartPointer<Material>& material() const { return m_material; }
    StringID name() const { return m_name; }
    const std::vector<uint8_t>& values() const { return m_values; }
    std::vector<uint8_t>& values() { return m_values; }
    const MaterialTextures& textures() const { return m_textures; }
    MaterialTextures& textures() { return m_textures; }
    uint32_t parametersHash() const { return m_parametersHash; }
    // The channel type of the effect's technique for each render pass, NO_CHANNEL for none.
    const std::array<uint8_t, kRenderPassCount>& passChannels() const { return m_passChannels; }

private:
    SmartPointer<Material> m_material;
    StringID m_name;
    std::vector<uint8_t> m_values;
    MaterialTextures m_textures;
    uint32_t m_parametersHash = 0;
    std::array<uint8_t, kRenderPassCount> m_passChannels{};
};

} // namespace Tavi
