/*
 * Feeds the effect system's shared constants from a fixed table and from small handler objects.
 * The table gives each constant a kind, a name and a form, and goes to the base class first, so
 * that the constructor can then install handlers by name. Each installed id indexes handles_ and
 * joins the id set of its kind. The frame update walks the per-frame set, lets handlers write,
 * clears constants without one, and then updates the uniform buffers. Shader time, the depth
 * direction and the debug settings are process-wide, so they outlast each interface and handlers
 * read their current state at every update.
 */
#include "tavi/effects/effect_interface.hpp"

#include <cstring>
#include <string>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "platform/ends_at_exit.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"

namespace Tavi {

namespace {
// The forms of the constants: a view of its kind, or a value of its byte size. The sizes of the
// constants the frame handlers below and the visual context write are the sizes they write. The
// other constants are written by renderer code outside this library, which nothing here tells the
// sizes of: their forms are taken from their names (a map, texture, buffer or SRV a shader-resource
// view, a UAV an unordered-access view, a switch, count or factor 4 bytes, a transform 64).
constexpr Xjfx::ConstantForm SRV = Xjfx::ConstantForm::shaderResourceView();
// A form apart from SRV: registerSemanticHandler compares whole forms, so a handler that produces
// a value is refused for a view of either kind.
constexpr Xjfx::ConstantForm UAV = Xjfx::ConstantForm::unorderedAccessView();
// Four bytes whatever the type: a float such as Time and an unsigned integer such as FrameIdx
// share this form, since a form records size and not number type.
constexpr Xjfx::ConstantForm SCALAR = Xjfx::ConstantForm::value(4);
constexpr Xjfx::ConstantForm FLOAT4 = Xjfx::ConstantForm::value(16);
// Four rows of four 4-byte floats, 4 * 4 * 4 = 64.
constexpr Xjfx::ConstantForm MATRIX = Xjfx::ConstantForm::value(64);
// For blocks whose size has no name above. value(64) is built by the same call as MATRIX, so the
// form itself does not tell a 64-byte parameter block from a transform; the two spellings only
// help the reader of the table.
constexpr Xjfx::ConstantForm value(uint32_t bytes) { return Xjfx::ConstantForm::value(bytes); }
} // namespace

// clang-format off
const std::array<Xjfx::SharedConstantDecl, SHARED_CONSTANT_COUNT + 1> SHARED_CONSTANTS = {{
    {PER_OBJECT, "DebugLodColor", FLOAT4},
    {PER_OBJECT, "GizmoColorMult", FLOAT4},
    {PER_OBJECT, "DamageMapEnabled", SCALAR},
    {PER_OBJECT, "DamageMapDebug", SCALAR},
    {PER_OBJECT, "DamageMap", SRV},
    {PER_OBJECT, "WorldToShip", MATRIX},
    {PER_OBJECT, "CrackMap", SRV},
    {PER_OBJECT, "ObjectDissolve", FLOAT4},
    {PER_OBJECT, "ObjectBlaze", FLOAT4},
    {PER_OBJECT, "DissolvingEnable", SCALAR},
    {PER_FRAME, "PuddlesMap", SRV},
    {PER_FRAME, "RipplesMap", SRV},
    {PER_FRAME, "FalloutMapAH", SRV},
    {PER_FRAME, "FalloutMapRNAO", SRV},
    {PER_FRAME, "FalloutIntensity", SCALAR},
    {PER_FRAME, "PuddlesIntensity", SCALAR},
    {PER_OBJECT, "ShipWetnessMaskEnabled", SCALAR},
    {PER_OBJECT, "ShipSize", FLOAT4},
    {PER_OBJECT, "WorldToShipWetness", MATRIX},
    {PER_OBJECT, "ShipWetnessMask", SRV},
    {PER_FRAME, "TimePrev", SCALAR},
    {PER_FRAME, "Time", SCALAR},
    {PER_FRAME, "DeltaTime", SCALAR},
    {PER_FRAME, "FrameIdx", SCALAR},
    {PER_FRAME, "NumSamplesMSAA", SCALAR},
    {PER_FRAME, "NumSamplesMSAABranch", SCALAR},
    {PER_FRAME, "TAAEnabled", SCALAR},
    {PER_FRAME, "TAAEnabledBranch", SCALAR},
    {PER_FRAME, "ShadowsCommonQuality", SCALAR},
    {PER_OBJECT, "ObjectHighlightColor", FLOAT4},
    {PER_OBJECT, "ObjectHighlightNoiseColor", FLOAT4},
    {PER_OBJECT, "HighlightingEnable", SCALAR},
    {PER_OBJECT, "ObjectIDMask", SCALAR},
    {PER_FRAME, "ReversedDepthBuffer", SCALAR},
    {PER_FRAME, "ReversedDepthBufferBranch", SCALAR},
    {PER_FRAME, "UseWireFrame", SCALAR},
    {PER_FRAME, "EnableWaterEffects", SCALAR},
    {PER_FRAME, "DebugLightingTerms", value(112)},
    {PER_FRAME, "LocalLightingDebug", SCALAR},
    {PER_FRAME, "DecalsDebugMode", SCALAR},
    {PER_FRAME, "SunLight", value(32)},
    {PER_FRAME, "LightsCameraParams", FLOAT4},
    {PER_FRAME, "LocalLightsParamsSRV", SRV},
    {PER_FRAME, "LocalLightsListSRV", SRV},
    {PER_FRAME, "LocalLightsGridSRV", SRV},
    {PER_FRAME, "DynamicLightingQuality", SCALAR},
    {PER_FRAME, "ShadowMapAtlasArray", SRV},
    {PER_FRAME, "LightMapRuntimeColorTex", SRV},
    {PER_FRAME, "LightMapRuntimeHeightTex", SRV},
    {PER_FRAME, "GridShadowIndirectMap", SRV},
    {PER_FRAME, "GridShadowMatrixDataBuffer", SRV},
    {PER_FRAME, "CascadedShadowParams", value(64)},
    {PER_FRAME, "GridShadowMapParams", FLOAT4},
    {PER_FRAME, "ShadowResolvedMask", SRV},
    {PER_FRAME, "ShadowDebugResolvedMask", SRV},
    {PER_FRAME, "NoiseMapShadow", SRV},
    {PER_FRAME, "ShadowWeatherParams", FLOAT4},
    {PER_FRAME, "UseRuntimeLightMapper", SCALAR},
    {PER_FRAME, "FocusShadowsOnSmallObjects", SCALAR},
    {PER_FRAME, "MipFilter", SCALAR},
    {PER_FRAME, "MinMagFilter", SCALAR},
    {PER_FRAME, "MaxAnisotropy", SCALAR},
    {PER_FRAME, "FogParams", FLOAT4},
    {PER_FRAME, "PMREM", SRV},
    {PER_FRAME, "PMREMResolutionAndMipsNumber", FLOAT4},
    {PER_FRAME, "EnvBRDF", SRV},
    {PER_FRAME, "GlobalREMSH", value(112)},
    {PER_FRAME, "PbsExtras", FLOAT4},
    {PER_FRAME, "ChunkSpaceTransform", MATRIX},
    {PER_FRAME, "LightMapOfflineShadowTex", SRV},
    {PER_FRAME, "LightMapOfflineIndirectionTex", SRV},
    {PER_FRAME, "LightMapOfflineIndirectionParameters", FLOAT4},
    {PER_FRAME, "ForestLodProfile", FLOAT4},
    {PER_FRAME, "ForestShadowParams", FLOAT4},
    {PER_FRAME, "CloudsShadowMapLayer0", SRV},
    {PER_FRAME, "CloudsShadowMapLayer1", SRV},
    {PER_FRAME, "CloudsShadowsParameters", FLOAT4},
    {PER_FRAME, "Wind", FLOAT4},
    {PER_FRAME, "IsBinocularCamera", SCALAR},
    {PER_FRAME, "IsSubmarine", SCALAR},
    {PER_FRAME, "PlayerRenderObjectID", SCALAR},
    {PER_FRAME, "IsInGameUiVisible", SCALAR},
    {PER_FRAME, "IsBinocMaskVisible", SCALAR},
    {PER_FRAME, "CameraBinocularFactor", SCALAR},
    {PER_FRAME, "PlayerShipData", FLOAT4},
    {PER_FRAME, "TimeFromMapStart", SCALAR},
    {PER_FRAME, "HDREnabled", SCALAR},
    {PER_FRAME, "ParticleLightingFactors", FLOAT4},
    {PER_FRAME, "EnvironmentLightingFactors", FLOAT4},
    {PER_FRAME, "AvgLumInBuffer", SRV},
    {PER_FRAME, "AvgLumMap", SRV},
    {PER_FRAME, "AvgLumBuffer", UAV},
    {PER_FRAME, "TonemapParams", FLOAT4},
    {PER_FRAME, "BloomParams", FLOAT4},
    {PER_FRAME, "AvgLumParams", FLOAT4},
    {PER_FRAME, "GammaCorrection", SCALAR},
    {PER_FRAME, "ShadowsResolveQuality", SCALAR},
    {PER_FRAME, "LightingQuality", SCALAR},
    {PER_FRAME, "RandomMap", SRV},
    {PER_FRAME, "RandomMapScale", FLOAT4},
    {PER_FRAME, "BlueNoiseMap", SRV},
    {PER_FRAME, "DepthTexture", SRV},
    {PER_FRAME, "NormalsTexture", SRV},
    {PER_FRAME, "BackBuffer", SRV},
    {PER_FRAME, "SSAOTexture", SRV},
    {PER_FRAME, "SSAOCurrFrameTexture", SRV},
    {PER_FRAME, "SSRTexture", SRV},
    {PER_FRAME, "DBufferA", SRV},
    {PER_FRAME, "DBufferB", SRV},
    {PER_FRAME, "DBufferA_MS", SRV},
    {PER_FRAME, "DBufferB_MS", SRV},
    {PER_FRAME, "DBufferQuality", SCALAR},
    {PER_FRAME, "WeatherTransitionFactor", SCALAR},
    {PER_FRAME, "WeatherIsChanging", SCALAR},
    {PER_FRAME, "WaterCausticsMap", SRV},
    {PER_FRAME, "Wave0DispTexture", SRV},
    {PER_FRAME, "Wave1DispTexture", SRV},
    {PER_FRAME, "Wave2DispTexture", SRV},
    {PER_FRAME, "WavesGradientMap1", SRV},
    {PER_FRAME, "WavesGradientMap2", SRV},
    {PER_FRAME, "WavesGradientMap3", SRV},
    {PER_FRAME, "VariationTexture", SRV},
    {PER_FRAME, "SpaceVariationTexture", SRV},
    {PER_FRAME, "SpaceSdfDistTexture", SRV},
    {PER_FRAME, "SpaceSdfDirTexture", SRV},
    {PER_FRAME, "WaterDeformTexture", SRV},
    {PER_FRAME, "SeaShadingQuality", SCALAR},
    {PER_FRAME, "WaterSharedParams", value(64)},
    {PER_FRAME, "UnderwaterHighlightParams", FLOAT4},
    {PER_FRAME, "CameraIsUnderwater", SCALAR},
    {PER_FRAME, "CameraIsUnderMaxWave", SCALAR},
    {PER_FRAME, "IsCameraAboveWaterForGeom", SCALAR},
    {PER_FRAME, "IsSpaceSdfExists", SCALAR},
    {PER_FRAME, "VolumetricSharedData", value(64)},
    {PER_FRAME, "VolumetricCloudsLinZ", SRV},
    {PER_FRAME, "VolumetricCloudsAlpha", SRV},
    {PER_FRAME, "VolumetricCloudsShadow", SRV},
    {PER_FRAME, "FogVisTexture", SRV},
    {PER_FRAME, "UseVolumetrics", SCALAR},
    {PER_FRAME, "UseVolumetricFogVis", SCALAR},
    {PER_FRAME, "AcosLUT", SRV},
    {PER_FRAME, "UIBrightnessMultiplier", SCALAR},
    {PER_FRAME, "GpuVfxAccessPong", SCALAR},
    {PER_FRAME, "GpuVfxGlobalCountersUAV", UAV},
    {PER_FRAME, "GpuVfxDeadIndirectionUAV", UAV},
    {PER_FRAME, "GpuVfxParticlesUAV", UAV},
    {PER_FRAME, "GpuVfxParticlesIndirectionUAV", UAV},
    {PER_FRAME, "GpuVfxPerVfxCountersSRV", SRV},
    {PER_SCREEN, "Screen", FLOAT4},
    {PER_CAMERA, "ViewProjection", MATRIX},
    {PER_CAMERA, "PrevFrameViewProjection", MATRIX},
    {PER_CAMERA, "InvViewProjection", MATRIX},
    {PER_CAMERA, "View", MATRIX},
    {PER_CAMERA, "PrevFrameView", MATRIX},
    {PER_CAMERA, "InvView", MATRIX},
    {PER_CAMERA, "Projection", MATRIX},
    {PER_CAMERA, "InvProjection", MATRIX},
    {PER_CAMERA, "FarPlane", FLOAT4},
    {PER_CAMERA, "NearPlane", SCALAR},
    {PER_CAMERA, "CameraPos", FLOAT4},
    {PER_CAMERA, "PrevFrameCameraPos", FLOAT4},
    {PER_CAMERA, "CameraDirs", MATRIX},
    {PER_CAMERA, "ZoomFactor", SCALAR},
    {PER_CAMERA, "ClipPlaneEnable", SCALAR},
    {PER_CAMERA, "ClipPlane", FLOAT4},
    {PER_CAMERA, "CurrPrevNDCOffsets", FLOAT4},
    Xjfx::END_OF_CONSTANTS,
}};
// clang-format on

namespace {

// Starts out reversed. It has two ways in, setReverseDepthBuffer and the watcher entered by
// registerWatchers, so it is atomic; relaxed order is enough because no other data is published
// through it.
std::atomic<bool> s_reverseDepthBuffer{true};

// The block is made on the first call, and the language lets only one thread make it.
// registerWatchers calls this before it enters its first watcher, which gives the order that
// addProcessWatcher relies on.
RenderDebugSettings& defaultSettings() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static RenderDebugSettings& settings = *new RenderDebugSettings();
    return settings;
}

// Returns true in every case, so a handler can pass the result straight on, and one that needs a
// render context can put its own test in front with &&.
template <typename T>
bool writeValue(Xjfx::SharedConstantValue& value, T data) {
    // Keeps each value at the size of SCALAR. A plain bool (1 byte) or a double (8 bytes) does not
    // compile here, which is why the depth handler passes 1u or 0u.
    static_assert(sizeof(T) == 4);
    // The pointer is to this function's own parameter, so it is valid only until the return.
    value.assign(&data, sizeof(data));
    return true;
}

// While frozen, the time constants read 0 and do not hold their last value. The clock behind them
// keeps running, so after a thaw they jump to the time reached meanwhile: frozen at 10 s for 5 s
// of steps, Time goes 10, 0, then 15.
float unlessFrozen(float time) { return EffectInterfaceHelper::shaderTimeFrozen() ? 0.0f : time; }

// Enters a read-write watcher over a process-wide variable, unless this process has it already:
// the variables outlive every effect interface, so a later interface finds them published.
// The variables' watchers reach them through one link, made after the first of them (the settings
// block is made before any is published), so that it ends before they do at the process's end.
template <typename T>
void addProcessWatcher(const char* path, T& variable, const char* comment = nullptr,
                       Watchers::DisplayHint hint = Watchers::NoHint{}) {
    // A watcher link's end is its exit road: it waits for the reads under way and cuts off the rest.
    RQ_ENDS_AT_EXIT(static Watchers::WatcherLink link);
    // The path alone decides. Another variable entered under a path already taken is left out
    // without a message, so each variable needs a path of its own.
    if (Watchers::rootWatcher()->getChild(path))
        return;
    // The watcher works on the variable itself, so a write through it bypasses setters such as
    // setReverseDepthBuffer; logic put into a setter would not run for such a change.
    Watchers::addWatcher(path,
                         Watchers::WatcherPtr(new Watchers::DataWatcher<T>(variable, link, Watchers::WT_READ_WRITE)),
                         comment, std::move(hint));
}

} // namespace

// Shader time.

std::atomic<float> EffectInterfaceHelper::shaderTime_{0.0f};
// What shaderTime_ held before the latest advance; equal to shaderTime_ only after a reset or a
// step of zero.
std::atomic<float> EffectInterfaceHelper::previousShaderTime_{0.0f};
// Keeps the step as it was passed in, not the difference of the two times, so the rounding of a
// large running sum does not reach DeltaTime.
std::atomic<float> EffectInterfaceHelper::lastTimeStep_{0.0f};
// Counts calls of advance since the start or the last reset. Being unsigned, it wraps from
// 4294967295 to 0.
std::atomic<uint32_t> EffectInterfaceHelper::frameIndex_{0};
// Affects only what the time handlers write, through unlessFrozen; advance does not look at it.
std::atomic<bool> EffectInterfaceHelper::freezeShaderTime_{false};

// Runs once for each interface built; from the second time on the path is found taken and nothing
// is added. The constructor calls it after registerWatchers, when the settings block already
// exists.
void EffectInterfaceHelper::init() { addProcessWatcher("Render/Freeze Shader Time", freezeShaderTime_); }

// Moves the clock by one step. With shaderTime_ at 2.0, advance(0.5) leaves the previous time at
// 2.0, the step at 0.5, the time at 2.5 and the frame index one higher. One thread at a time may
// call it, because the time is loaded and stored in separate operations.
void EffectInterfaceHelper::advance(float timeStep) {
    const float time = shaderTime_.load(std::memory_order_relaxed);
    // Uses the time loaded before the step is added; taken after the last store below, it would
    // equal the new time and TimePrev would match Time.
    previousShaderTime_.store(time, std::memory_order_relaxed);
    frameIndex_.fetch_add(1, std::memory_order_relaxed);
    lastTimeStep_.store(timeStep, std::memory_order_relaxed);
    // Each store is atomic by itself, but the four are not one snapshot: a thread that reads
    // during an advance can get the new previous time beside the old current one.
    shaderTime_.store(time + timeStep, std::memory_order_relaxed);
}

// Returns the clock to its starting state, so a following advance(0.5) gives previous time 0, time
// 0.5 and frame index 1.
void EffectInterfaceHelper::reset() {
    shaderTime_.store(0.0f, std::memory_order_relaxed);
    previousShaderTime_.store(0.0f, std::memory_order_relaxed);
    lastTimeStep_.store(0.0f, std::memory_order_relaxed);
    frameIndex_.store(0, std::memory_order_relaxed);
    // A freeze switched on through the watcher ends here as well. The depth direction and the
    // debug settings are not part of the clock and stay as they are.
    freezeShaderTime_.store(false, std::memory_order_relaxed);
}

// Handlers.

bool TimePrevConstant::update(Xjfx::SharedConstantValue& value) {
    // Frozen together with Time and DeltaTime, so the three agree: both times are 0 and so is the
    // step between them.
    return writeValue(value, unlessFrozen(EffectInterfaceHelper::previousShaderTime()));
}

bool TimeConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, unlessFrozen(EffectInterfaceHelper::shaderTime()));
}

bool DeltaTimeConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, unlessFrozen(EffectInterfaceHelper::lastTimeStep()));
}

bool FrameIdxConstant::update(Xjfx::SharedConstantValue& value) {
    // Not subject to the freeze: the index goes on changing with each advance while the time
    // constants stand at 0.
    return writeValue(value, EffectInterfaceHelper::frameIndex());
}

bool ReverseDepthBufferConstant::update(Xjfx::SharedConstantValue& value) {
    // Read at each update, so a change of the direction shows in the constant from the next update
    // on.
    return writeValue(value, EffectInterface::reverseDepthBuffer() ? 1u : 0u);
}

bool MipFilterConstant::update(Xjfx::SharedConstantValue& value) {
    const RenderContextUse context = borrowRenderContext();
    // With no render context the handler reports false and leaves the value unassigned; && keeps
    // the context from being dereferenced. The borrow lasts to the end of the function and so
    // covers the read.
    return context && writeValue(value, context->configurableMipFilter());
}

bool MinMagFilterConstant::update(Xjfx::SharedConstantValue& value) {
    const RenderContextUse context = borrowRenderContext();
    // The getter's result goes to writeValue as it is, so changing its return type to one that is
    // not 4 bytes stops the build here.
    return context && writeValue(value, context->configurableMinMagFilter());
}

bool MaxAnisotropyConstant::update(Xjfx::SharedConstantValue& value) {
    const RenderContextUse context = borrowRenderContext();
    return context && writeValue(value, context->configurableMaxAnisotropy());
}

// The effect interface.

EffectInterface::EffectInterface(RenderContext& renderContext)
    : Xjfx::Interface(renderContext, SHARED_CONSTANTS.data()), renderContext_(&renderContext),
      handlerIdsByKind_(SHARED_CONSTANT_KIND_COUNT) {
    // Each handler made here passes to the interface, which destroys it. The names must match the
    // table exactly, since the lookup is by name, and handlerIdsByKind_ must already have its full
    // size, because registration indexes it by kind.
    registerSemanticHandler("TimePrev", new TimePrevConstant());
    registerSemanticHandler("Time", new TimeConstant());
    registerSemanticHandler("DeltaTime", new DeltaTimeConstant());
    registerSemanticHandler("FrameIdx", new FrameIdxConstant());
    registerSemanticHandler("ReversedDepthBuffer", new ReverseDepthBufferConstant());
    // A second instance, not the one above: each entry destroys its own handler, so a shared one
    // would be destroyed twice.
    registerSemanticHandler("ReversedDepthBufferBranch", new ReverseDepthBufferConstant());
    registerSemanticHandler("MipFilter", new MipFilterConstant());
    registerSemanticHandler("MinMagFilter", new MinMagFilterConstant());
    registerSemanticHandler("MaxAnisotropy", new MaxAnisotropyConstant());
    // Comes before EffectInterfaceHelper::init, so that the settings block is made ahead of the
    // first watcher.
    registerWatchers();
    EffectInterfaceHelper::init();
}

// The base class is destroyed only after this body, so the storage still answers the name lookups
// made below.
EffectInterface::~EffectInterface() {
    // Registering null destroys the installed handler and empties its entry, while the constant's
    // id stays in the set of its kind.
    for (const char* name : {"TimePrev", "Time", "FrameIdx", "ReversedDepthBuffer", "ReversedDepthBufferBranch",
                             "MipFilter", "MinMagFilter", "MaxAnisotropy"})
        registerSemanticHandler(name, nullptr);
    // Takes whatever is still installed: DeltaTime's handler, and any registered later under names
    // not listed above.
    for (HandlerEntry& entry : handles_) {
        if (entry.handler != nullptr)
            entry.handler->destroy();
        entry.handler = nullptr;
    }
    // With no entries left, installedHandler answers null for every id.
    handles_.clear();
    handlerIdsByKind_.clear();
}

// Installs a handler for the named constant, or removes the present one when handler is null. The
// interface owns the handler from the call on, even if it refuses it, so the caller must not
// delete it, nor use it after a false result. One instance may serve only one constant. False
// means only that the form did not match.
bool EffectInterface::registerSemanticHandler(const char* name, Xjfx::SemanticHandler* handler) {
    Xjfx::SharedConstantStorage& storage = getSharedConstantStorage();
    const Xjfx::SharedConstant constant = storage.constantNamed(name);
    const int32_t id = constant.id();
    // A negative id would become a huge index in the cast to size_t below.
    RQ_ASSERT(id >= 0);
    const Xjfx::SharedConstantStorage::SemanticDesc& desc = storage.getSemanticDesc(id);
    // A handler is installed only for a constant of its own form (a value of the size it produces):
    // never for one that holds a view, nor for a value of another size.
    if (handler != nullptr && handler->form() != constant.form()) {
        // Both forms are logged, so the message shows whether a view met a value or two sizes
        // differ, for instance 16 bytes against 4.
        TAVI_LOG(ERROR,
                 "EffectInterface: the shared constant %s holds %s and the handler produces %s; the handler is "
                 "refused\n",
                 name, constant.form().describe().c_str(), handler->form().describe().c_str());
        // The caller has already given the handler up, so it is released here. The handler
        // installed before, if there is one, stays in place.
        handler->destroy();
        return false;
    }
    const uint32_t kind = static_cast<uint32_t>(desc.typeId);
    RQ_ASSERT(kind < handlerIdsByKind_.size());
    // A set, so replacing a handler does not list the id twice. The id goes in for a null handler
    // too, which makes the frame update clear a per-frame constant registered that way.
    handlerIdsByKind_[kind].insert(id);

    const std::size_t index = static_cast<std::size_t>(id);
    // Grows only as far as needed: id 25 with 10 entries gives 26. The entries in between have no
    // handler, and each user of the table tests for that.
    if (handles_.size() < index + 1)
        handles_.resize(index + 1);
    // Taken after the resize, which may move the entries and would leave an earlier reference
    // dangling.
    HandlerEntry& entry = handles_[index];
    // Stored for a null handler as well, because the frame update needs the constant in order to
    // clear it.
    entry.constant = constant;
    // Installing the handler that is installed already keeps it: releasing it first would leave
    // the entry pointing at a deleted handler.
    if (entry.handler != nullptr && entry.handler != handler)
        entry.handler->destroy();
    entry.handler = handler;
    return true;
}

// Refreshes the per-frame constants and no other kind. Bit 0 of flags asks for it: flags of 3 run
// the update, flags of 2 return at once, and the other bits are not looked at here.
void EffectInterface::updateSharedConstants(Xjfx::SharedConstantStorage::Context& context, uint32_t flags) {
    if (!updatesEnabled_ || (flags & 1u) == 0)
        return;
    for (const int32_t id : handlerIdsByKind_[PER_FRAME]) {
        // Needs no range check: registration puts an id into the set and grows handles_ to hold it
        // in the same call.
        const HandlerEntry& entry = handles_[static_cast<std::size_t>(id)];
        if (entry.handler != nullptr)
            context.update(entry.constant, *entry.handler);
        else
            context.clear(entry.constant);
    }
    // Comes after the loop, so the buffers are updated once, with this pass's values and clears
    // already made.
    context.updateSharedUniformBuffers(PER_FRAME);
}

// Updates one constant of whatever kind. Unlike the frame pass it neither clears a constant
// without a handler nor updates the uniform buffers, so that step is left to the caller.
void EffectInterface::updateSharedConstant(Xjfx::SharedConstantStorage::Context& context, int32_t handlerId) {
    if (!updatesEnabled_)
        return;
    // Only an id outside the table is misuse; a constant of the table that has no handler (the
    // entries reach only as far as the last constant with one) is left as it is.
    RQ_ASSERT_TEXT(handlerId >= 0 &&
                       static_cast<std::size_t>(handlerId) < getSharedConstantStorage().getSemanticCount(),
                   "size_t(handlerId) < getSemanticCount()");
    if (static_cast<std::size_t>(handlerId) >= handles_.size())
        return;
    const HandlerEntry& entry = handles_[static_cast<std::size_t>(handlerId)];
    if (entry.handler != nullptr)
        context.update(entry.constant, *entry.handler);
}

// Ids whose handler has been removed are still listed, so pair this with installedHandler to learn
// whether one is there. The reference is to a member: later registrations show through it, and it
// ends with the interface.
const std::set<int32_t>& EffectInterface::handlerIds(uint32_t kind) const {
    RQ_ASSERT(kind < handlerIdsByKind_.size());
    return handlerIdsByKind_[kind];
}

// Accepts any id and answers null for one that is negative, past the last entry or without a
// handler. The interface keeps ownership, and registering another handler for the constant
// destroys this one, so do not hold the pointer across registrations.
Xjfx::SemanticHandler* EffectInterface::installedHandler(int32_t handlerId) const {
    if (handlerId < 0 || static_cast<std::size_t>(handlerId) >= handles_.size())
        return nullptr;
    return handles_[static_cast<std::size_t>(handlerId)].handler;
}

// One block for the whole process: a change made through this reference is seen by every interface
// and by the watchers.
RenderDebugSettings& EffectInterface::defaultRenderDebugSettings() { return defaultSettings(); }

bool EffectInterface::reverseDepthBuffer() { return s_reverseDepthBuffer.load(std::memory_order_relaxed); }

// Only stores the flag; the constants follow when their handlers next run.
void EffectInterface::setReverseDepthBuffer(bool reversed) {
    s_reverseDepthBuffer.store(reversed, std::memory_order_relaxed);
}

// Publishes the debug settings and the depth direction under fixed paths. For a second interface
// each call finds its path taken, so values changed meanwhile are kept.
void EffectInterface::registerWatchers() {
    RenderDebugSettings& s = defaultSettings();
    addProcessWatcher("Render/ClientUnderwaterMode", s.clientUnderwaterMode,
                      "Enable client rendering optimization mode");
    // Lives outside the settings block. It has the same type as the freeze flag, so both go
    // through one instance of the addProcessWatcher template and share that instance's static
    // link.
    addProcessWatcher("Render/Reverse depth buffer", s_reverseDepthBuffer);
    addProcessWatcher("Render/Debug lighting/show diffuse", s.showDiffuse);
    addProcessWatcher("Render/Debug lighting/show specular", s.showSpecular);
    addProcessWatcher("Render/Debug lighting/show indirect diffuse", s.showIndirectDiffuse);
    addProcessWatcher("Render/Debug lighting/show indirect specular", s.showIndirectSpecular);
    addProcessWatcher("Render/Debug lighting/debug desaturate light", s.debugDesaturateLight);
    addProcessWatcher("Render/Debug lighting/enable transmission", s.enableTransmission);
    addProcessWatcher("Render/Debug lighting/wire radius", s.wireRadius, "Show wire radius");
    addProcessWatcher("Render/Debug lighting/debug albedo value", s.debugAlbedoValue,
                      "0..1: debug albedo value, -1: use albedo texture");
    addProcessWatcher("Render/Debug lighting/scene component", s.sceneComponent, nullptr,
                      Watchers::valueNames({"lighting", "albedo", "metallness", "roughness", "world normals",
                                            "ambient occlusion", "material id", "camo exclusion mask",
                                            "shadowing value", "shadowing optimize", "shadowing cascades"}));
    addProcessWatcher("Render/Debug lighting/static landscape shadow", s.staticLandscapeShadow);
    addProcessWatcher("Render/Debug lighting/static forest shadow", s.staticForestShadow);
    addProcessWatcher("Render/Debug lighting/grid shadow", s.gridShadow);
    addProcessWatcher("Render/Debug lighting/cascaded shadow", s.cascadedShadow);
    addProcessWatcher("Render/Debug lighting/screen space shadow", s.screenSpaceShadow);
    addProcessWatcher("Render/Debug lighting/micro shadow", s.microShadow);
    addProcessWatcher("Render/Debug lighting/cloud shadows", s.cloudShadows);
    addProcessWatcher("Render/Debug lighting/use shadows heightfield", s.useShadowsHeightfield);
    addProcessWatcher("Render/Debug lighting/SSAO", s.ssao);
    addProcessWatcher("Render/Debug lighting/SSR", s.ssr);
    addProcessWatcher("Render/Debug lighting/wireframe", s.wireframe);
    addProcessWatcher("Render/Debug lighting/use normal maps", s.useNormalMaps);
    addProcessWatcher("Render/Debug lighting/enable detail", s.enableDetail);
    addProcessWatcher("Render/Debug lighting/show textures mip levels", s.showTexturesMipLevels);
    addProcessWatcher("Render/Lighting/Debug mode", s.lightingDebugMode, "Lighting system debug mode",
                      Watchers::valueNames({"disabled", "affecting lights", "lights bounds", "per-cluster overdraw",
                                            "per-pixel overdraw"}));
    addProcessWatcher("Render/Debug lighting/tiles debug mode", s.tilesDebugMode, nullptr,
                      Watchers::valueNames({"None", "Tiles index", "Texture density"}));
}

} // namespace Tavi
