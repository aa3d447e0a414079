// Tavi::FullscreenQuad: the renderer's full-screen passes (shader clears, texture blits, depth
// copies and resolves, the binocular depth mask). The render context makes the one quad at
// start-up (`RenderContext::fsQuad`). It is a device callback: its five effects, their technique
// and parameter handles and its vertex declaration are managed objects, made when the device is
// created; a missing effect or a device without DEPTH_INTZ textures for shader reading ends the
// process. Its vertex buffers and the drawing operations come with the renderer's vertex buffers
// and draw commands.
#pragma once

#include "ari/vertex_declaration.hpp"
#include "cstdrq/non_copyable.hpp"
#include "cstdrq/reference_count.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/effects/managed_effect.hpp"

namespace Tavi {

class FullscreenQuad : public ReferenceCountBase<StandardDeleter>, public DeviceCallback, ZQ::NonCopyable {
public:
    // The five effects the quad loads.
    static constexpr const char* QUAD_CLEAR_EFFECT = "shaders/std_effects/xj_quad_clear.fx";
    static constexpr const char* DEPTH_RESOLVE_EFFECT = "shaders/std_effects/depth_resolve.fx";
    static constexpr const char* STENCIL_TEXTURE_EFFECT = "shaders/std_effects/xj_stencil_texture.fx";
    static constexpr const char* DEPTH_UNPACK_EFFECT = "shaders/std_effects/depth_unpack.fx";
    static constexpr const char* DEPTH_BINOCULAR_MASK_EFFECT = "shaders/std_effects/depth_binocular_mask.fx";

    // Nothing is made before the device callbacks run.
    FullscreenQuad() = default;
    ~FullscreenQuad() override;

    // Device callbacks.
    void deleteManagedObjects() override;
    void createManagedObjects() override;

    // What the device callbacks made, for inspection.
    ManagedEffect* quadClearEffect() const { return m_quadClearEffect.get(); }
    ManagedEffect* depthResolveEffect() const { return m_depthResolveEffect.get(); }
    ManagedEffect* stencilTextureEffect() const { return m_stencilTextureEffect.get(); }
    ManagedEffect* depthUnpackEffect() const { return m_depthUnpackEffect.get(); }
    ManagedEffect* depthBinocularMaskEffect() const { return m_depthBinocularMaskEffect.get(); }
    const ari::VertexDeclaration* vertexDeclaration() const { return m_vertexDeclaration; }
    bool depthIntzSupported() const { return m_depthIntzSupported; }
    EffectTechnique* drawTextureTechnique() const { return m_drawTextureTechnique; }
    EffectParameter* textureScaleAndOffsetHandle() const { return m_textureScaleAndOffsetHandle; }
    EffectParameter* hardwareDepthHandle() const { return m_hardwareDepthHandle; }
    EffectTechnique* depthBinocularMaskTechnique() const { return m_depthBinocularMaskTechnique; }

private:
    // Loads one effect through the effect manager; a null result ends the process with `failure`.
    static ManagedEffectPtr loadEffect(const char* path, const char* failure);

    ManagedEffectPtr m_quadClearEffect;
    ManagedEffectPtr m_depthResolveEffect;
    ManagedEffectPtr m_stencilTextureEffect;
    ManagedEffectPtr m_depthUnpackEffect;
    ManagedEffectPtr m_depthBinocularMaskEffect;
    ari::VertexDeclaration* m_vertexDeclaration = nullptr;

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

    EffectParameter* m_hardwareDepthHandle = nullptr;

    EffectTechnique* m_depthBinocularMaskTechnique = nullptr;

    bool m_depthIntzSupported = false;
};

} // namespace Tavi
