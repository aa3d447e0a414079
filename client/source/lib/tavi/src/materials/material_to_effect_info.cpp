// The material-to-effect information: properties, instancing streams, techniques and defaults of
// one managed effect, read from its parameters, semantics and annotations.
#include "tavi/materials/material_to_effect_info.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "cstdrq/rq_assert.hpp"
#include "material_log.hpp"
#include "resmgr/checked_string_id.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/materials/material.hpp"
#include "tavi/materials/material_manager.hpp"
#include "tavi/textures/base_texture.hpp"

namespace Tavi {

// Live count of these objects: the constructor adds one and the destructor takes one away. It is
// atomic because infos may be created and dropped on different threads.
std::atomic<uint32_t> g_totalEffectInfos{0};

namespace {

// Compared case-sensitively as a prefix; the decimal digits right after it give the stream number.
constexpr std::string_view STREAM_SEMANTIC = "InstancingStream";
// Offsets, sizes, strides and texture slots are 16-bit.
constexpr uint64_t MAX_OFFSET_BYTES = std::numeric_limits<uint16_t>::max();

using MaterialLog::log;

// An ordinary property must pass this test, so sortsBefore can order by binding handles without
// meeting a null one. An instancing stream that fails it is still laid out, with only a warning.
bool isBound(const EffectParameter& parameter) { return !parameter.getBindingHandle().isNull(); }

// Rounds up to a multiple of 16 by adding 15 and clearing the low four bits: 0 stays 0, 12 becomes
// 16, 16 stays 16 and 20 becomes 32.
uint64_t roundUp16(uint64_t value) { return (value + 15) & ~uint64_t{15}; }

// The effect runtime refuses element counts of 0; the division by the count never meets one.
uint32_t elementCountOf(const EffectParameter& parameter) {
    return std::max<uint32_t>(parameter.getDesc().elements_, 1);
}

// Texture views first, by bind index; then shader parameters, larger first, then by offset.
bool sortsBefore(const MaterialProperty& a, const MaterialProperty& b) {
    // Both parameter pointers must be set and bound, which addOrdinaryProperty's caller ensures.
    // Each criterion decides only when the ones before it tie, as std::sort needs a consistent
    // order.
    const Xjfx::EffectHandle ha = a.parameter->getBindingHandle();
    const Xjfx::EffectHandle hb = b.parameter->getBindingHandle();
    if (ha.getType() != hb.getType()) {
        return ha.getType() > hb.getType();
    }
    if (ha.getType() != Xjfx::HandleType::ShaderParameter) {
        return ha.getResourceBindIndex() < hb.getResourceBindIndex();
    }
    if (ha.getShaderParamSize() != hb.getShaderParamSize()) {
        return ha.getShaderParamSize() > hb.getShaderParamSize();
    }
    return ha.getShaderParamOffset() < hb.getShaderParamOffset();
}

// Linear search giving the first match or null. The result points into the vector, so it holds
// only until that vector is next changed.
const MaterialProperty* findPropertyByName(const std::vector<MaterialProperty>& properties, StringID nameId) {
    const auto found = std::find_if(properties.begin(), properties.end(),
                                    [nameId](const MaterialProperty& property) { return property.nameId == nameId; });
    return found != properties.end() ? &*found : nullptr;
}

} // namespace

// Reads the number after the prefix and stops at the first non-digit: "InstancingStream12" and
// "InstancingStream12x" both give 12. The bare prefix, another prefix or a number above 32 bits
// gives NO_STREAM. The caller checks the number against MAX_INSTANCING_STREAMS.
uint32_t parseInstancingStreamIndex(const char* semantic, std::size_t length) {
    // A null semantic becomes an empty view whatever its length says, and then fails the prefix
    // test.
    const std::string_view text(semantic, semantic != nullptr ? length : 0);
    if (text.size() < STREAM_SEMANTIC.size() || text.substr(0, STREAM_SEMANTIC.size()) != STREAM_SEMANTIC) {
        return NO_STREAM;
    }
    uint64_t number = 0;
    bool anyDigit = false;
    for (const char c : text.substr(STREAM_SEMANTIC.size())) {
        if (c < '0' || c > '9') {
            break;
        }
        anyDigit = true;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        // Tested after every digit, so the 64-bit accumulator never grows past ten times the
        // 32-bit maximum plus nine and cannot wrap, however long the digit string is.
        if (number > std::numeric_limits<uint32_t>::max()) {
            return NO_STREAM;
        }
    }
    return anyDigit ? static_cast<uint32_t>(number) : NO_STREAM;
}

MaterialToEffectInfo::MaterialToEffectInfo() { g_totalEffectInfos.fetch_add(1); }

// Leaves the manager's registry first, while m_effect can still supply the resource id the entry
// is removed by.
MaterialToEffectInfo::~MaterialToEffectInfo() {
    // Any thread may drop the last reference; an information that outlives its manager has no
    // registry to leave.
    if (const auto manager = MaterialManager::borrow(); manager && m_effect) {
        manager->remove(m_effect->resourceId(), this);
    }
    g_totalEffectInfos.fetch_sub(1);
    m_streams.clear();
    m_techniques.clear();
    m_defaultInstanceTextures.clear();
    m_defaultInstanceData.clear();
    m_instancedProperties.clear();
    m_defaultTextures.clear();
    m_defaultValues.clear();
    m_properties.clear();
    // Released last: the properties and streams cleared above hold raw pointers to parameters that
    // belong to the effect.
    m_effect = nullptr;
}

// Returns the object to its empty state so that createFromEffect can fill it again. The vectors
// are appended to while the effect is read, so leftovers would mix two effects and shift the
// stream indexes and offsets.
void MaterialToEffectInfo::reset() {
    m_effect = nullptr;
    m_properties.clear();
    m_defaultValues.clear();
    m_defaultTextures.clear();
    m_instancedProperties.clear();
    m_defaultInstanceData.clear();
    m_defaultInstanceTextures.clear();
    m_techniques.clear();
    m_streams.clear();
    m_channelMask = 0;
    // Starting value for the minimum taken over the streams; it stays when no stream with data is
    // found and the effect is not skinned.
    m_minStreamElements = NO_STREAM;
    m_lodFadeParameter = nullptr;
    m_worldPaletteParameter = nullptr;
    m_prevFrameWorldPaletteParameter = nullptr;
    m_instanceDataTooLarge = false;
    m_nameTooLong = false;
    m_contentVersion = 0;
    m_fromCompiledEffect = false;
    m_pendingTextures.clear();
}

// Needs m_effect to be set; the reading methods call it for their log messages.
std::string MaterialToEffectInfo::effectPath() const { return resmgr::getResourcePath(m_effect->resourceId()); }

// Takes over the effect and works in two phases: everything that touches the effect runs under its
// read lock, then the default textures load without it. On false the object still holds the effect
// and whatever was read up to the failure.
bool MaterialToEffectInfo::createFromEffect(SmartPointer<ManagedEffect>&& effect) {
    RQ_ASSERT_TEXT(effect.exists(), "effect != nullptr");
    reset();
    m_effect = std::move(effect);
    {
        // Any thread: a reload or release on the main thread waits while the effect is read, and
        // no longer: the default textures load from their files after.
        const auto reading = m_effect->readLock();
        // Taken under the same lock as the contents, so the version describes exactly the effect
        // state that is read below. isCurrent later compares against it.
        m_contentVersion = m_effect->contentVersion();
        m_fromCompiledEffect = m_effect->hasCompiledEffect();
        if (!readEffect()) {
            return false;
        }
    }
    loadDefaultTextures();
    return true;
}

// True while the effect still has the content version this information was read from. Information
// read when there was no compiled effect is never current, even if the versions match.
bool MaterialToEffectInfo::isCurrent() const {
    return m_fromCompiledEffect && m_effect && m_contentVersion == m_effect->contentVersion();
}

// Runs under the caller's read lock, and its steps depend on their order. The loop collects
// properties and streams, checkLimits proves that the sums fit 16 bits, placing assigns the
// offsets and sizes the default arrays, and only then can loadDefaults write into them.
bool MaterialToEffectInfo::readEffect() {
    m_worldPaletteParameter = m_effect->getParameterBySemantic("WorldPalette");
    // The presence of a WorldPalette parameter alone makes the effect skinned.
    const bool skinned = m_worldPaletteParameter != nullptr;
    if (skinned) {
        m_prevFrameWorldPaletteParameter = m_effect->getParameterBySemantic("PrevFrameWorldPalette");
        if (m_prevFrameWorldPaletteParameter == nullptr) {
            log(ZQ::LogLevel::WARNING,
                "MaterialToEffectInfo: Skinned Effect \"{}\" has no \"PrevFrameWorldPalette\" parameter", effectPath());
        }
        m_lodFadeParameter = m_effect->getParameterBySemantic("LodFade");
        // Element counts are at least 1, so the later std::min calls leave a skinned effect at 1
        // whatever its streams declare.
        m_minStreamElements = 1;
    }

    for (const EffectParameter& parameter : m_effect->parameters()) {
        // A parameter the loaded effect lacks (its file changed, or the effect is released) is
        // neither a property nor a stream.
        if (!parameter.isValid()) {
            continue;
        }
        const bool editable = Material::isArtistEditable(&parameter);
        const std::string& semantic = parameter.getSemantic();
        const uint32_t streamNumber = parseInstancingStreamIndex(semantic.data(), semantic.size());
        // Editability matters only to ordinary properties; a parameter with a stream semantic
        // becomes a stream whether or not it is editable.
        if (streamNumber == NO_STREAM) {
            if (editable && isBound(parameter)) {
                addOrdinaryProperty(parameter);
            }
            continue;
        }
        // Only streams already accepted are compared. A stream that was rejected, for instance for
        // its type, does not occupy its number, and of two usable ones the first declared wins.
        const bool duplicated = std::any_of(m_streams.begin(), m_streams.end(), [streamNumber](const auto& stream) {
            return stream.streamNumber == streamNumber;
        });
        if (streamNumber >= MAX_INSTANCING_STREAMS || duplicated) {
            log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Bad or duplicated instancing stream {} ({}) in {}\n",
                streamNumber, parameter.getName(), effectPath());
            continue;
        }
        if (!isBound(parameter)) {
            log(ZQ::LogLevel::WARNING,
                "MaterialToEffectInfo: Instancing stream {} ({}) in {} is defined but unused. Unused streams may cause "
                "performace degradation\n",
                streamNumber, parameter.getName(), effectPath());
        }
        if (skinned && parameter.getDesc().elements_ > 1) {
            log(ZQ::LogLevel::WARNING,
                "MaterialToEffectInfo: Instancing stream {} ({}) in skinned shader {} is not one-element. It's not bad "
                "but memory is wasted\n",
                streamNumber, parameter.getName(), effectPath());
        }
        // A struct yields one property per member, all sharing one stream; any other type yields
        // one property for the whole stream.
        if (parameter.getDesc().class_ == static_cast<uint32_t>(Xjfx::EffectParameterClass::STRUCT)) {
            addStructStream(parameter, streamNumber);
        } else {
            addPlainStream(parameter, streamNumber);
        }
    }

    if (!checkLimits()) {
        return false;
    }
    sortAndPlaceProperties();
    fillTechniques();
    loadDefaults();
    return true;
}

// Works from the paths loadDefaults copied and does not touch the effect's parameters, which is
// what lets it run after the read lock is gone. The slot arrays must already have their final
// size.
void MaterialToEffectInfo::loadDefaultTextures() {
    for (const PendingTexture& pending : m_pendingTextures) {
        MaterialTextures& slots = pending.instanced ? m_defaultInstanceTextures : m_defaultTextures;
        slots[pending.slot] = loadDefaultTexture(pending.path);
    }
    m_pendingTextures.clear();
}

// Adds one stream and its single property, or neither. Texture streams take slots in
// m_defaultInstanceTextures and the others take bytes in m_defaultInstanceData, so an offset has
// meaning only together with the kind of stream.
void MaterialToEffectInfo::addPlainStream(const EffectParameter& parameter, uint32_t streamNumber) {
    const PropertyType type = getPropertyType(parameter.getDesc());
    if (type == NOT_A_PROPERTY) {
        log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Invalid instance stream's {} type in {}\n",
            parameter.getSemantic(), effectPath());
        return;
    }
    const std::optional<StringID> nameId = propertyNameId(parameter.getName());
    if (!nameId) {
        return;
    }
    const uint32_t elements = elementCountOf(parameter);
    InstancingStream stream{&parameter, streamNumber, 0, 0, 0};
    // The last value is the index the stream will get when it is pushed below, so both pushes must
    // stay together and no other stream may be added in between.
    MaterialProperty property{*nameId, type, 0, 0, &parameter, static_cast<uint32_t>(m_streams.size())};
    if (type == PropertyType::Texture) {
        const uint64_t slot = m_defaultInstanceTextures.size();
        // A start slot has to fit 16 bits, so up to 65536 slots are allowed, the last being 65535.
        if (slot + elements > MAX_OFFSET_BYTES + 1) {
            // The flag only records the overflow; checkLimits turns it into a failed creation
            // after the remaining parameters have been read and their errors logged.
            m_instanceDataTooLarge = true;
            return;
        }
        stream.offset = static_cast<uint16_t>(slot);
        stream.isTexture = 1;
        property.offset = stream.offset;
        m_defaultInstanceTextures.resize(slot + elements);
    } else {
        // Only one element's bytes are reserved. A parameter of 192 bytes with 4 elements gives an
        // element size and stride of 48; a single 12-byte vector gives size 12 but stride 16.
        const uint32_t elementSize = parameter.getDesc().bytes_ / elements;
        const uint64_t offset = m_defaultInstanceData.size();
        const uint64_t stride = roundUp16(elementSize);
        if (offset + stride > MAX_OFFSET_BYTES) {
            m_instanceDataTooLarge = true;
            return;
        }
        stream.offset = static_cast<uint16_t>(offset);
        stream.stride = static_cast<uint16_t>(stride);
        property.offset = stream.offset;
        property.size = static_cast<uint16_t>(elementSize);
        m_defaultInstanceData.resize(offset + stride, 0);
        // Texture streams do not take part in this minimum.
        m_minStreamElements = std::min(m_minStreamElements, elements);
    }
    m_instancedProperties.push_back(property);
    m_streams.push_back(stream);
}

// Lays the members out one after another with r as the offset inside the stream. If one cannot be
// added, the properties already pushed are removed again, because they carry the index of a stream
// that will not exist.
void MaterialToEffectInfo::addStructStream(const EffectParameter& parameter, uint32_t streamNumber) {
    const uint64_t streamOffset = m_defaultInstanceData.size();
    const auto streamIndex = static_cast<uint32_t>(m_streams.size());
    const std::size_t firstProperty = m_instancedProperties.size();
    uint64_t r = 0;
    for (uint32_t i = 0; i < parameter.getDesc().structMembers_; ++i) {
        const EffectParameter member = parameter.getStructMember(i);
        const PropertyType type = getPropertyType(member.getDesc());
        if (type == NOT_A_PROPERTY || type == PropertyType::Texture) {
            log(ZQ::LogLevel::ERROR,
                "MaterialToEffectInfo: Invalid member '{}' type in instance stream {} type in {}\n", member.getName(),
                parameter.getSemantic(), effectPath());
            continue;
        }
        const uint64_t size = member.getDesc().bytes_;
        // A member may not straddle a 16-byte boundary. Sizes 12, 4, 8 and 16 land at 0, 12, 16
        // and 32: the last would start at 24 and cross, so it moves up. The stride is then 48.
        // Members larger than 16 bytes also start on a boundary.
        if ((r % 16) + size > 16) {
            r = roundUp16(r);
        }
        if (streamOffset + r + size > MAX_OFFSET_BYTES) {
            // Members past what 16-bit offsets reach: the stream is left out.
            m_instancedProperties.resize(firstProperty);
            m_instanceDataTooLarge = true;
            return;
        }
        // The struct's name is part of the property name, which keeps equally named members of
        // different streams apart.
        const std::string name = fmt::format("{}.{}", parameter.getName(), member.getName());
        const std::optional<StringID> nameId = propertyNameId(name);
        if (!nameId) {
            m_instancedProperties.resize(firstProperty);
            return;
        }
        // Points at the struct parameter, not the member, since the member is a local object that
        // ends with this iteration. loadDefaults finds the member's value again through the full
        // name.
        m_instancedProperties.push_back({*nameId, type, static_cast<uint16_t>(streamOffset + r),
                                         static_cast<uint16_t>(size), &parameter, streamIndex});
        r += size;
    }
    const uint64_t stride = roundUp16(r);
    if (streamOffset + stride > MAX_OFFSET_BYTES) {
        m_instancedProperties.resize(firstProperty);
        m_instanceDataTooLarge = true;
        return;
    }
    // Grown only once the whole struct is known to fit, so an abandoned stream leaves no gap in
    // the instance data.
    m_defaultInstanceData.resize(streamOffset + stride, 0);
    m_streams.push_back(
        {&parameter, streamNumber, static_cast<uint16_t>(streamOffset), static_cast<uint16_t>(stride), 0});
    m_minStreamElements = std::min(m_minStreamElements, elementCountOf(parameter));
}

// Records the property with offset 0 as a placeholder; the real one is assigned by
// sortAndPlaceProperties once the order is known.
void MaterialToEffectInfo::addOrdinaryProperty(const EffectParameter& parameter) {
    const PropertyType type = getPropertyType(parameter.getDesc());
    if (type == NOT_A_PROPERTY) {
        log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Unsupported property {} type in {}\n", parameter.getName(),
            effectPath());
        return;
    }
    // The byte count is held against the 16-bit range at the limits, once every property is known.
    const std::optional<StringID> nameId = propertyNameId(parameter.getName());
    if (!nameId) {
        return;
    }
    const uint64_t bytes = type == PropertyType::Texture ? 0 : parameter.getDesc().bytes_;
    // Clamping keeps the cast from wrapping: 70000 bytes is stored as 65535, not 4464. It hides
    // nothing, because checkLimits sums the unclamped sizes from the descriptions and refuses the
    // effect.
    m_properties.push_back(
        {*nameId, type, 0, static_cast<uint16_t>(std::min(bytes, MAX_OFFSET_BYTES)), &parameter, NO_STREAM});
}

// Either failure sets m_nameTooLong, so one name without an id makes checkLimits refuse the whole
// effect. The caller just drops its property and reading goes on, which logs every bad name in one
// pass.
std::optional<StringID> MaterialToEffectInfo::propertyNameId(std::string_view name) {
    std::optional<StringID> id = resmgr::tryMakeStringId(name);
    if (!id && name.size() > resmgr::MAX_STRING_ID_LENGTH) {
        log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Property name of {} bytes is longer than {} bytes in {}\n",
            name.size(), resmgr::MAX_STRING_ID_LENGTH, effectPath());
        m_nameTooLong = true;
    } else if (!id) {
        // The string storage has said why it cannot keep the name.
        log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Property name '{}' cannot be kept in {}\n", name, effectPath());
        m_nameTooLong = true;
    }
    return id;
}

// Must pass before placing, whose running 16-bit byte offset could otherwise wrap and let
// properties overlap.
bool MaterialToEffectInfo::checkLimits() {
    if (m_nameTooLong) {
        return false;
    }
    // Ordinary and instanced properties share one limit, and each struct member counts as one.
    const std::size_t propertyCount = m_properties.size() + m_instancedProperties.size();
    if (propertyCount > MAX_MATERIAL_PROPERTIES) {
        log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Property count exceed maximum {}/{} in {}\n", propertyCount,
            MAX_MATERIAL_PROPERTIES, effectPath());
        return false;
    }
    if (m_streams.size() > MAX_INSTANCING_STREAMS) {
        log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Instancing streams count exceed maximum {}/{} in {}\n",
            m_streams.size(), MAX_INSTANCING_STREAMS, effectPath());
        return false;
    }
    // Offsets and sizes are 16-bit: property bytes and per-instance data must stay below 64 KiB.
    uint64_t propertyBytes = 0;
    for (const MaterialProperty& property : m_properties) {
        if (property.type != PropertyType::Texture) {
            propertyBytes += property.parameter->getDesc().bytes_;
        }
    }
    if (propertyBytes > MAX_OFFSET_BYTES) {
        log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Property bytes exceed maximum {}/{} in {}\n", propertyBytes,
            MAX_OFFSET_BYTES, effectPath());
        return false;
    }
    if (m_instanceDataTooLarge) {
        log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Instance data exceed maximum {} bytes or texture slots in {}\n",
            MAX_OFFSET_BYTES, effectPath());
        return false;
    }
    return true;
}

// Textures and values are numbered separately: textures by slot, values by byte with no padding
// between them. Values of 64, 16 and 4 bytes get offsets 0, 64 and 80, and the default buffer is
// 84 bytes.
void MaterialToEffectInfo::sortAndPlaceProperties() {
    std::sort(m_properties.begin(), m_properties.end(), sortsBefore);
    uint16_t textureSlot = 0;
    uint16_t byteOffset = 0;
    for (MaterialProperty& property : m_properties) {
        if (property.type == PropertyType::Texture) {
            property.offset = textureSlot++;
        } else {
            property.offset = byteOffset;
            byteOffset = static_cast<uint16_t>(byteOffset + property.size);
        }
    }
    m_defaultValues.assign(byteOffset, 0);
    m_defaultTextures.assign(textureSlot, nullptr);
}

// Builds the table that technique() searches, sorted by id with one entry for each id.
void MaterialToEffectInfo::fillTechniques() {
    m_channelMask = 0;
    m_techniques.clear();
    m_techniques.reserve(m_effect->techniques().size());
    for (const EffectTechnique& technique : m_effect->techniques()) {
        const TechniqueId id = getTechniqueId(technique.getName().c_str());
        // Without the annotation a technique counts as channel type 0 and sets bit 0 of the mask.
        const auto channelType = static_cast<uint8_t>(technique.getAnnotation<int>("channelType").value_or(0));
        m_techniques.push_back({id, m_effect->getTechniqueByName(technique.getName()), channelType});
        // Type 3 sets bit 3, value 8. The remainder keeps the shift below the 32-bit width, beyond
        // which it would be undefined. Duplicates removed below have already contributed their
        // bit.
        m_channelMask = static_cast<uint8_t>(m_channelMask | (uint32_t{1} << (channelType % 32)));
    }
    // Techniques of one name share an id and the technique the name finds: one entry each.
    std::stable_sort(m_techniques.begin(), m_techniques.end(),
                     [](const MaterialTechnique& a, const MaterialTechnique& b) { return a.id < b.id; });
    // std::unique compares only neighbours, hence the sort first. As that sort is stable, the
    // entry kept is the first declared, with its channel type.
    m_techniques.erase(std::unique(m_techniques.begin(), m_techniques.end(),
                                   [](const MaterialTechnique& a, const MaterialTechnique& b) { return a.id == b.id; }),
                       m_techniques.end());
}

// Binary search, valid only because fillTechniques leaves the table sorted by id; null for an id
// the effect does not have.
const MaterialTechnique* MaterialToEffectInfo::technique(TechniqueId id) const {
    const auto found = std::lower_bound(m_techniques.begin(), m_techniques.end(), id,
                                        [](const MaterialTechnique& entry, TechniqueId key) { return entry.id < key; });
    return found != m_techniques.end() && found->id == id ? &*found : nullptr;
}

// Reads value defaults straight into the arrays but only notes the texture paths, so that no file
// is loaded under the effect's lock.
void MaterialToEffectInfo::loadDefaults() {
    for (const MaterialProperty& property : m_properties) {
        if (property.type == PropertyType::Texture) {
            m_pendingTextures.push_back({property.offset, false, defaultTexturePath(property.parameter)});
        } else if (property.size != 0) {
            property.parameter->getDefaultValue(&m_defaultValues[property.offset], property.size);
        }
    }
    for (const InstancingStream& stream : m_streams) {
        if (stream.isTexture != 0) {
            m_pendingTextures.push_back({stream.offset, true, defaultTexturePath(stream.parameter)});
        } else if (stream.stride != 0) {
            stream.parameter->getDefaultValue(&m_defaultInstanceData[stream.offset], stream.stride);
        }
    }
    // Runs after the streams' own defaults, which are written over the full stride, so that a
    // member's annotation value is not overwritten by them.
    for (const MaterialProperty& property : m_instancedProperties) {
        if (property.type != PropertyType::Texture &&
            property.parameter->getDesc().class_ == static_cast<uint32_t>(Xjfx::EffectParameterClass::STRUCT)) {
            const std::string name = resmgr::getString(property.nameId).value_or("");
            loadDefaultValueFromAnnotation(property.parameter, name, &m_defaultInstanceData[property.offset],
                                           property.size);
        }
    }
}

// A name too long to be a StringID names no property (and is not kept).
const MaterialProperty* MaterialToEffectInfo::findProperty(std::string_view name) const {
    const std::optional<StringID> id = resmgr::tryMakeStringId(name);
    return id ? findProperty(*id) : nullptr;
}

// Searches the ordinary properties only; those fed by instancing streams are found through
// findInstancedProperty.
const MaterialProperty* MaterialToEffectInfo::findProperty(StringID nameId) const {
    return findPropertyByName(m_properties, nameId);
}

// Matches by address, so the argument must be the effect's own parameter object; an equal copy is
// not found.
const MaterialProperty* MaterialToEffectInfo::findProperty(const EffectParameter* parameter) const {
    const auto found =
        std::find_if(m_properties.begin(), m_properties.end(),
                     [parameter](const MaterialProperty& property) { return property.parameter == parameter; });
    return found != m_properties.end() ? &*found : nullptr;
}

const MaterialProperty* MaterialToEffectInfo::findInstancedProperty(std::string_view name) const {
    const std::optional<StringID> id = resmgr::tryMakeStringId(name);
    return id ? findInstancedProperty(*id) : nullptr;
}

// A member of a struct stream is known by its full name, such as "Stream.Member", not by the
// member name alone.
const MaterialProperty* MaterialToEffectInfo::findInstancedProperty(StringID nameId) const {
    return findPropertyByName(m_instancedProperties, nameId);
}

} // namespace Tavi
