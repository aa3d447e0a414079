// Tavi::EffectVisualContext: writes the per-view shared constants of one render command context:
// the screen size, the camera's matrices, planes and positions, the directions through the near
// plane's corners, and the render-debug switches. It finds its constants once, by name,
// in the effect interface's shared-constant storage, then writes values into a context's storage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "math/vector4.hpp"
#include "xjfx/shared_constant_storage.hpp"

namespace Tavi {
class Camera;
struct RenderDebugSettings;

class EffectVisualContext {
public:
    // The positions of the constants' ids.
    enum Position : uint32_t {
        DEBUG_LOD_COLOR,
        USE_WIRE_FRAME,
        DEBUG_LIGHTING_TERMS,
        GIZMO_COLOR_MULT,
        SCREEN,
        VIEW_PROJECTION,
        PREV_FRAME_VIEW_PROJECTION,
        INV_VIEW_PROJECTION,
        VIEW,
        PREV_FRAME_VIEW,
        INV_VIEW,
        PROJECTION,
        INV_PROJECTION,
        FAR_PLANE,
        NEAR_PLANE,
        CAMERA_POS,
        PREV_FRAME_CAMERA_POS,
        CAMERA_DIRS,
        ZOOM_FACTOR,
        CLIP_PLANE_ENABLE,
        CLIP_PLANE,
        CURR_PREV_NDC_OFFSETS,
        POSITION_COUNT,
    };

    // The names of the constants, by position.
    static const std::array<const char*, POSITION_COUNT> CONSTANT_NAMES;

    // `storage` (required) is the effect interface's shared-constant storage.
    explicit EffectVisualContext(Xjfx::SharedConstantStorage* storage);
    EffectVisualContext(const EffectVisualContext&) = delete;
    EffectVisualContext& operator=(const EffectVisualContext&) = delete;

    // "Screen" = (width, height, 1 / width, 1 / height), then the context's per-screen shared
    // blocks are refreshed.
    void setScreenSize(Xjfx::SharedConstantStorage::Context& context, uint32_t width, uint32_t height);
    // The camera's matrices, planes, positions, corner directions, zoom, clip plane and NDC
    // offsets, then the context's per-camera shared blocks are refreshed.
    void setCamera(Xjfx::SharedConstantStorage::Context& context, const Camera& camera);
    // "UseWireFrame" and the 28 "DebugLightingTerms", then the per-frame shared blocks are refreshed.
    void setRenderDebugSettings(Xjfx::SharedConstantStorage::Context& context, const RenderDebugSettings& settings);
    // `setRenderDebugSettings` with the process-wide default settings.
    void resetRenderDebugSettings(Xjfx::SharedConstantStorage::Context& context);
    // These write their one constant and refresh no block; the next refresh of its kind carries it.
    void setDebugLodColor(Xjfx::SharedConstantStorage::Context& context, const Vector4& color);
    // A far plane that is not a valid plane distance (Camera::isValidPlaneDistance) writes nothing.
    void setFarPlane(Xjfx::SharedConstantStorage::Context& context, float farPlane);
    void setClipPlane(Xjfx::SharedConstantStorage::Context& context, const Vector4& plane);

    // The id of the constant found for a position; -1 when the table has none of its name.
    int32_t handle(uint32_t position) const;
    // The constant found for a position, which reads of a context of the same storage take.
    const Xjfx::SharedConstant& constant(uint32_t position) const;

    Xjfx::SharedConstantStorage* storage() const { return storage_; }

private:
    void write(Xjfx::SharedConstantStorage::Context& context, Position position, const void* bytes,
               std::size_t byteCount) const;

    Xjfx::SharedConstantStorage* storage_;
    // The constants of the storage's table, found by name; a write names one of them.
    std::array<Xjfx::SharedConstant, POSITION_COUNT> constants_{};
};
} // namespace Tavi
