#include "tavi/xj_fullscreen_quad.hpp"

#include <mutex>
#include <string>
#include <type_traits>

#include "ari/resource.hpp"
#include "ari/resource_format.hpp"
#include "ari/resource_view.hpp"
#include "ari/texture.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/init.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/vertex_format.hpp"
#include "tavi_log.hpp"
#include "xjfx/effect_binding.hpp"

namespace Tavi {

namespace {

constexpr uint32_t PRIMITIVE_TRIANGLE_LIST = 3;

// The quad's vertices (20 bytes, one per-vertex stream 0): position, three floats (type 2, usage
// 0) at 0; texture coordinate, two floats (type 1, usage 5) at 12.
VertexFormat fullscreenVertexFormat() {
    VertexFormat format;
    format.streams.push_back(ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 0));
    format.elements.push_back(ari::VertexElement(0, 0, 2, 0, 0, 0));
    format.elements.push_back(ari::VertexElement(0, 12, 1, 0, 5, 0));
    return format;
}

// An optional parameter the effect lacks (a null handle) is not written.
template <typename Value>
void setIfPresent(ManagedEffectContext& context, const EffectParameter* parameter, const Value& value) {
    if (parameter != nullptr) {
        context.set(parameter, value);
    }
}

// The base level of the texture a view shows; the view's resource must be a texture.
const ari::SurfaceDesc& baseLevelOf(const ari::ShaderResourceView& view) {
    return static_cast<const ari::Texture*>(view.getResource())->getBaseLevelDesc();
}

} // namespace

static_assert(sizeof(FullscreenQuad::Vertex) == FullscreenQuad::VERTEX_STRIDE);

const std::array<FullscreenQuad::Vertex, 3>& FullscreenQuad::triangleVertices() {
    // Over the square from -1 to 1, u runs from 0 at the left to 1 at the right and v from 0 at
    // the top to 1 at the bottom, as on the two-triangle quad.
    static const std::array<Vertex, 3> vertices{{
        {{-1.0f, -1.0f, 0.0f}, {0.0f, 1.0f}},
        {{-1.0f, 3.0f, 0.0f}, {0.0f, -1.0f}},
        {{3.0f, -1.0f, 0.0f}, {2.0f, 1.0f}},
    }};
    return vertices;
}

const std::array<FullscreenQuad::Vertex, 6>& FullscreenQuad::quadVertices() {
    static const std::array<Vertex, 6> vertices{{
        {{-1.0f, -1.0f, 0.0f}, {0.0f, 1.0f}},
        {{-1.0f, 1.0f, 0.0f}, {0.0f, 0.0f}},
        {{1.0f, -1.0f, 0.0f}, {1.0f, 1.0f}},
        {{1.0f, -1.0f, 0.0f}, {1.0f, 1.0f}},
        {{-1.0f, 1.0f, 0.0f}, {0.0f, 0.0f}},
        {{1.0f, 1.0f, 0.0f}, {1.0f, 0.0f}},
    }};
    return vertices;
}

FullscreenQuad::~FullscreenQuad() {
    // No device walk may reach the quad while its parts go.
    leaveDeviceCallbacks();
    m_vertexBuffer.releaseBuffer();
    m_vertexBuffer2Triangles.releaseBuffer();
}

ManagedEffectPtr FullscreenQuad::loadEffect(const char* path, const char* failure) {
    const auto effects = Singleton<EffectManager>::borrow();
    ManagedEffectPtr effect = effects ? effects->get(path, true) : nullptr;
    if (!effect) {
        TAVI_LOG(ERROR, "%s", failure);
    }
    return effect;
}

template <typename Handle>
bool FullscreenQuad::lookUp(Handle*& handle, ManagedEffect& effect, const char* path, const char* name, Need need) {
    constexpr bool TECHNIQUE = std::is_same_v<Handle, EffectTechnique>;
    Handle* found = nullptr;
    // A technique without a name is the file's first (of the load that made the handle objects).
    std::string what = name != nullptr ? name : "(none: the file has no technique)";
    if constexpr (TECHNIQUE) {
        if (name != nullptr) {
            found = effect.getTechniqueByName(name);
        } else if (!effect.techniques().empty()) {
            what = effect.techniques().front().getName();
            found = effect.getTechniqueByName(what);
        }
    } else {
        found = effect.getParameterByName(name);
    }
    // The handle objects stay across reloads: the same object is found again, and is written only
    // when it changes, while draws on other threads may read the member.
    if (handle != found) {
        handle = found;
    }
    // A handle object of an earlier load names nothing when the file as it is now lacks the name.
    if (found != nullptr && found->isValid()) {
        return true;
    }
    switch (need) {
    case Need::Required:
        TAVI_LOG(ERROR, "FullscreenQuad: %s has no %s %s; the quad draws nothing with it\n", path,
                 TECHNIQUE ? "technique" : "parameter", what.c_str());
        return false;
    case Need::Optional:
        return true;
    }
    return false;
}

ManagedEffectPtr& FullscreenQuad::effectOf(QuadEffect which) {
    switch (which) {
    case QuadEffect::QuadClear:
        return m_quadClearEffect;
    case QuadEffect::DepthResolve:
        return m_depthResolveEffect;
    case QuadEffect::StencilTexture:
        return m_stencilTextureEffect;
    case QuadEffect::DepthUnpack:
        return m_depthUnpackEffect;
    case QuadEffect::DepthBinocularMask:
        return m_depthBinocularMaskEffect;
    }
    RQ_ASSERT(!"unknown quad effect");
    return m_quadClearEffect;
}

bool FullscreenQuad::lookUpHandles(QuadEffect which) {
    ManagedEffect& effect = *effectOf(which);
    // The content the lookups are made in; a reload after this read is met by the next draw.
    const uint64_t version = effect.contentVersion();
    bool found = false;
    // Every technique and parameter the quad draws with is looked up here, through `lookUp`: a
    // required one the file lacks leaves the quad drawing nothing with this effect; an optional one
    // is a null (or empty) handle that is not written.
    switch (which) {
    case QuadEffect::QuadClear:
        found = lookUp(m_clearChannelTechnique, effect, QUAD_CLEAR_EFFECT, "clear_channel", Need::Required) &&
                lookUp(m_clearDepthTechnique, effect, QUAD_CLEAR_EFFECT, "clear_depth", Need::Required) &&
                lookUp(m_drawTextureTechnique, effect, QUAD_CLEAR_EFFECT, "draw_texture", Need::Required) &&
                lookUp(m_colorHandle, effect, QUAD_CLEAR_EFFECT, "g_color", Need::Optional) &&
                lookUp(m_depthHandle, effect, QUAD_CLEAR_EFFECT, "g_depth", Need::Optional) &&
                lookUp(m_srcTextureHandle, effect, QUAD_CLEAR_EFFECT, "g_srcTexture", Need::Optional) &&
                lookUp(m_textureFilterHandle, effect, QUAD_CLEAR_EFFECT, "g_textureFilter", Need::Optional) &&
                lookUp(m_textureAutoMipHandle, effect, QUAD_CLEAR_EFFECT, "g_textureAutoMip", Need::Optional) &&
                lookUp(m_textureScaleAndOffsetHandle, effect, QUAD_CLEAR_EFFECT, "g_textureScaleAndOffset",
                       Need::Optional) &&
                lookUp(m_textureMipLevelHandle, effect, QUAD_CLEAR_EFFECT, "g_textureMipLevel", Need::Optional);
        break;
    case QuadEffect::DepthResolve:
        found = lookUp(m_resolveDepthTechnique, effect, DEPTH_RESOLVE_EFFECT, "resolve_depth", Need::Required) &&
                lookUp(m_resolveDepthAndNormalTechnique, effect, DEPTH_RESOLVE_EFFECT, "resolve_depth_and_normal",
                       Need::Required) &&
                lookUp(m_msDepthTextureHandle, effect, DEPTH_RESOLVE_EFFECT, "g_msDepthTexture", Need::Optional) &&
                lookUp(m_msNormalTextureHandle, effect, DEPTH_RESOLVE_EFFECT, "g_msNormalTexture", Need::Optional);
        break;
    case QuadEffect::StencilTexture:
        found =
            lookUp(m_drawStenciledTextureTechnique, effect, STENCIL_TEXTURE_EFFECT, "draw_stenciled_texture",
                   Need::Required) &&
            lookUp(m_multisampledStencilHandle, effect, STENCIL_TEXTURE_EFFECT, "g_multisampledStencil",
                   Need::Optional) &&
            lookUp(m_stencilSrcTextureHandle, effect, STENCIL_TEXTURE_EFFECT, "g_srcTexture", Need::Optional) &&
            lookUp(m_stencilHandle, effect, STENCIL_TEXTURE_EFFECT, "g_stencil", Need::Optional) &&
            lookUp(m_stencilMSHandle, effect, STENCIL_TEXTURE_EFFECT, "g_stencilMS", Need::Optional) &&
            lookUp(m_backgroundColorHandle, effect, STENCIL_TEXTURE_EFFECT, "g_backgroundColor", Need::Optional) &&
            lookUp(m_includeStencilBitsHandle, effect, STENCIL_TEXTURE_EFFECT, "g_includeStencilBits",
                   Need::Optional) &&
            lookUp(m_includeStencilZeroHandle, effect, STENCIL_TEXTURE_EFFECT, "g_includeStencilZero", Need::Optional);
        break;
    case QuadEffect::DepthUnpack:
        // The depth copy draws with the file's first technique.
        found = lookUp(m_depthUnpackTechnique, effect, DEPTH_UNPACK_EFFECT, nullptr, Need::Required) &&
                lookUp(m_hardwareDepthHandle, effect, DEPTH_UNPACK_EFFECT, "hardwareDepth", Need::Required);
        break;
    case QuadEffect::DepthBinocularMask:
        // Without it the mask would be drawn by whichever technique the file has first.
        found = lookUp(m_depthBinocularMaskTechnique, effect, DEPTH_BINOCULAR_MASK_EFFECT, "depth_binocular_mask",
                       Need::Required);
        break;
    }
    m_lookedUp[static_cast<std::size_t>(which)].store(lookedUpState(version, found), std::memory_order_release);
    return found;
}

bool FullscreenQuad::handlesFound(QuadEffect which, const ManagedEffect& effect) {
    std::atomic<uint64_t>& state = m_lookedUp[static_cast<std::size_t>(which)];
    const uint64_t version = effect.contentVersion();
    uint64_t seen = state.load(std::memory_order_acquire);
    if (seen == lookedUpState(version, true) || seen == lookedUpState(version, false)) {
        return (seen & 1u) != 0;
    }
    // The file changed since the lookups (a reload): they are made again, once, by the first draw.
    const std::lock_guard lock(m_lookUpLock);
    seen = state.load(std::memory_order_acquire);
    if (seen == lookedUpState(version, true) || seen == lookedUpState(version, false)) {
        return (seen & 1u) != 0;
    }
    return lookUpHandles(which);
}

DeviceCallback::Created FullscreenQuad::createManagedObjects() {
    ZQ_GUARD;
    const WalkHookHold walk(walkLock_);
    Created created = Created::SETTLED;
    if (!loadManagedObjects(created)) {
        dropManagedObjects();
    }
    return created;
}

bool FullscreenQuad::loadManagedObjects(Created& created) {
    constexpr const char* NOT_LOADED = "FullscreenQuad: Not all system resources were loaded correctly.\n";
    m_quadClearEffect = loadEffect(QUAD_CLEAR_EFFECT, NOT_LOADED);
    if (!m_quadClearEffect) {
        return false;
    }
    if (!lookUpHandles(QuadEffect::QuadClear)) {
        return false;
    }

    if (rc().createdDeviceInfo().caps_.supportsMultiSampledDepthRead_) {
        m_depthResolveEffect = loadEffect(DEPTH_RESOLVE_EFFECT, NOT_LOADED);
        if (!m_depthResolveEffect || !lookUpHandles(QuadEffect::DepthResolve)) {
            return false;
        }
        m_stencilTextureEffect = loadEffect(STENCIL_TEXTURE_EFFECT, NOT_LOADED);
        if (!m_stencilTextureEffect || !lookUpHandles(QuadEffect::StencilTexture)) {
            return false;
        }
    }

    m_depthUnpackEffect = loadEffect(DEPTH_UNPACK_EFFECT, "Cannot load depth unpack shader\n");
    if (!m_depthUnpackEffect || !lookUpHandles(QuadEffect::DepthUnpack)) {
        return false;
    }

    m_depthBinocularMaskEffect = loadEffect(DEPTH_BINOCULAR_MASK_EFFECT, "Cannot load depth binocular mask shader\n");
    if (!m_depthBinocularMaskEffect || !lookUpHandles(QuadEffect::DepthBinocularMask)) {
        return false;
    }

    // Whether the device samples depth textures is the machine's record: without it the quad makes
    // everything else, and the copy of a depth target through the depth-unpack effect (which reads
    // the depth as a texture) is refused. Said once, at the first walk that finds it missing.
    m_depthIntzSupported = rc().supportsTextureFormat(ari::ResourceFormat::DEPTH_INTZ, ari::BindType::SHADER_RESOURCE);
    if (!m_depthIntzSupported && !m_depthIntzMissingSaid) {
        m_depthIntzMissingSaid = true;
        TAVI_LOG(ERROR, "FullscreenQuad: the device does not read DEPTH_INTZ textures in shaders; depth targets "
                        "without multisampling are not copied\n");
    }

    const VertexDeclarationAnswer declaration = getVertexDeclaration(fullscreenVertexFormat(), "fullscreen");
    // Without the declaration the quad stays without its objects (it draws nothing) until it is
    // asked again: by the re-creation that a loss schedules, or by the next frame start on a usable
    // device after a refusal without a loss (the refusal is logged where it was answered).
    switch (declaration.answer) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        break;
    case Xjfx::DeviceAnswer::MAKES_NONE:
        TAVI_LOG(WARNING, "FullscreenQuad: the lost device refused the vertex declaration\n");
        created = Created::ASK_AGAIN;
        return false;
    case Xjfx::DeviceAnswer::REFUSED:
        created = Created::ASK_AGAIN;
        return false;
    }
    m_vertexDeclaration = declaration.declaration;
    return true;
}

void FullscreenQuad::deleteManagedObjects() {
    const WalkHookHold walk(walkLock_);
    dropManagedObjects();
}

void FullscreenQuad::dropManagedObjects() {
    // The declaration cache keeps the declaration.
    m_vertexDeclaration = nullptr;
    m_quadClearEffect = nullptr;
    m_depthResolveEffect = nullptr;
    m_stencilTextureEffect = nullptr;
    m_depthUnpackEffect = nullptr;
    m_depthBinocularMaskEffect = nullptr;
}

DeviceCallback::Created FullscreenQuad::createUnmanagedObjects() {
    ZQ_GUARD;
    const WalkHookHold walk(walkLock_);
    m_vertexBuffer.releaseBuffer();
    m_vertexBuffer2Triangles.releaseBuffer();
    // A buffer the device made none of in its state is left to the next walk; one the usable
    // device refused (an error logged where it refused) is missing as well, and the next walk asks
    // again (the frame start's on a usable device, or the next creation walk). The quad draws
    // nothing until both stand (`hasDeviceObjects`).
    Created buffers = Created::SETTLED;
    for (const Xjfx::DeviceAnswer answer :
         {m_vertexBuffer.create(triangleVertices().data(), static_cast<uint32_t>(sizeof(triangleVertices())),
                                ari::UsageFlags::NONE, ari::Pool::GPU_READ_ONLY, "vertex buffer/unknown"),
          m_vertexBuffer2Triangles.create(quadVertices().data(), static_cast<uint32_t>(sizeof(quadVertices())),
                                          ari::UsageFlags::NONE, ari::Pool::GPU_READ_ONLY, "vertex buffer/unknown")}) {
        switch (answer) {
        case Xjfx::DeviceAnswer::MAKES_OBJECTS:
            break;
        case Xjfx::DeviceAnswer::MAKES_NONE:
            buffers = Created::ASK_AGAIN;
            break;
        case Xjfx::DeviceAnswer::REFUSED:
            TAVI_LOG(ERROR, "FullscreenQuad: a vertex buffer of the quad was refused; the quad draws nothing until "
                            "the next walk makes it\n");
            buffers = Created::ASK_AGAIN;
            break;
        }
    }
    return buffers;
}

void FullscreenQuad::deleteUnmanagedObjects() {
    const WalkHookHold walk(walkLock_);
    m_vertexBuffer.releaseBuffer();
    m_vertexBuffer2Triangles.releaseBuffer();
}

FullscreenQuad::Recording FullscreenQuad::holdForRecording(RenderCommandContext& rcc) const {
    // In this order only: the context's depth resolve holds the context's lock when it comes to
    // the quad.
    return Recording{rcc.holdAgainstWalks(), holdAgainstWalks()};
}

bool FullscreenQuad::hasDeviceObjects() const {
    return m_vertexDeclaration != nullptr && m_vertexBuffer.getBuffer() != nullptr &&
           m_vertexBuffer2Triangles.getBuffer() != nullptr;
}

void FullscreenQuad::drawTriangles(RenderCommandContext& rcc, Xjfx::EffectBinding& effectBinding,
                                   const VertexBuffer& buffer, int32_t primitiveCount) {
    // Frames go on while the device is lost, released or failed to come back: without the
    // buffers and the declaration the quad records nothing.
    if (!hasDeviceObjects()) {
        return;
    }
    buffer.set(rcc, 0, 0, VERTEX_STRIDE);
    rcc.setVertexDeclaration(m_vertexDeclaration);
    rcc.drawPrimitive(&effectBinding, PRIMITIVE_TRIANGLE_LIST, 0, primitiveCount, 0, 0);
}

void FullscreenQuad::draw(RenderCommandContext& rcc, Xjfx::EffectBinding& effectBinding) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    drawTriangles(rcc, effectBinding, m_vertexBuffer, 1);
}

void FullscreenQuad::draw2Triangles(RenderCommandContext& rcc, Xjfx::EffectBinding& effectBinding) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    drawTriangles(rcc, effectBinding, m_vertexBuffer2Triangles, 2);
}

void FullscreenQuad::draw(RenderCommandContext& rcc, ManagedEffectContext* effectContext) {
    ZQ_GUARD;
    RQ_ASSERT(effectContext);
    const auto held = holdForRecording(rcc);
    drawPasses(rcc, *effectContext);
}

void FullscreenQuad::drawPasses(RenderCommandContext& rcc, ManagedEffectContext& effectContext) {
    // Under the effect context's lock: a release or reload of the effect waits, or has withheld
    // the context and nothing is drawn.
    effectContext.forEachPass(rcc.keeper(),
                              [&](Xjfx::EffectBinding* binding) { drawTriangles(rcc, *binding, m_vertexBuffer, 1); });
}

ManagedEffectContext* FullscreenQuad::beginEffect(RenderCommandContext& rcc, QuadEffect which,
                                                  EffectTechnique* const& technique) {
    const ManagedEffectPtr& effect = effectOf(which);
    if (!effect || !hasDeviceObjects() || !handlesFound(which, *effect)) {
        return nullptr;
    }
    // Read after the lookups: a required technique they found.
    ManagedEffectContext* context = effect->getContext(rcc.id());
    context->currentTechnique(technique);
    return context;
}

void FullscreenQuad::clearChannel(RenderCommandContext& rcc, const std::array<float, 4>& color) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    ManagedEffectContext* context = beginEffect(rcc, QuadEffect::QuadClear, m_clearChannelTechnique);
    if (context == nullptr) {
        return;
    }
    setIfPresent(*context, m_colorHandle, color);
    drawPasses(rcc, *context);
}

void FullscreenQuad::clearDepth(RenderCommandContext& rcc, float depth) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    ManagedEffectContext* context = beginEffect(rcc, QuadEffect::QuadClear, m_clearDepthTechnique);
    if (context == nullptr) {
        return;
    }
    setIfPresent(*context, m_depthHandle, depth);
    drawPasses(rcc, *context);
}

namespace {
// True when the view handed to a draw is missing for the device's state read with it (a walk had
// dropped or not yet made it, the device lost or not back) or for the target's own record (the
// device refused it, or it waits for a walk): the draw records nothing. A view missing while the
// device gave its views and the target says it was made is the caller's: the draw's own checks
// end on it.
bool missingForTheDevice(const FullscreenQuad::SourceView& view) { return isWithheld(view); }
} // namespace

void FullscreenQuad::drawTexture(RenderCommandContext& rcc, const SourceView& texture, bool filter,
                                 const ari::Rect* sourceRect, int32_t mipLevel) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    // Without the device objects the view a frame passes may be gone as well: nothing is looked at.
    ManagedEffectContext* effectContext = beginEffect(rcc, QuadEffect::QuadClear, m_drawTextureTechnique);
    if (effectContext == nullptr) {
        return;
    }
    if (missingForTheDevice(texture)) {
        return;
    }
    const ari::ShaderResourceView* srv = texture.surface.getView().get();
    RQ_ASSERT_DEV_TEXT(srv != nullptr && srv->getResource()->getResourceType() == ari::ResourceType::TEXTURE,
                       "srv && srv->getResource()->getResourceType() == ari::ResourceType::TEXTURE");
    ManagedEffectContext& context = *effectContext;
    std::array<float, 4> scaleAndOffset{1.0f, 1.0f, 0.0f, 0.0f};
    if (sourceRect != nullptr) {
        const ari::SurfaceDesc& base = baseLevelOf(*srv);
        const float width = static_cast<float>(base.width_);
        const float height = static_cast<float>(base.height_);
        scaleAndOffset = {static_cast<float>(sourceRect->right_ - sourceRect->left_) / width,
                          static_cast<float>(sourceRect->bottom_ - sourceRect->top_) / height,
                          static_cast<float>(sourceRect->left_) / width, static_cast<float>(sourceRect->top_) / height};
    }
    setIfPresent(context, m_textureFilterHandle, static_cast<int32_t>(filter ? 1 : 0));
    setIfPresent(context, m_textureScaleAndOffsetHandle, scaleAndOffset);
    if (mipLevel < 0) {
        setIfPresent(context, m_textureAutoMipHandle, true);
    } else {
        setIfPresent(context, m_textureAutoMipHandle, false);
        setIfPresent(context, m_textureMipLevelHandle, static_cast<float>(mipLevel));
    }
    setIfPresent(context, m_srcTextureHandle, texture.surface);
    drawPasses(rcc, context);
}

void FullscreenQuad::drawStenciledTexture(RenderCommandContext& rcc, const SourceView& texture,
                                          const SourceView& stencil, bool includeStencilBits, bool includeStencilZero,
                                          const std::array<float, 4>& backgroundColor) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    // The stencil-texture effect is loaded only for a device that reads multisampled depth. Without
    // the device objects nothing is recorded; with them and without the effect the draw is refused
    // with an ERROR, as the shader resolves are on such a device.
    if (m_stencilTextureEffect == nullptr) {
        if (hasDeviceObjects()) {
            TAVI_LOG(ERROR, "FullscreenQuad: the device reads no multisampled depth; the stenciled texture draw is "
                            "refused\n");
        }
        return;
    }
    ManagedEffectContext* effectContext = beginEffect(rcc, QuadEffect::StencilTexture, m_drawStenciledTextureTechnique);
    if (effectContext == nullptr) {
        return;
    }
    // A view's own type is always that of a view: the check is on the texture it shows.
    if (missingForTheDevice(texture) || missingForTheDevice(stencil)) {
        return;
    }
    const ari::ShaderResourceView* textureSrv = texture.surface.getView().get();
    const ari::ShaderResourceView* stencilSrv = stencil.surface.getView().get();
    RQ_ASSERT_TEXT(textureSrv != nullptr && textureSrv->getResource()->getResourceType() == ari::ResourceType::TEXTURE,
                   "textureSrv && textureSrv->getResourceType() == ari::ResourceType::TEXTURE");
    RQ_ASSERT_TEXT(stencilSrv != nullptr && stencilSrv->getResource()->getResourceType() == ari::ResourceType::TEXTURE,
                   "stencilSrv && stencilSrv->getResourceType() == ari::ResourceType::TEXTURE");
    const ari::SurfaceDesc& textureDesc = baseLevelOf(*textureSrv);
    const ari::SurfaceDesc& stencilDesc = baseLevelOf(*stencilSrv);
    RQ_ASSERT_TEXT(ari::isDepthStencilFormat(stencilDesc.format_),
                   "ari::isDepthStencilFormat( stencilRes->getBaseLevelDesc().format_ )");
    RQ_ASSERT_TEXT(textureDesc.width_ == stencilDesc.width_ && textureDesc.height_ == stencilDesc.height_,
                   "textureRes->getBaseLevelDesc().width_ == stencilRes->getBaseLevelDesc().width_ && "
                   "textureRes->getBaseLevelDesc().height_ == stencilRes->getBaseLevelDesc().height_");
    ManagedEffectContext& context = *effectContext;
    const bool multisampled = stencilDesc.multiSampleType_ != ari::MultisampleType::NONE;
    setIfPresent(context, m_stencilSrcTextureHandle, texture.surface);
    setIfPresent(context, multisampled ? m_stencilMSHandle : m_stencilHandle, stencil.surface);
    setIfPresent(context, m_includeStencilBitsHandle, static_cast<int32_t>(includeStencilBits ? 1 : 0));
    setIfPresent(context, m_includeStencilZeroHandle, static_cast<int32_t>(includeStencilZero ? 1 : 0));
    setIfPresent(context, m_multisampledStencilHandle, multisampled);
    setIfPresent(context, m_backgroundColorHandle, backgroundColor);
    drawPasses(rcc, context);
}

bool FullscreenQuad::blitDepthRT(RenderCommandContext& rcc, RenderTarget* sourceRT, RenderTarget* destRT) {
    ZQ_GUARD;
    auto held = holdForRecording(rcc);
    // Nothing is copied while the device objects are not there.
    if (sourceRT == nullptr || destRT == nullptr || !hasDeviceObjects()) {
        return false;
    }
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(sourceRT->params().m_bindType, ari::BindType::DEPTH_STENCIL),
                   "ari::hasFlags( sourceRT->getBindType(), ari::BindType::DEPTH_STENCIL ) && "
                   "\"RenderPipeline::blitDepthRT: non depth stencil sourceRT is not allowed!\"");
    RQ_ASSERT_TEXT(destRT->params().m_multiSampleType == ari::MultisampleType::NONE,
                   "!destRT->isMultisampled() && \"ForwardPipeline::blitDepthRT: destination must have non-MSAA "
                   "format.\"");
    if (sourceRT->params().m_multiSampleType != ari::MultisampleType::NONE) {
        // The context's resolve comes back to the quad for a shader resolve, and takes the lock
        // itself.
        held.quad.unlock();
        return rcc.resolveDepthBuffer(sourceRT, destRT);
    }
    // The unpack reads the depth as a texture: refused on a device without that format (the walk
    // that made the quad said so).
    if (!m_depthIntzSupported) {
        return false;
    }
    // Both targets are judged as a draw judges them: one the device refused, one waiting for a
    // walk, or one missing in the device's state copies nothing. The source's view is held by the
    // context until the draw has ended.
    const SourceView source = sourceRT->srvForDrawing();
    if (missingForTheDevice(source) || isWithheld(destRT->rtvForBinding(0))) {
        return false;
    }
    RQ_ASSERT_DEV_TEXT(source.surface.valid(), "sourceRT->srvForDrawing().surface.valid()");
    ManagedEffectContext* context = beginEffect(rcc, QuadEffect::DepthUnpack, m_depthUnpackTechnique);
    if (context == nullptr) {
        return false;
    }
    rcc.renderTargetConfigStack().push(&rcc);
    rcc.setRenderTarget(destRT, nullptr);
    context->set(m_hardwareDepthHandle, HeldView<ari::ShaderResourceView>(source.surface));
    drawPasses(rcc, *context);
    rcc.renderTargetConfigStack().pop(&rcc);
    return true;
}

namespace {
// Whether the device reads multisampled depth, which every shader resolve needs (the quad loads
// the depth-resolve effect only then). A device without it resolves nothing: the resolve is refused
// with an ERROR. The quad records on whichever thread its context does: the device is asked through
// a borrow, and one whose end began has nothing to ask.
bool readsMultisampledDepth() {
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return false;
    }
    if (!context->createdDeviceInfo().caps_.supportsMultiSampledDepthRead_) {
        TAVI_LOG(ERROR, "FullscreenQuad: the device reads no multisampled depth; the shader resolve is refused\n");
        return false;
    }
    return true;
}
} // namespace

ManagedEffectContext* FullscreenQuad::beginResolve(RenderCommandContext& rcc, const SourceView& msaaDepth,
                                                   EffectTechnique* const& technique) {
    // The device's abilities are asked only of a device whose objects are there.
    if (!hasDeviceObjects() || missingForTheDevice(msaaDepth)) {
        return nullptr;
    }
    RQ_ASSERT_TEXT(msaaDepth.surface.getView() != nullptr, "msaaDepthSRV");
    if (!readsMultisampledDepth()) {
        return nullptr;
    }
    return beginEffect(rcc, QuadEffect::DepthResolve, technique);
}

bool FullscreenQuad::resolveDepthByShader(RenderCommandContext& rcc, const SourceView& msaaDepth) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    ManagedEffectContext* context = beginResolve(rcc, msaaDepth, m_resolveDepthTechnique);
    if (context == nullptr) {
        return false;
    }
    setIfPresent(*context, m_msDepthTextureHandle, msaaDepth.surface);
    drawPasses(rcc, *context);
    return true;
}

void FullscreenQuad::resolveDepthAndNormalByShader(RenderCommandContext& rcc, const SourceView& msaaDepth,
                                                   const SourceView& msaaNormal, RenderTarget* depthRT,
                                                   RenderTarget* normalRT) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    ManagedEffectContext* context = beginResolve(rcc, msaaDepth, m_resolveDepthAndNormalTechnique);
    if (context == nullptr || missingForTheDevice(msaaNormal)) {
        return;
    }
    RenderTargetConfiguration config;
    // The targets' views are read with the device's state: one a walk has not made yet leaves the
    // configuration withheld, and the draw skips it.
    config.setDepthStencilSurface(depthRT, 0);
    config.setRenderTarget(0, normalRT, 0);
    rcc.setRenderTargetConfig(config);
    setIfPresent(*context, m_msDepthTextureHandle, msaaDepth.surface);
    setIfPresent(*context, m_msNormalTextureHandle, msaaNormal.surface);
    drawPasses(rcc, *context);
}

void FullscreenQuad::drawDepthBinocularMaskRT(RenderCommandContext& rcc) {
    ZQ_GUARD;
    const auto held = holdForRecording(rcc);
    ManagedEffectContext* context = beginEffect(rcc, QuadEffect::DepthBinocularMask, m_depthBinocularMaskTechnique);
    if (context == nullptr) {
        return;
    }
    drawPasses(rcc, *context);
}

} // namespace Tavi
