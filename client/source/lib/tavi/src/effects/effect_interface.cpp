#include "tavi/effects/effect_interface.hpp"

#include <cstring>
#include <string>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

namespace {
// The constants whose values the renderer writes (its handlers and the visual context): no effect
// may bind them as views.
constexpr Xjfx::ConstantForm VALUE = Xjfx::ConstantForm::Value;
} // namespace

// clang-format off
const std::array<Xjfx::SharedConstantDecl, SHARED_CONSTANT_COUNT + 1> SHARED_CONSTANTS = {{
    {PER_OBJECT, "DebugLodColor", VALUE},
    {PER_OBJECT, "GizmoColorMult", VALUE},
    {PER_OBJECT, "DamageMapEnabled"},
    {PER_OBJECT, "DamageMapDebug"},
    {PER_OBJECT, "DamageMap"},
    {PER_OBJECT, "WorldToShip"},
    {PER_OBJECT, "CrackMap"},
    {PER_OBJECT, "ObjectDissolve"},
    {PER_OBJECT, "ObjectBlaze"},
    {PER_OBJECT, "DissolvingEnable"},
    {PER_FRAME, "PuddlesMap"},
    {PER_FRAME, "RipplesMap"},
    {PER_FRAME, "FalloutMapAH"},
    {PER_FRAME, "FalloutMapRNAO"},
    {PER_FRAME, "FalloutIntensity"},
    {PER_FRAME, "PuddlesIntensity"},
    {PER_OBJECT, "ShipWetnessMaskEnabled"},
    {PER_OBJECT, "ShipSize"},
    {PER_OBJECT, "WorldToShipWetness"},
    {PER_OBJECT, "ShipWetnessMask"},
    {PER_FRAME, "TimePrev", VALUE},
    {PER_FRAME, "Time", VALUE},
    {PER_FRAME, "DeltaTime", VALUE},
    {PER_FRAME, "FrameIdx", VALUE},
    {PER_FRAME, "NumSamplesMSAA"},
    {PER_FRAME, "NumSamplesMSAABranch"},
    {PER_FRAME, "TAAEnabled"},
    {PER_FRAME, "TAAEnabledBranch"},
    {PER_FRAME, "ShadowsCommonQuality"},
    {PER_OBJECT, "ObjectHighlightColor"},
    {PER_OBJECT, "ObjectHighlightNoiseColor"},
    {PER_OBJECT, "HighlightingEnable"},
    {PER_OBJECT, "ObjectIDMask"},
    {PER_FRAME, "ReversedDepthBuffer", VALUE},
    {PER_FRAME, "ReversedDepthBufferBranch", VALUE},
    {PER_FRAME, "UseWireFrame", VALUE},
    {PER_FRAME, "EnableWaterEffects"},
    {PER_FRAME, "DebugLightingTerms", VALUE},
    {PER_FRAME, "LocalLightingDebug"},
    {PER_FRAME, "DecalsDebugMode"},
    {PER_FRAME, "SunLight"},
    {PER_FRAME, "LightsCameraParams"},
    {PER_FRAME, "LocalLightsParamsSRV"},
    {PER_FRAME, "LocalLightsListSRV"},
    {PER_FRAME, "LocalLightsGridSRV"},
    {PER_FRAME, "DynamicLightingQuality"},
    {PER_FRAME, "ShadowMapAtlasArray"},
    {PER_FRAME, "LightMapRuntimeColorTex"},
    {PER_FRAME, "LightMapRuntimeHeightTex"},
    {PER_FRAME, "GridShadowIndirectMap"},
    {PER_FRAME, "GridShadowMatrixDataBuffer"},
    {PER_FRAME, "CascadedShadowParams"},
    {PER_FRAME, "GridShadowMapParams"},
    {PER_FRAME, "ShadowResolvedMask"},
    {PER_FRAME, "ShadowDebugResolvedMask"},
    {PER_FRAME, "NoiseMapShadow"},
    {PER_FRAME, "ShadowWeatherParams"},
    {PER_FRAME, "UseRuntimeLightMapper"},
    {PER_FRAME, "FocusShadowsOnSmallObjects"},
    {PER_FRAME, "MipFilter", VALUE},
    {PER_FRAME, "MinMagFilter", VALUE},
    {PER_FRAME, "MaxAnisotropy", VALUE},
    {PER_FRAME, "FogParams"},
    {PER_FRAME, "PMREM"},
    {PER_FRAME, "PMREMResolutionAndMipsNumber"},
    {PER_FRAME, "EnvBRDF"},
    {PER_FRAME, "GlobalREMSH"},
    {PER_FRAME, "PbsExtras"},
    {PER_FRAME, "ChunkSpaceTransform"},
    {PER_FRAME, "LightMapOfflineShadowTex"},
    {PER_FRAME, "LightMapOfflineIndirectionTex"},
    {PER_FRAME, "LightMapOfflineIndirectionParameters"},
    {PER_FRAME, "ForestLodProfile"},
    {PER_FRAME, "ForestShadowParams"},
    {PER_FRAME, "CloudsShadowMapLayer0"},
    {PER_FRAME, "CloudsShadowMapLayer1"},
    {PER_FRAME, "CloudsShadowsParameters"},
    {PER_FRAME, "Wind"},
    {PER_FRAME, "IsBinocularCamera"},
    {PER_FRAME, "IsSubmarine"},
    {PER_FRAME, "PlayerRenderObjectID"},
    {PER_FRAME, "IsInGameUiVisible"},
    {PER_FRAME, "IsBinocMaskVisible"},
    {PER_FRAME, "CameraBinocularFactor"},
    {PER_FRAME, "PlayerShipData"},
    {PER_FRAME, "TimeFromMapStart"},
    {PER_FRAME, "HDREnabled"},
    {PER_FRAME, "ParticleLightingFactors"},
    {PER_FRAME, "EnvironmentLightingFactors"},
    {PER_FRAME, "AvgLumInBuffer"},
    {PER_FRAME, "AvgLumMap"},
    {PER_FRAME, "AvgLumBuffer"},
    {PER_FRAME, "TonemapParams"},
    {PER_FRAME, "BloomParams"},
    {PER_FRAME, "AvgLumParams"},
    {PER_FRAME, "GammaCorrection"},
    {PER_FRAME, "ShadowsResolveQuality"},
    {PER_FRAME, "LightingQuality"},
    {PER_FRAME, "RandomMap"},
    {PER_FRAME, "RandomMapScale"},
    {PER_FRAME, "BlueNoiseMap"},
    {PER_FRAME, "DepthTexture"},
    {PER_FRAME, "NormalsTexture"},
    {PER_FRAME, "BackBuffer"},
    {PER_FRAME, "SSAOTexture"},
    {PER_FRAME, "SSAOCurrFrameTexture"},
    {PER_FRAME, "SSRTexture"},
    {PER_FRAME, "DBufferA"},
    {PER_FRAME, "DBufferB"},
    {PER_FRAME, "DBufferA_MS"},
    {PER_FRAME, "DBufferB_MS"},
    {PER_FRAME, "DBufferQuality"},
    {PER_FRAME, "WeatherTransitionFactor"},
    {PER_FRAME, "WeatherIsChanging"},
    {PER_FRAME, "WaterCausticsMap"},
    {PER_FRAME, "Wave0DispTexture"},
    {PER_FRAME, "Wave1DispTexture"},
    {PER_FRAME, "Wave2DispTexture"},
    {PER_FRAME, "WavesGradientMap1"},
    {PER_FRAME, "WavesGradientMap2"},
    {PER_FRAME, "WavesGradientMap3"},
    {PER_FRAME, "VariationTexture"},
    {PER_FRAME, "SpaceVariationTexture"},
    {PER_FRAME, "SpaceSdfDistTexture"},
    {PER_FRAME, "SpaceSdfDirTexture"},
    {PER_FRAME, "WaterDeformTexture"},
    {PER_FRAME, "SeaShadingQuality"},
    {PER_FRAME, "WaterSharedParams"},
    {PER_FRAME, "UnderwaterHighlightParams"},
    {PER_FRAME, "CameraIsUnderwater"},
    {PER_FRAME, "CameraIsUnderMaxWave"},
    {PER_FRAME, "IsCameraAboveWaterForGeom"},
    {PER_FRAME, "IsSpaceSdfExists"},
    {PER_FRAME, "VolumetricSharedData"},
    {PER_FRAME, "VolumetricCloudsLinZ"},
    {PER_FRAME, "VolumetricCloudsAlpha"},
    {PER_FRAME, "VolumetricCloudsShadow"},
    {PER_FRAME, "FogVisTexture"},
    {PER_FRAME, "UseVolumetrics"},
    {PER_FRAME, "UseVolumetricFogVis"},
    {PER_FRAME, "AcosLUT"},
    {PER_FRAME, "UIBrightnessMultiplier"},
    {PER_FRAME, "GpuVfxAccessPong"},
    {PER_FRAME, "GpuVfxGlobalCountersUAV"},
    {PER_FRAME, "GpuVfxDeadIndirectionUAV"},
    {PER_FRAME, "GpuVfxParticlesUAV"},
    {PER_FRAME, "GpuVfxParticlesIndirectionUAV"},
    {PER_FRAME, "GpuVfxPerVfxCountersSRV"},
    {PER_SCREEN, "Screen", VALUE},
    {PER_CAMERA, "ViewProjection", VALUE},
    {PER_CAMERA, "PrevFrameViewProjection", VALUE},
    {PER_CAMERA, "InvViewProjection", VALUE},
    {PER_CAMERA, "View", VALUE},
    {PER_CAMERA, "PrevFrameView", VALUE},
    {PER_CAMERA, "InvView", VALUE},
    {PER_CAMERA, "Projection", VALUE},
    {PER_CAMERA, "InvProjection", VALUE},
    {PER_CAMERA, "FarPlane", VALUE},
    {PER_CAMERA, "NearPlane", VALUE},
    {PER_CAMERA, "CameraPos", VALUE},
    {PER_CAMERA, "PrevFrameCameraPos", VALUE},
    {PER_CAMERA, "CameraDirs", VALUE},
    {PER_CAMERA, "ZoomFactor", VALUE},
    {PER_CAMERA, "ClipPlaneEnable", VALUE},
    {PER_CAMERA, "ClipPlane", VALUE},
    {PER_CAMERA, "CurrPrevNDCOffsets", VALUE},
    {0, nullptr, Xjfx::ConstantForm::Any},
}};
// clang-format on

namespace {

std::atomic<bool> s_reverseDepthBuffer{true};

RenderDebugSettings& defaultSettings() {
    static RenderDebugSettings settings;
    return settings;
}

template <typename T>
bool writeValue(Xjfx::SharedConstantValue& value, T data) {
    static_assert(sizeof(T) == 4);
    value.assign(&data, sizeof(data));
    return true;
}

float unlessFrozen(float time) { return EffectInterfaceHelper::shaderTimeFrozen() ? 0.0f : time; }

// Enters a read-write watcher over a process-wide variable, unless this process has it already:
// the variables outlive every effect interface, so a later interface finds them published.
template <typename T>
void addProcessWatcher(const char* path, T& variable, const char* comment = nullptr,
                       Watchers::DisplayHint hint = Watchers::NoHint{}) {
    if (Watchers::rootWatcher().getChild(path))
        return;
    Watchers::addWatcher(path, Watchers::WatcherPtr(new Watchers::DataWatcher<T>(variable, Watchers::WT_READ_WRITE)),
                         comment, std::move(hint));
}

} // namespace

// Shader time.

std::atomic<float> EffectInterfaceHelper::shaderTime_{0.0f};
std::atomic<float> EffectInterfaceHelper::previousShaderTime_{0.0f};
std::atomic<float> EffectInterfaceHelper::lastTimeStep_{0.0f};
std::atomic<uint32_t> EffectInterfaceHelper::frameIndex_{0};
std::atomic<bool> EffectInterfaceHelper::freezeShaderTime_{false};

void EffectInterfaceHelper::init() { addProcessWatcher("Render/Freeze Shader Time", freezeShaderTime_); }

void EffectInterfaceHelper::advance(float timeStep) {
    const float time = shaderTime_.load(std::memory_order_relaxed);
    previousShaderTime_.store(time, std::memory_order_relaxed);
    frameIndex_.fetch_add(1, std::memory_order_relaxed);
    lastTimeStep_.store(timeStep, std::memory_order_relaxed);
    shaderTime_.store(time + timeStep, std::memory_order_relaxed);
}

void EffectInterfaceHelper::reset() {
    shaderTime_.store(0.0f, std::memory_order_relaxed);
    previousShaderTime_.store(0.0f, std::memory_order_relaxed);
    lastTimeStep_.store(0.0f, std::memory_order_relaxed);
    frameIndex_.store(0, std::memory_order_relaxed);
    freezeShaderTime_.store(false, std::memory_order_relaxed);
}

// Handlers.

bool TimePrevConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, unlessFrozen(EffectInterfaceHelper::previousShaderTime()));
}

bool TimeConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, unlessFrozen(EffectInterfaceHelper::shaderTime()));
}

bool DeltaTimeConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, unlessFrozen(EffectInterfaceHelper::lastTimeStep()));
}

bool FrameIdxConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, EffectInterfaceHelper::frameIndex());
}

bool ReverseDepthBufferConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, EffectInterface::reverseDepthBuffer() ? 1u : 0u);
}

bool MipFilterConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, rc().configurableMipFilter());
}

bool MinMagFilterConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, rc().configurableMinMagFilter());
}

bool MaxAnisotropyConstant::update(Xjfx::SharedConstantValue& value) {
    return writeValue(value, rc().configurableMaxAnisotropy());
}

// The effect interface.

EffectInterface::EffectInterface(RenderContext& renderContext)
    : Xjfx::Interface(renderContext, SHARED_CONSTANTS.data()), renderContext_(&renderContext),
      handlerIdsByKind_(SHARED_CONSTANT_KIND_COUNT) {
    registerSemanticHandler("TimePrev", new TimePrevConstant());
    registerSemanticHandler("Time", new TimeConstant());
    registerSemanticHandler("DeltaTime", new DeltaTimeConstant());
    registerSemanticHandler("FrameIdx", new FrameIdxConstant());
    registerSemanticHandler("ReversedDepthBuffer", new ReverseDepthBufferConstant());
    registerSemanticHandler("ReversedDepthBufferBranch", new ReverseDepthBufferConstant());
    registerSemanticHandler("MipFilter", new MipFilterConstant());
    registerSemanticHandler("MinMagFilter", new MinMagFilterConstant());
    registerSemanticHandler("MaxAnisotropy", new MaxAnisotropyConstant());
    registerWatchers();
    EffectInterfaceHelper::init();
}

EffectInterface::~EffectInterface() {
    for (const char* name : {"TimePrev", "Time", "FrameIdx", "ReversedDepthBuffer", "ReversedDepthBufferBranch",
                             "MipFilter", "MinMagFilter", "MaxAnisotropy"})
        registerSemanticHandler(name, nullptr);
    for (HandlerEntry& entry : handles_) {
        if (entry.handler != nullptr)
            entry.handler->destroy();
        entry.handler = nullptr;
    }
    handles_.clear();
    handlerIdsByKind_.clear();
}

bool EffectInterface::registerSemanticHandler(const char* name, Xjfx::SemanticHandler* handler) {
    Xjfx::SharedConstantStorage& storage = getSharedConstantStorage();
    const int32_t id = storage.getSemanticHandleId(name);
    RQ_ASSERT(id >= 0);
    const uint32_t kind = static_cast<uint32_t>(storage.getSemanticDesc(id).typeId);
    RQ_ASSERT(kind < handlerIdsByKind_.size());
    handlerIdsByKind_[kind].insert(id);

    const std::size_t index = static_cast<std::size_t>(id);
    if (handles_.size() < index + 1)
        handles_.resize(index + 1);
    HandlerEntry& entry = handles_[index];
    entry.id = id;
    // Installing the handler that is installed already keeps it: releasing it first would leave
    // the entry pointing at a deleted handler.
    if (entry.handler != nullptr && entry.handler != handler)
        entry.handler->destroy();
    entry.handler = handler;
    return true;
}

void EffectInterface::updateSharedConstants(Xjfx::SharedConstantStorage::Context& context, uint32_t flags) {
    if (!updatesEnabled_ || (flags & 1u) == 0)
        return;
    for (const int32_t id : handlerIdsByKind_[PER_FRAME]) {
        Xjfx::SharedConstantValue& value = context.getSemanticHandler(id);
        Xjfx::SemanticHandler* handler = handles_[static_cast<std::size_t>(id)].handler;
        if (handler != nullptr)
            handler->update(value);
        else
            value.resize(0);
    }
    context.updateSharedUniformBuffers(PER_FRAME);
}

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
        entry.handler->update(context.getSemanticHandler(entry.id));
}

const std::set<int32_t>& EffectInterface::handlerIds(uint32_t kind) const {
    RQ_ASSERT(kind < handlerIdsByKind_.size());
    return handlerIdsByKind_[kind];
}

Xjfx::SemanticHandler* EffectInterface::installedHandler(int32_t handlerId) const {
    if (handlerId < 0 || static_cast<std::size_t>(handlerId) >= handles_.size())
        return nullptr;
    return handles_[static_cast<std::size_t>(handlerId)].handler;
}

RenderDebugSettings& EffectInterface::defaultRenderDebugSettings() { return defaultSettings(); }

bool EffectInterface::reverseDepthBuffer() { return s_reverseDepthBuffer.load(std::memory_order_relaxed); }

void EffectInterface::setReverseDepthBuffer(bool reversed) {
    s_reverseDepthBuffer.store(reversed, std::memory_order_relaxed);
}

void EffectInterface::registerWatchers() {
    RenderDebugSettings& s = defaultSettings();
    addProcessWatcher("Render/ClientUnderwaterMode", s.clientUnderwaterMode,
                      "Enable client rendering optimization mode");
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
