// Tavi::EffectInterface: the renderer as the effect runtime's host. It declares the renderer's
// table of shared constants (the semantics many effects read, such as "Time" or "ViewProjection")
// to the runtime, installs the handlers that produce the per-frame values (shader time, frame
// index, depth convention, texture filtering), writes those values when a context asks for a frame
// update, and publishes the tweakable render-debug settings as watchers. The render context makes
// one over itself at start-up and hands it to every compiled effect and render command context; the
// render context also makes the device objects of the effect runtime (uniform buffers, shaders,
// samplers) that the interface's storages hold.
//
// Two things the frame code drives: updates stay off until `setUpdatesEnabled(true)`, and shader
// time moves only when `EffectInterfaceHelper::advance` is called.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "xjfx/interface.hpp"
#include "xjfx/shared_constant_storage.hpp"

namespace Tavi {
class RenderContext;

// The renderer's shared constants: 166 entries {update kind, name, form} in declaration order,
// ended by {0, null}. Update kinds: 0 per frame, 1 per screen, 2 per camera, 3 per object. The
// constants the renderer writes values into are declared values, which no effect binds as views.
inline constexpr std::size_t SHARED_CONSTANT_COUNT = 166;
extern const std::array<Xjfx::SharedConstantDecl, SHARED_CONSTANT_COUNT + 1> SHARED_CONSTANTS;

// The update kinds of the shared constants.
enum SharedConstantKind : uint32_t {
    PER_FRAME = 0,
    PER_SCREEN = 1,
    PER_CAMERA = 2,
    PER_OBJECT = 3,
    SHARED_CONSTANT_KIND_COUNT = 4,
};

// The render-debug switches that effects read through "DebugLightingTerms" and "UseWireFrame".
struct RenderDebugSettings {
    uint32_t sceneComponent = 0;
    float debugAlbedoValue = -1.0f;
    uint32_t tilesDebugMode = 0;
    uint32_t lightingDebugMode = 0;
    bool showDiffuse = true;
    bool showSpecular = true;
    bool showIndirectDiffuse = true;
    bool showIndirectSpecular = true;
    bool debugDesaturateLight = false;
    bool enableTransmission = true;
    bool staticLandscapeShadow = true;
    bool staticForestShadow = true;
    bool gridShadow = true;
    bool cascadedShadow = true;
    bool microShadow = true;
    bool cloudShadows = true;
    bool screenSpaceShadow = true;
    bool useShadowsHeightfield = true;
    bool ssao = true;
    bool ssr = true;
    bool useNormalMaps = true;
    bool wireframe = false;
    bool enableDetail = true;
    bool wireRadius = false;
    bool reservedFlag = false;
    bool showTexturesMipLevels = false;
    bool clientUnderwaterMode = true;
};
static_assert(sizeof(RenderDebugSettings) == 40);

// The process-wide shader time: all zero at start, moved on by `advance`. Freezing makes the time
// constants read 0 without stopping the clock; the frame index always counts.
class EffectInterfaceHelper {
public:
    // Registers the "Render/Freeze Shader Time" watcher (once per process).
    static void init();

    // One frame: the previous time becomes the old time, the frame index goes up by one, the step
    // is kept as the last step and added to the time.
    static void advance(float timeStep);

    static float shaderTime() { return shaderTime_.load(std::memory_order_relaxed); }
    static float previousShaderTime() { return previousShaderTime_.load(std::memory_order_relaxed); }
    static float lastTimeStep() { return lastTimeStep_.load(std::memory_order_relaxed); }
    static uint32_t frameIndex() { return frameIndex_.load(std::memory_order_relaxed); }

    static bool shaderTimeFrozen() { return freezeShaderTime_.load(std::memory_order_relaxed); }
    static void setShaderTimeFrozen(bool frozen) { freezeShaderTime_.store(frozen, std::memory_order_relaxed); }

    // Back to the start: all values zero, not frozen. For tests of the process-wide clock.
    static void reset();

private:
    static std::atomic<float> shaderTime_;
    static std::atomic<float> previousShaderTime_;
    static std::atomic<float> lastTimeStep_;
    static std::atomic<uint32_t> frameIndex_;
    static std::atomic<bool> freezeShaderTime_;
};

// The handlers the effect interface installs. Each writes 4 bytes and always succeeds.
// "TimePrev", "Time", "DeltaTime": the shader time's values as floats, 0 while it is frozen.
class TimePrevConstant final : public Xjfx::SemanticHandler {
public:
    TimePrevConstant() : Xjfx::SemanticHandler(4) {}
    bool update(Xjfx::SharedConstantValue& value) override;
};
class TimeConstant final : public Xjfx::SemanticHandler {
public:
    TimeConstant() : Xjfx::SemanticHandler(4) {}
    bool update(Xjfx::SharedConstantValue& value) override;
};
class DeltaTimeConstant final : public Xjfx::SemanticHandler {
public:
    DeltaTimeConstant() : Xjfx::SemanticHandler(4) {}
    bool update(Xjfx::SharedConstantValue& value) override;
};
// "FrameIdx": the frame index (unsigned 32-bit).
class FrameIdxConstant final : public Xjfx::SemanticHandler {
public:
    FrameIdxConstant() : Xjfx::SemanticHandler(4) {}
    bool update(Xjfx::SharedConstantValue& value) override;
};
// "ReversedDepthBuffer" and "ReversedDepthBufferBranch": 1 when the reverse-depth flag is set.
class ReverseDepthBufferConstant final : public Xjfx::SemanticHandler {
public:
    ReverseDepthBufferConstant() : Xjfx::SemanticHandler(4) {}
    bool update(Xjfx::SharedConstantValue& value) override;
};
// "MipFilter", "MinMagFilter", "MaxAnisotropy": the render context's configured texture filtering.
class MipFilterConstant final : public Xjfx::SemanticHandler {
public:
    MipFilterConstant() : Xjfx::SemanticHandler(4) {}
    bool update(Xjfx::SharedConstantValue& value) override;
};
class MinMagFilterConstant final : public Xjfx::SemanticHandler {
public:
    MinMagFilterConstant() : Xjfx::SemanticHandler(4) {}
    bool update(Xjfx::SharedConstantValue& value) override;
};
class MaxAnisotropyConstant final : public Xjfx::SemanticHandler {
public:
    MaxAnisotropyConstant() : Xjfx::SemanticHandler(4) {}
    bool update(Xjfx::SharedConstantValue& value) override;
};

class EffectInterface : public Xjfx::Interface {
public:
    // Declares the shared constants, installs the nine handlers (time, previous time, time step,
    // frame index, both depth-convention constants, mip, min-mag and anisotropy filters), registers
    // the render-debug watchers and starts the shader time's helper.
    explicit EffectInterface(RenderContext& renderContext);
    ~EffectInterface() override;

    // Installs `handler` (may be null) as the producer of the named constant, releasing the one
    // installed before; the name must be one of the shared-constant table (asserted). A handler
    // produces a value of the size it declares: one whose form is not the constant's (a view, or a
    // value of another size) is refused with an ERROR and destroyed (false). What a handler then
    // produces is written only when it has that size (`SharedConstantStorage::Context::update`).
    bool registerSemanticHandler(const char* name, Xjfx::SemanticHandler* handler);

    // With updates enabled and flag bit 0 set: every per-frame constant with a handler gets its
    // value from it (one without gets an empty value), then the context's per-frame shared blocks
    // are refreshed.
    void updateSharedConstants(Xjfx::SharedConstantStorage::Context& context, uint32_t flags) override;
    // With updates enabled: the handler of one constant, if any, writes its value; no block is
    // refreshed.
    void updateSharedConstant(Xjfx::SharedConstantStorage::Context& context, int32_t handlerId) override;

    // The gate of both updates; off after construction.
    bool updatesEnabled() const { return updatesEnabled_; }
    void setUpdatesEnabled(bool enabled) { updatesEnabled_ = enabled; }

    RenderContext& renderContext() const { return *renderContext_; }

    // The ids that have (or had) a handler, of one update kind.
    const std::set<int32_t>& handlerIds(uint32_t kind) const;
    // The installed handler of an id; null when none.
    Xjfx::SemanticHandler* installedHandler(int32_t handlerId) const;

    // The process-wide render-debug settings that contexts start from.
    static RenderDebugSettings& defaultRenderDebugSettings();
    // Whether a debug scene component is shown instead of the lit scene.
    static bool showsDebugSceneComponent() { return defaultRenderDebugSettings().sceneComponent != 0; }
    static float shaderTime() { return EffectInterfaceHelper::shaderTime(); }

    // The process-wide depth convention of the "ReversedDepthBuffer" constants and the camera
    // directions (watcher "Render/Reverse depth buffer"); true at start.
    static bool reverseDepthBuffer();
    static void setReverseDepthBuffer(bool reversed);

private:
    struct HandlerEntry {
        Xjfx::SharedConstant constant;
        Xjfx::SemanticHandler* handler = nullptr;
    };

    void registerWatchers();

    RenderContext* renderContext_;
    std::vector<std::set<int32_t>> handlerIdsByKind_;
    std::vector<HandlerEntry> handles_;
    bool updatesEnabled_ = false;
};

} // namespace Tavi
