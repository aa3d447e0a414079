// Render-target parameters for tests: a texel size, the levels and the format; depth formats get
// the depth-stencil and shader-resource bind types.
#pragma once

#include <cstdint>

#include "ari/resource_format.hpp"
#include "tavi/textures/render_target.hpp"

inline Tavi::RenderTargetParams targetParams(int32_t width, int32_t height, uint32_t mipLevels = 1,
                                             ari::ResourceFormat format = ari::ResourceFormat::A8R8G8B8) {
    Tavi::RenderTargetParams params;
    params.m_origWidth = width;
    params.m_origHeight = height;
    params.m_mipLevels = mipLevels;
    params.m_format = format;
    if (ari::isDepthFormat(format)) {
        params.m_bindType = ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE;
    }
    return params;
}
