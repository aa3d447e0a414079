// Tavi::FullscreenQuad: draws passes that cover the whole render target: shader clears of colour
// and depth, texture blits with an optional source rectangle, a texture masked by a stencil, shader
// copies, shader resolves of multisampled depth (and normal) targets and a binocular depth mask. The render
// context makes the one quad at start-up (`RenderContext::fsQuad`). It is a device callback: its
// five effects, their technique and parameter handles and its vertex declaration are managed
// objects, made when the device is created (on a device without DEPTH_INTZ textures for shader
// reading, one ERROR says so and the depth copies that read one are refused); its two vertex
// buffers are unmanaged objects.
// The effects are files under the resource root: when one is missing, or lacks a technique or
// parameter the quad cannot do without, the quad logs one ERROR and keeps none of its managed
// objects, so it records nothing until they are made again. An effect whose file is reloaded has
// its techniques and parameters looked up again, by the same check, at the quad's first draw with
// it: while the reloaded file lacks a required one, the quad draws nothing with that effect (one
// ERROR per reload).
// Every drawing operation records into a render command context through the effect context that
// each effect keeps for that context's index, so contexts recording on different threads share no
// binding. While the device objects are not there (device lost, released, or its re-creation
// failed) every drawing operation records nothing.
// Contexts record on several threads while the device walks (main thread) drop and make the
// quad's objects: every drawing operation holds the quad's walk lock (shared) from its first look
// at the objects to its last recorded command, and each walk holds it whole, so a draw meets the
// objects whole or not at all. A drawing operation takes the render command context's walk lock
// first, as the context's own depth resolve does before it comes to the quad.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "ari/types.hpp"
#include "ari/vertex_declaration.hpp"
#include "cstdrq/non_copyable.hpp"
#include "cstdrq/reference_count.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"

namespace ari {
class ShaderResourceView;
}

namespace Xjfx {
class EffectBinding;
}

namespace Tavi {

class RenderCommandContext;
class RenderTarget;

class FullscreenQuad final : public ReferenceCountBase<StandardDeleter>, public DeviceCallback, ZQ::NonCopyable {
public:
    // One vertex of the quad's buffers (20 bytes): position, then texture coordinate.
    struct Vertex {
        Vector3 position;
        Vector2 texCoord{0.0f, 0.0f};
    };
    static constexpr uint32_t VERTEX_STRIDE = 20;

    // The five effects the quad loads.
    static constexpr const char* QUAD_CLEAR_EFFECT = "shaders/std_effects/xj_quad_clear.fx";
    static constexpr const char* DEPTH_RESOLVE_EFFECT = "shaders/std_effects/depth_resolve.fx";
    static constexpr const char* STENCIL_TEXTURE_EFFECT = "shaders/std_effects/xj_stencil_texture.fx";
    static constexpr const char* DEPTH_UNPACK_EFFECT = "shaders/std_effects/depth_unpack.fx";
    static constexpr const char* DEPTH_BINOCULAR_MASK_EFFECT = "shaders/std_effects/depth_binocular_mask.fx";

    // Nothing is made before the device callbacks run.
    explicit FullscreenQuad(Joining&& joining = {}) : DeviceCallback(std::move(joining), JoiningAs<FullscreenQuad>()) {}
    ~FullscreenQuad() override;

    // Device callbacks.
    void deleteUnmanagedObjects() override;
    Created createUnmanagedObjects() override;
    void deleteManagedObjects() override;
    Created createManagedObjects() override;

    // One triangle covering the screen, respectively the two-triangle quad, drawn with a binding
    // whose pass is set.
    void draw(RenderCommandContext& rcc, Xjfx::EffectBinding& effectBinding);
    void draw2Triangles(RenderCommandContext& rcc, Xjfx::EffectBinding& effectBinding);
    // Every pass of the effect context's current technique, one triangle each; the context's views
    // are unbound afterwards.
    void draw(RenderCommandContext& rcc, ManagedEffectContext* effectContext);

    void clearChannel(RenderCommandContext& rcc, const std::array<float, 4>& color);
    void clearDepth(RenderCommandContext& rcc, float depth);
    // The views the operations below draw with are taken with shared owners of them and of their
    // textures (a target's `srvForDrawing`, a texture's `heldSRV`), held by the quad's effect context until the draw
    // has ended: a walk that drops the texture meanwhile frees nothing the draw names. The view comes with the device's
    // state read with it (a target's `srvForDrawing`): a view missing because a walk had dropped or not yet made it, or
    // because the device is lost or not back, draws nothing; missing while the device gave its views, it is the
    // caller's error.
    using SharedSRV = ari::SharedTextureSubResource<ari::ShaderResourceView>;
    using SourceView = ViewForBinding<ari::ShaderResourceView>;
    // Draws a texture over the target: the whole texture, or the texels of `sourceRect` (left,
    // top, right, bottom); a negative `mipLevel` lets the shader select the level.
    void drawTexture(RenderCommandContext& rcc, const SourceView& texture, bool filter,
                     const ari::Rect* sourceRect = nullptr, int32_t mipLevel = -1);
    // Draws a texture where a depth-stencil texture of the same size selects it, the background
    // colour elsewhere. Needs a device that reads multisampled depth (the stencil-texture effect):
    // on a device without it the draw is refused with an ERROR and nothing is recorded.
    void drawStenciledTexture(RenderCommandContext& rcc, const SourceView& texture, const SourceView& stencil,
                              bool includeStencilBits, bool includeStencilZero,
                              const std::array<float, 4>& backgroundColor);
    // Copies the depth of `sourceRT` (a depth-stencil target) into `destRT` (not multisampled): by
    // the depth-unpack effect, the context's configuration saved and restored around it, or by the
    // context's depth resolve for a multisampled source. False, drawing nothing, when either is
    // missing, refused by the device or waiting for a walk, when the device objects are not there,
    // when the resolve is refused, or, for a source without multisampling, when the device does not
    // read DEPTH_INTZ textures in shaders.
    bool blitDepthRT(RenderCommandContext& rcc, RenderTarget* sourceRT, RenderTarget* destRT);
    // Resolve a multisampled depth texture into the current depth target (whether the resolve was
    // drawn); the second also a multisampled normal texture into `normalRT`, and leaves both
    // targets as the context's configuration. A device that reads no multisampled depth refuses
    // both with an ERROR, and nothing is drawn.
    bool resolveDepthByShader(RenderCommandContext& rcc, const SourceView& msaaDepth);
    void resolveDepthAndNormalByShader(RenderCommandContext& rcc, const SourceView& msaaDepth,
                                       const SourceView& msaaNormal, RenderTarget* depthRT, RenderTarget* normalRT);
    void drawDepthBinocularMaskRT(RenderCommandContext& rcc);

    // What the device callbacks made, for inspection on the main thread (read under the walk
    // lock; what they point at lives until the next walk).
    ManagedEffect* quadClearEffect() const {
        const auto held = holdAgainstWalks();
        return m_quadClearEffect.get();
    }
    ManagedEffect* depthResolveEffect() const {
        const auto held = holdAgainstWalks();
        return m_depthResolveEffect.get();
    }
    ManagedEffect* stencilTextureEffect() const {
        const auto held = holdAgainstWalks();
        return m_stencilTextureEffect.get();
    }
    ManagedEffect* depthUnpackEffect() const {
        const auto held = holdAgainstWalks();
        return m_depthUnpackEffect.get();
    }
    ManagedEffect* depthBinocularMaskEffect() const {
        const auto held = holdAgainstWalks();
        return m_depthBinocularMaskEffect.get();
    }
    const ari::VertexDeclaration* vertexDeclaration() const {
        const auto held = holdAgainstWalks();
        return m_vertexDeclaration;
    }
    const VertexBuffer& vertexBuffer() const { return m_vertexBuffer; }
    const VertexBuffer& vertexBuffer2Triangles() const { return m_vertexBuffer2Triangles; }
    bool depthIntzSupported() const {
        const auto held = holdAgainstWalks();
        return m_depthIntzSupported;
    }
    EffectTechnique* drawTextureTechnique() const {
        const auto held = holdAgainstWalks();
        return m_drawTextureTechnique;
    }
    EffectParameter* textureScaleAndOffsetHandle() const {
        const auto held = holdAgainstWalks();
        return m_textureScaleAndOffsetHandle;
    }
    EffectParameter* hardwareDepthHandle() const {
        const auto held = holdAgainstWalks();
        return m_hardwareDepthHandle;
    }
    EffectTechnique* depthUnpackTechnique() const {
        const auto held = holdAgainstWalks();
        return m_depthUnpackTechnique;
    }
    EffectTechnique* depthBinocularMaskTechnique() const {
        const auto held = holdAgainstWalks();
        return m_depthBinocularMaskTechnique;
    }

    // The vertices of the two buffers.
    static const std::array<Vertex, 3>& triangleVertices();
    static const std::array<Vertex, 6>& quadVertices();

private:
    // Loads one effect through the effect manager; null after the ERROR `failure` when it cannot.
    static ManagedEffectPtr loadEffect(const char* path, const char* failure);
    // Whether the quad can draw without a technique or parameter its file lacks.
    enum class Need : uint8_t { Required, Optional };
    // Looks the technique or parameter `name` the quad draws with up in `effect`, loaded from
    // `path`, into `handle`: false after an ERROR naming it when the file lacks a required one; a
    // missing optional one is a null handle that no draw writes. A present parameter whose kind or
    // size is not what the quad writes is left unset with an ERROR when it is written.
    template <typename Handle>
    static bool lookUp(Handle*& handle, ManagedEffect& effect, const char* path, const char* name, Need need);
    // Makes the managed objects; false as soon as an effect, technique or parameter is missing.
    // False when an object is missing; `created` says whether the device refused one (asked again).
    bool loadManagedObjects(Created& created);
    // The quad's five effects.
    enum class QuadEffect : uint8_t { QuadClear, DepthResolve, StencilTexture, DepthUnpack, DepthBinocularMask };
    static constexpr std::size_t QUAD_EFFECT_COUNT = 5;
    ManagedEffectPtr& effectOf(QuadEffect which);
    // Looks up every technique and parameter the quad draws with in one loaded effect, through
    // `lookUp`, and records for which content of the effect it did: false when a required one is
    // missing.
    bool lookUpHandles(QuadEffect which);
    // Whether the lookups of the effect's current content found every required handle; made again
    // (once, under `m_lookUpLock`) when the content changed since the last lookups.
    bool handlesFound(QuadEffect which, const ManagedEffect& effect);
    // The recorded lookups: the content version and whether they found every required handle.
    static constexpr uint64_t lookedUpState(uint64_t version, bool found) { return version << 1 | (found ? 1u : 0u); }
    // The gate of every effect operation: the effect's context for the render command context,
    // with `technique` made current when one is given; null, and nothing is to be recorded, while
    // the device objects are not there (device lost, released or failed to come back) or the
    // effect was not loaded.
    // `technique` is the member that holds the operation's technique, read after the lookups.
    ManagedEffectContext* beginEffect(RenderCommandContext& rcc, QuadEffect which, EffectTechnique* const& technique);
    // The gate of the two shader resolves: with the device objects there, the device must read
    // multisampled depth and the view must be given.
    ManagedEffectContext* beginResolve(RenderCommandContext& rcc, const SourceView& msaaDepth,
                                       EffectTechnique* const& technique);
    // Held (shared) by every drawing operation, whole by a device hook called outside a walk (a
    // device walk excludes the drawing operations at the recording gate). Passes the gate as a
    // reader first, as every recorder's hold does.
    using WalkHold = RecordingGate::Held<std::shared_lock<std::shared_mutex>>;
    [[nodiscard]] WalkHold holdAgainstWalks() const { return WalkHold(walkLock_); }
    // What the quad's device hooks hold: nothing inside a device walk (the walk holds the gate as
    // the writer, so no drawing operation is inside), the lock whole when a hook is called alone.
    using WalkHookHold = RecordingGate::Held<std::unique_lock<std::shared_mutex>>;
    // What a drawing operation holds: the context's walk lock, then the quad's.
    struct Recording {
        RenderCommandContext::WalkHold context;
        WalkHold quad;
    };
    [[nodiscard]] Recording holdForRecording(RenderCommandContext& rcc) const;
    // The bodies of the walks and of the drawing operations that others call: the caller holds
    // the walk lock.
    void dropManagedObjects();
    void drawPasses(RenderCommandContext& rcc, ManagedEffectContext& effectContext);
    // Whether the vertex buffers and the declaration exist, which every draw needs.
    bool hasDeviceObjects() const;
    // Binds `buffer` and the declaration and draws `primitiveCount` triangles with the binding;
    // nothing without the device objects.
    void drawTriangles(RenderCommandContext& rcc, Xjfx::EffectBinding& effectBinding, const VertexBuffer& buffer,
                       int32_t primitiveCount);

    ManagedEffectPtr m_quadClearEffect;
    ManagedEffectPtr m_depthResolveEffect;
    ManagedEffectPtr m_stencilTextureEffect;
    ManagedEffectPtr m_depthUnpackEffect;
    ManagedEffectPtr m_depthBinocularMaskEffect;
    ari::VertexDeclaration* m_vertexDeclaration = nullptr;
    VertexBuffer m_vertexBuffer;
    VertexBuffer m_vertexBuffer2Triangles;

    EffectTechnique* m_clearChannelTechnique = nullptr;
    EffectTechnique* m_clearDepthTechnique = nullptr;
    EffectTechnique* m_drawTextureTechnique = nullptr;
    EffectParameter* m_colorHandle = nullptr;
    EffectParameter* m_depthHandle = nullptr;
    EffectParameter* m_srcTextureHandle = nullptr;
    EffectParameter* m_textureFilterHandle = nullptr;
    EffectParameter* m_textureAutoMipHandle = nullptr;
    EffectParameter* m_textureScaleAndOffsetHandle = nullptr;
    EffectParameter* m_textureMipLevelHandle = nullptr;

    EffectTechnique* m_resolveDepthTechnique = nullptr;
    EffectTechnique* m_resolveDepthAndNormalTechnique = nullptr;
    EffectParameter* m_msDepthTextureHandle = nullptr;
    EffectParameter* m_msNormalTextureHandle = nullptr;

    EffectTechnique* m_drawStenciledTextureTechnique = nullptr;
    EffectParameter* m_multisampledStencilHandle = nullptr;
    EffectParameter* m_stencilSrcTextureHandle = nullptr;
    EffectParameter* m_stencilHandle = nullptr;
    EffectParameter* m_stencilMSHandle = nullptr;
    EffectParameter* m_backgroundColorHandle = nullptr;
    EffectParameter* m_includeStencilBitsHandle = nullptr;
    EffectParameter* m_includeStencilZeroHandle = nullptr;

    EffectTechnique* m_depthUnpackTechnique = nullptr;
    EffectParameter* m_hardwareDepthHandle = nullptr;

    EffectTechnique* m_depthBinocularMaskTechnique = nullptr;

    bool m_depthIntzSupported = false;
    // Whether the missing DEPTH_INTZ format was logged (main thread, by the walks).
    bool m_depthIntzMissingSaid = false;

    mutable std::shared_mutex walkLock_;

    // By `QuadEffect`: the state of the last lookups (`lookedUpState`), none at first.
    std::array<std::atomic<uint64_t>, QUAD_EFFECT_COUNT> m_lookedUp{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX,
                                                                    UINT64_MAX};
    std::mutex m_lookUpLock;
};

} // namespace Tavi
