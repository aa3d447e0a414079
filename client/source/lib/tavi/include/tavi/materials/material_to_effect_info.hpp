// Tavi::MaterialToEffectInfo: what materials need to know of one managed effect, built once from
// the effect and then shared read-only by every material of it. It says which parameters are
// material properties and where each lives in a material's value buffer or texture list, what the
// defaults are, how per-instance data is laid out in instancing streams, which technique answers
// each technique id, and which parameters carry skinning data.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cstdrq/non_copyable.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/effects/render_pass.hpp"
#include "tavi/materials/material_property.hpp"

namespace Tavi {

class BaseTexture;

inline constexpr uint32_t NO_STREAM = 0xFFFFFFFFu;
inline constexpr uint32_t MAX_MATERIAL_PROPERTIES = 64;
inline constexpr uint32_t MAX_INSTANCING_STREAMS = 8;
// The channel type of a technique-table entry that no technique fills.
inline constexpr uint8_t NO_CHANNEL = 5;

struct MaterialProperty {
    StringID nameId;
    PropertyType type = PropertyType::Bool;
    // Byte offset in the (instance) value buffer; for a texture, the slot in the texture list.
    uint16_t offset = 0;
    uint16_t size = 0;
    // For a member of a structure stream, the structure parameter.
    const EffectParameter* parameter = nullptr;
    uint32_t streamIndex = NO_STREAM;
};

struct InstancingStream {
    const EffectParameter* parameter = nullptr;
    uint32_t streamNumber = 0;
    uint16_t offset = 0;
    uint16_t stride = 0;
    uint8_t isTexture = 0;
};

// The technique of the effect that answers a technique id.
struct MaterialTechnique {
    TechniqueId id = 0;
    EffectTechnique* technique = nullptr;
    uint8_t channelType = NO_CHANNEL;
};

using MaterialTextures = std::vector<SmartPointer<BaseTexture>>;

// Live infos.
extern std::atomic<uint32_t> g_totalEffectInfos;

// The N of a semantic "InstancingStream"N (decimal digits up to the first other character), or
// NO_STREAM when the semantic is no stream or the number does not fit 32 bits.
uint32_t parseInstancingStreamIndex(const char* semantic, std::size_t length);

class MaterialToEffectInfo final : public ZQ::NonCopyable, public SafeReferenceCountBase<StandardDeleter> {
public:
    MaterialToEffectInfo();
    // Leaves the material manager's map (when it still names this info).
    ~MaterialToEffectInfo() override;

    // Fills the info from the effect (consumed on every path), reading it under its read lock
    // (which the caller must not hold), then loads the default textures. False, after an ERROR,
    // for an effect with too many properties or streams or with more property or instance bytes
    // than 16-bit offsets reach; such an info is to be discarded.
    bool createFromEffect(SmartPointer<ManagedEffect>&& effect);

    bool isValid() const { return m_effect.exists(); }
    // Whether the info was built from the effect's compiled content as it still is: false for an
    // info built while the effect was empty (released, or first loaded without a usable device)
    // and once the effect has reloaded or been released since. Only a current info may be shared.
    bool isCurrent() const;

    const MaterialProperty* findProperty(std::string_view name) const;
    const MaterialProperty* findProperty(StringID nameId) const;
    const MaterialProperty* findProperty(const EffectParameter* parameter) const;
    const MaterialProperty* findInstancedProperty(std::string_view name) const;
    const MaterialProperty* findInstancedProperty(StringID nameId) const;

    std::pair<const std::vector<uint8_t>&, const MaterialTextures&> getDefaults() const {
        return {m_defaultValues, m_defaultTextures};
    }
    std::pair<const std::vector<uint8_t>&, const MaterialTextures&> getInstanceDefaults() const {
        return {m_defaultInstanceData, m_defaultInstanceTextures};
    }

    const SmartPointer<ManagedEffect>& effect() const { return m_effect; }
    const std::vector<MaterialProperty>& properties() const { return m_properties; }
    const std::vector<MaterialProperty>& instancedProperties() const { return m_instancedProperties; }
    // One entry per technique id of the effect's techniques, in ascending id order: the table is as
    // long as the effect has techniques, whatever ids other effects made the process hand out.
    const std::vector<MaterialTechnique>& techniques() const { return m_techniques; }
    // The entry of a technique id; null when no technique of the effect has it.
    const MaterialTechnique* technique(TechniqueId id) const;
    uint8_t channelMask() const { return m_channelMask; }
    const std::vector<InstancingStream>& streams() const { return m_streams; }
    uint32_t minStreamElements() const { return m_minStreamElements; }
    EffectParameter* lodFadeParameter() const { return m_lodFadeParameter; }
    EffectParameter* worldPaletteParameter() const { return m_worldPaletteParameter; }
    EffectParameter* prevFrameWorldPaletteParameter() const { return m_prevFrameWorldPaletteParameter; }

private:
    void reset();
    // What createFromEffect reads of the effect, under its lock.
    bool readEffect();
    void loadDefaultTextures();
    std::string effectPath() const;
    // Lay out one stream; a stream whose data would pass what 16-bit offsets reach is left out and
    // fails the info at the limits.
    void addPlainStream(const EffectParameter& parameter, uint32_t streamNumber);
    void addStructStream(const EffectParameter& parameter, uint32_t streamNumber);
    void addOrdinaryProperty(const EffectParameter& parameter);
    // The StringID of a property name from the compiled effect; empty, after an ERROR, for a name
    // too long to keep (the info then fails at the limits).
    std::optional<StringID> propertyNameId(std::string_view name);
    bool checkLimits();
    void sortAndPlaceProperties();
    void fillTechniques();
    void loadDefaults();

    SmartPointer<ManagedEffect> m_effect;
    std::vector<MaterialProperty> m_properties;
    std::vector<uint8_t> m_defaultValues;
    MaterialTextures m_defaultTextures;
    std::vector<MaterialProperty> m_instancedProperties;
    std::vector<uint8_t> m_defaultInstanceData;
    MaterialTextures m_defaultInstanceTextures;
    std::vector<MaterialTechnique> m_techniques;
    uint8_t m_channelMask = 0;
    std::vector<InstancingStream> m_streams;
    uint32_t m_minStreamElements = NO_STREAM;
    EffectParameter* m_lodFadeParameter = nullptr;
    EffectParameter* m_worldPaletteParameter = nullptr;
    EffectParameter* m_prevFrameWorldPaletteParameter = nullptr;
    // Per-instance data or texture slots beyond what 16-bit offsets reach, seen while streams were
    // laid out.
    bool m_instanceDataTooLarge = false;
    // A property name too long to keep as a StringID was met.
    bool m_nameTooLong = false;
    // The effect's content version the info was read from, and whether it had compiled content.
    uint64_t m_contentVersion = 0;
    bool m_fromCompiledEffect = false;
    // Default textures found while the effect was read, loaded once its lock is let go.
    struct PendingTexture {
        uint16_t slot = 0;
        bool instanced = false;
        std::string path;
    };
    std::vector<PendingTexture> m_pendingTextures;
};

} // namespace Tavi
