/*
 * Feeds screen, camera and debug values to the shaders through named shared constants. The
 * constructor looks the constants up once in the storage, and the setters then pack their input
 * into plain floats or 32-bit words and pass it through one write helper to a storage context that
 * the caller supplies. The screen, camera and debug-settings setters finish by asking that context
 * to update the buffers of their own update group; the setters for a single value only write.
 * Nothing written is remembered here, so the latest write to a context decides.
 */
#include "tavi/effects/effect_visual_context.hpp"

#include <utility>

#include "cstdrq/rq_assert.hpp"
#include "tavi/camera.hpp"
#include "tavi/effects/effect_interface.hpp"

namespace Tavi {
namespace {

// The far-plane constant's fixed second distance and its reciprocal.
constexpr float FAR_PLANE_REFERENCE = 1500.0f;

struct Float4 {
    float v[4];
};

struct Float16 {
    float v[16];
};

// Copies element by element into row-major order, whatever layout Matrix uses inside: m(2, 1)
// lands in v[9].
Float16 toFloats(const Matrix& m) {
    Float16 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.v[r * 4 + c] = m(r, c);
    return out;
}

// Divides without a check, so the distance must not be zero. A far plane of 3000 gives {3000,
// 0.000333, 1500, 0.000667}.
Float4 farPlaneValue(float farPlane) {
    return {{farPlane, 1.0f / farPlane, FAR_PLANE_REFERENCE, 1.0f / FAR_PLANE_REFERENCE}};
}

float flag(bool value) { return value ? 1.0f : 0.0f; }

} // namespace

// Indexed by Position: the order here must match the enumerators, or a setter would write its
// value into another constant.
const std::array<const char*, EffectVisualContext::POSITION_COUNT> EffectVisualContext::CONSTANT_NAMES = {
    "DebugLodColor",
    "UseWireFrame",
    "DebugLightingTerms",
    "GizmoColorMult",
    "Screen",
    "ViewProjection",
    "PrevFrameViewProjection",
    "InvViewProjection",
    "View",
    "PrevFrameView",
    "InvView",
    "Projection",
    "InvProjection",
    "FarPlane",
    "NearPlane",
    "CameraPos",
    "PrevFrameCameraPos",
    "CameraDirs",
    "ZoomFactor",
    "ClipPlaneEnable",
    "ClipPlane",
    "CurrPrevNDCOffsets",
};

EffectVisualContext::EffectVisualContext(Xjfx::SharedConstantStorage* storage) : storage_(storage) {
    RQ_ASSERT(storage);
    auto resolve = [this](uint32_t position) {
        constants_[position] = storage_->constantNamed(CONSTANT_NAMES[position]);
    };
    // The range runs from Screen to ClipPlane in the name table, 17 entries; the list after it
    // adds the other five, which makes all 22. A constant added outside the range has to be added
    // to that list too, or its slot stays unresolved.
    for (uint32_t position = SCREEN; position <= CLIP_PLANE; ++position)
        resolve(position);
    for (uint32_t position :
         {CURR_PREV_NDC_OFFSETS, DEBUG_LOD_COLOR, USE_WIRE_FRAME, DEBUG_LIGHTING_TERMS, GIZMO_COLOR_MULT})
        resolve(position);
}

int32_t EffectVisualContext::handle(uint32_t position) const {
    RQ_ASSERT(position < POSITION_COUNT);
    return constants_[position].id();
}

// The reference points into this object's own table and must not be used after the object is gone.
const Xjfx::SharedConstant& EffectVisualContext::constant(uint32_t position) const {
    RQ_ASSERT(position < POSITION_COUNT);
    return constants_[position];
}

void EffectVisualContext::write(Xjfx::SharedConstantStorage::Context& context, Position position, const void* bytes,
                                std::size_t byteCount) const {
    // Each constant is written in the size the table declares for it; the context refuses any other.
    context.writeValue(constants_[position], bytes, byteCount);
}

void EffectVisualContext::setScreenSize(Xjfx::SharedConstantStorage::Context& context, uint32_t width,
                                        uint32_t height) {
    // A configuration without a target (before a compute pass) has no size: the constant keeps the
    // last screen's, instead of infinite reciprocals.
    if (width == 0 || height == 0)
        return;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // For 1920 x 1080 this is {1920, 1080, 0.00052, 0.00093}; the conversion to float comes first,
    // since integer division would make both reciprocals zero.
    const Float4 screen{{w, h, 1.0f / w, 1.0f / h}};
    write(context, SCREEN, &screen, sizeof(screen));
    context.updateSharedUniformBuffers(PER_SCREEN);
}

void EffectVisualContext::setCamera(Xjfx::SharedConstantStorage::Context& context, const Camera& camera) {
    // Holds addresses of the camera's own matrices, so the camera must stay unchanged until the
    // loop below has copied them.
    const std::pair<Position, const Matrix*> matrices[] = {
        {VIEW_PROJECTION, &camera.viewProjection()},
        {PREV_FRAME_VIEW_PROJECTION, &camera.prevViewProjection()},
        {INV_VIEW_PROJECTION, &camera.invViewProjection()},
        {VIEW, &camera.view()},
        {PREV_FRAME_VIEW, &camera.prevView()},
        {INV_VIEW, &camera.invView()},
        {PROJECTION, &camera.projection()},
        {INV_PROJECTION, &camera.invProjection()},
    };
    for (const auto& [position, matrix] : matrices) {
        const Float16 floats = toFloats(*matrix);
        write(context, position, &floats, sizeof(floats));
    }

    const Float4 farPlane = farPlaneValue(camera.farPlane());
    write(context, FAR_PLANE, &farPlane, sizeof(farPlane));
    const float nearPlane = camera.nearPlane();
    write(context, NEAR_PLANE, &nearPlane, sizeof(nearPlane));

    const Vector3& position = camera.position();
    // The fourth component only fills the constant up to four floats; it is 0, not the 1 of a
    // homogeneous point.
    const Float4 cameraPos{{position.x, position.y, position.z, 0.0f}};
    write(context, CAMERA_POS, &cameraPos, sizeof(cameraPos));
    const Vector3& previous = camera.prevPosition();
    const Float4 prevCameraPos{{previous.x, previous.y, previous.z, 0.0f}};
    write(context, PREV_FRAME_CAMERA_POS, &prevCameraPos, sizeof(prevCameraPos));

    // The view directions through the near plane's corners, in world orientation, scaled to unit
    // view depth: each corner at the near plane's normalised depth goes back through the inverse
    // projection and is turned by the inverse view's rotation.
    const float nearDepth = EffectInterface::reverseDepthBuffer() ? 1.0f : 0.0f;
    // Scaling by this moves a corner from the near plane to depth 1: with a near distance of 0.5,
    // an unprojected corner (-0.4, 0.3, 0.5) becomes (-0.8, 0.6, 1).
    const float inverseNear = 1.0f / camera.nearPlane();
    const Matrix& invProjection = camera.invProjection();
    const Matrix& invView = camera.invView();
    // Top left, bottom left, top right, bottom right, with y pointing up. The order is part of
    // what the shaders receive, as corner n fills floats 4n to 4n + 3.
    constexpr float corners[4][2] = {{-1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}};
    Float16 directions{};
    for (int corner = 0; corner < 4; ++corner) {
        const float in[4] = {corners[corner][0], corners[corner][1], nearDepth, 1.0f};
        float out[4];
        // Row vector times matrix, so the sum runs down each column. The result is homogeneous and
        // needs the division by out[3] below before it is a view-space point.
        for (int c = 0; c < 4; ++c)
            out[c] = in[0] * invProjection(0, c) + in[1] * invProjection(1, c) + in[2] * invProjection(2, c) +
                     in[3] * invProjection(3, c);
        const float x = out[0] / out[3] * inverseNear;
        const float y = out[1] / out[3] * inverseNear;
        const float z = out[2] / out[3] * inverseNear;
        // Uses rows 0 to 2 of the inverse view alone. Row 3 holds the translation, and adding it
        // would turn the directions into world positions.
        for (int c = 0; c < 3; ++c)
            directions.v[corner * 4 + c] = x * invView(0, c) + y * invView(1, c) + z * invView(2, c);
        directions.v[corner * 4 + 3] = 0.0f;
    }
    write(context, CAMERA_DIRS, &directions, sizeof(directions));

    const float zoom = camera.zoomFactor();
    write(context, ZOOM_FACTOR, &zoom, sizeof(zoom));
    // Widened to a 32-bit word because the byte count passed on is the size of the variable, and a
    // bool would give a different one.
    const uint32_t clipPlaneEnable = camera.clipPlaneEnabled() ? 1u : 0u;
    write(context, CLIP_PLANE_ENABLE, &clipPlaneEnable, sizeof(clipPlaneEnable));
    // The current offset goes in the first two components and the previous one in the last two.
    const Float4 offsets{
        {camera.ndcOffset().x, camera.ndcOffset().y, camera.prevNdcOffset().x, camera.prevNdcOffset().y}};
    write(context, CURR_PREV_NDC_OFFSETS, &offsets, sizeof(offsets));
    // Written even when clipping is disabled, and before the update request below so that the
    // request covers it as well.
    setClipPlane(context, camera.clipPlane());

    context.updateSharedUniformBuffers(PER_CAMERA);
}

void EffectVisualContext::setRenderDebugSettings(Xjfx::SharedConstantStorage::Context& context,
                                                 const RenderDebugSettings& settings) {
    const uint32_t wireframe = settings.wireframe ? 1u : 0u;
    write(context, USE_WIRE_FRAME, &wireframe, sizeof(wireframe));

    // Position in the array is the only thing that identifies a term: sceneComponent is element 6
    // and tilesDebugMode element 17, both passed as numbers rather than 0 or 1 flags. Inserting or
    // reordering an entry shifts the meaning of those after it. The three closing -1 values fill
    // the array to 28 floats, seven groups of four.
    const float terms[28] = {
        flag(settings.showDiffuse),
        flag(settings.showSpecular),
        flag(settings.showIndirectDiffuse),
        flag(settings.showIndirectSpecular),
        flag(settings.useNormalMaps),
        flag(settings.debugDesaturateLight),
        static_cast<float>(settings.sceneComponent),
        settings.debugAlbedoValue,
        flag(settings.staticLandscapeShadow),
        flag(settings.cascadedShadow),
        flag(settings.wireRadius),
        flag(settings.reservedFlag),
        flag(settings.enableDetail),
        flag(settings.showTexturesMipLevels),
        flag(settings.enableTransmission),
        flag(settings.ssao),
        flag(settings.useShadowsHeightfield),
        static_cast<float>(settings.tilesDebugMode),
        flag(settings.microShadow),
        flag(settings.cloudShadows),
        flag(settings.clientUnderwaterMode),
        flag(settings.screenSpaceShadow),
        flag(settings.gridShadow),
        flag(settings.staticForestShadow),
        flag(settings.ssr),
        -1.0f,
        -1.0f,
        -1.0f,
    };
    write(context, DEBUG_LIGHTING_TERMS, terms, sizeof(terms));

    context.updateSharedUniformBuffers(PER_FRAME);
}

// Goes through the ordinary setter, so the defaults replace every debug term and the wireframe
// switch, and the per-frame update is requested as usual. The LOD colour is left as it was.
void EffectVisualContext::resetRenderDebugSettings(Xjfx::SharedConstantStorage::Context& context) {
    setRenderDebugSettings(context, EffectInterface::defaultRenderDebugSettings());
}

void EffectVisualContext::setDebugLodColor(Xjfx::SharedConstantStorage::Context& context, const Vector4& color) {
    const Float4 value{{color.x, color.y, color.z, color.w}};
    write(context, DEBUG_LOD_COLOR, &value, sizeof(value));
}

// Replaces the far-plane constant alone; the projection matrices keep the camera's distance. The
// next setCamera on the same context overwrites it.
void EffectVisualContext::setFarPlane(Xjfx::SharedConstantStorage::Context& context, float farPlane) {
    // A distance no camera accepts (zero, negative, infinite, NaN) would hand the shaders an
    // infinite or undefined reciprocal: it is ignored, as the camera's own setter ignores it.
    if (!Camera::isValidPlaneDistance(farPlane))
        return;
    const Float4 value = farPlaneValue(farPlane);
    write(context, FAR_PLANE, &value, sizeof(value));
}

// Leaves the enable word untouched: that follows the camera and is written by setCamera, which
// also calls this method with the camera's own plane.
void EffectVisualContext::setClipPlane(Xjfx::SharedConstantStorage::Context& context, const Vector4& plane) {
    const Float4 value{{plane.x, plane.y, plane.z, plane.w}};
    write(context, CLIP_PLANE, &value, sizeof(value));
}

} // namespace Tavi
