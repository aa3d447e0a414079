#include "tavi/xj_fullscreen_quad.hpp"

#include "ari/resource_format.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi/vertex_format.hpp"

namespace Tavi {

namespace {

// The quad's vertices (20 bytes, stream 0): position, three floats (type 2, usage 0) at 0; texture
// coordinate, two floats (type 1, usage 5) at 12.
VertexFormat fullscreenVertexFormat() {
    VertexFormat format;
    format.elements.push_back(ari::VertexElement(0, 0, 2, 0, 0, 0));
    format.elements.push_back(ari::VertexElement(0, 12, 1, 0, 5, 0));
    return format;
}

} // namespace

FullscreenQuad::~FullscreenQuad() {
    // No device walk may reach the quad while its parts go.
    leaveDeviceCallbacks();
}

ManagedEffectPtr FullscreenQuad::loadEffect(const char* path, const char* failure) {
    ManagedEffectPtr effect = Singleton<EffectManager>::instance().get(path, true);
    if (!effect) {
        CRITICAL_MSG(failure);
    }
    return effect;
}

void FullscreenQuad::createManagedObjects() {
    ZQ_GUARD;
    constexpr const char* NOT_LOADED = "FullscreenQuad: Not all system resources were loaded correctly.\n";

    m_quadClearEffect = loadEffect(QUAD_CLEAR_EFFECT, NOT_LOADED);
    m_clearChannelTechnique = m_quadClearEffect->getTechniqueByName("clear_channel", true);
    m_clearDepthTechnique = m_quadClearEffect->getTechniqueByName("clear_depth", true);
    m_drawTextureTechnique = m_quadClearEffect->getTechniqueByName("draw_texture", true);
    m_colorHandle = m_quadClearEffect->getParameterByName("g_color");
    m_depthHandle = m_quadClearEffect->getParameterByName("g_depth");
    m_srcTextureHandle = m_quadClearEffect->getParameterByName("g_srcTexture");
    m_textureFilterHandle = m_quadClearEffect->getParameterByName("g_textureFilter");
    m_textureAutoMipHandle = m_quadClearEffect->getParameterByName("g_textureAutoMip");
    m_textureScaleAndOffsetHandle = m_quadClearEffect->getParameterByName("g_textureScaleAndOffset");
    m_textureMipLevelHandle = m_quadClearEffect->getParameterByName("g_textureMipLevel");

    if (rc().createdDeviceInfo().caps_.supportsMultiSampledDepthRead_) {
        m_depthResolveEffect = loadEffect(DEPTH_RESOLVE_EFFECT, NOT_LOADED);
        m_resolveDepthTechnique = m_depthResolveEffect->getTechniqueByName("resolve_depth", true);
        m_resolveDepthAndNormalTechnique = m_depthResolveEffect->getTechniqueByName("resolve_depth_and_normal", true);
        m_msDepthTextureHandle = m_depthResolveEffect->getParameterByName("g_msDepthTexture");
        m_msNormalTextureHandle = m_depthResolveEffect->getParameterByName("g_msNormalTexture");

        m_stencilTextureEffect = loadEffect(STENCIL_TEXTURE_EFFECT, NOT_LOADED);
        m_drawStenciledTextureTechnique = m_stencilTextureEffect->getTechniqueByName("draw_stenciled_texture", true);
        m_multisampledStencilHandle = m_stencilTextureEffect->getParameterByName("g_multisampledStencil");
        m_stencilSrcTextureHandle = m_stencilTextureEffect->getParameterByName("g_srcTexture");
        m_stencilHandle = m_stencilTextureEffect->getParameterByName("g_stencil");
        m_stencilMSHandle = m_stencilTextureEffect->getParameterByName("g_stencilMS");
        m_backgroundColorHandle = m_stencilTextureEffect->getParameterByName("g_backgroundColor");
        m_includeStencilBitsHandle = m_stencilTextureEffect->getParameterByName("g_includeStencilBits");
        m_includeStencilZeroHandle = m_stencilTextureEffect->getParameterByName("g_includeStencilZero");
    }

    m_depthUnpackEffect = loadEffect(DEPTH_UNPACK_EFFECT, "Cannot load depth unpack shader\n");
    m_hardwareDepthHandle = m_depthUnpackEffect->getParameterByName("hardwareDepth");
    RQ_ASSERT_TEXT(m_hardwareDepthHandle != nullptr, "m_hardwareDepthHandle != Tavi::INVALID_HANDLE");

    m_depthBinocularMaskEffect = loadEffect(DEPTH_BINOCULAR_MASK_EFFECT, "Cannot load depth binocular mask shader\n");
    m_depthBinocularMaskTechnique = m_depthBinocularMaskEffect->getTechniqueByName("depth_binocular_mask");

    m_depthIntzSupported = rc().supportsTextureFormat(ari::ResourceFormat::DEPTH_INTZ, ari::BindType::SHADER_RESOURCE);
    if (!m_depthIntzSupported) {
        CRITICAL_MSG("ResourceFormat::DEPTH_INTZ is not supported!");
    }

    m_vertexDeclaration = getVertexDeclaration(fullscreenVertexFormat(), "fullscreen");
    RQ_ASSERT_TEXT(m_vertexDeclaration != nullptr,
                   "m_vertexDeclaration != nullptr && \"FullscreenQuad::createManagedObjects cannot get vertex "
                   "declaration\"");
}

void FullscreenQuad::deleteManagedObjects() {
    // The declaration cache keeps the declaration.
    m_vertexDeclaration = nullptr;
    m_quadClearEffect = nullptr;
    m_depthResolveEffect = nullptr;
    m_stencilTextureEffect = nullptr;
    m_depthUnpackEffect = nullptr;
    m_depthBinocularMaskEffect = nullptr;
}

} // namespace Tavi
