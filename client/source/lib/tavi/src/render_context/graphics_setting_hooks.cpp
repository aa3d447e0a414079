// The render context's side of the graphics settings: "MSAA_MODE" and "TEXTURE_FILTERING" filled
// from the created device and followed through their callbacks, the multisample type checked
// against the device, and the four read-only watchers under "Render".
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/watcher.hpp"
#include "preferences/graphics/factory_graphics.hpp"
#include "preferences/graphics/factory_multisample.hpp"
#include "preferences/graphics/factory_texture.hpp"
#include "tavi/render_context.hpp"
#include "tavi/settings/graphics_settings_callback.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi_log.hpp"
#include "windowing/window_controller.hpp"

namespace Tavi {

namespace {

namespace labels = preferences::factory::graphics;

// The created device's answers as the multisample factory asks for them.
class RenderContextCapabilities final : public preferences::graphics::RenderCapabilities {
public:
    explicit RenderContextCapabilities(const RenderContext& renderContext) : renderContext_(renderContext) {}

    ari::ResourceFormat adapterFormat() const override { return renderContext_.adapterFormat(); }
    bool supportsTextureFormat(ari::ResourceFormat format, ari::BindType bindFlags) const override {
        return renderContext_.supportsTextureFormat(format, bindFlags);
    }
    bool supportsMultisamplingType(ari::ResourceFormat format, ari::MultisampleType type,
                                   bool exclusiveFullscreen) const override {
        return renderContext_.supportsMultisamplingType(format, static_cast<uint32_t>(type), exclusiveFullscreen);
    }

private:
    const RenderContext& renderContext_;
};

// The settings outlive every render context (a setting keeps its callbacks for good), so their
// callbacks go to the process's render context of the moment and do nothing when there is none:
// a choice made after shut-down reaches no destroyed object.
struct ProcessRenderContext {
    void onMultisamplingTypeChanged(int optionIndex) {
        if (const RenderContextUse context = borrowRenderContext())
            context->onMultisamplingTypeChanged(optionIndex);
    }
    void onTextureFilteringChanged(int optionIndex) {
        if (const RenderContextUse context = borrowRenderContext())
            context->onTextureFilteringChanged(optionIndex);
    }
};

ProcessRenderContext s_processRenderContext;

// The settings that carry the process's callback already: each gets it once, however often a
// device is created and whichever registry the factories look in at the time, so that one
// activation makes one reset request. They are held, so that no later setting can take the address
// of one that went (a registry a caller installed for a while may drop its settings). Never
// destroyed: a device made on a thread the exit does not join still reads and extends them.
using HookedSettings = std::vector<preferences::graphics::GraphicsSettingPtr>;
struct Hooked {
    HookedSettings multisampling;
    HookedSettings filtering;
};
Hooked& hooked() {
    static Hooked& settings = *new Hooked;
    return settings;
}

// Adds the callback unless the setting the factories find under the label carries it already. A
// missing label gives the factories' WARNING.
void hookSetting(const char* label, void (ProcessRenderContext::*function)(int), HookedSettings& list) {
    const preferences::graphics::GraphicsSettingPtr found = [label] {
        const preferences::graphics::GraphicsSettingRegistryBorrow registry =
            preferences::graphics::graphicsSettingRegistry();
        return registry ? registry->getFromLabel(label) : preferences::graphics::GraphicsSettingPtr();
    }();
    if (found && std::find(list.begin(), list.end(), found) != list.end())
        return;
    if (const GraphicsSettingPtr setting = setCallbackGraphicsSetting(label, &s_processRenderContext, function))
        list.emplace_back(setting.get());
}

// The option's value when the index names an option of the setting.
bool optionValue(const preferences::graphics::GraphicsSettingPtr& setting, int64_t index, int32_t& value) {
    if (index < 0 || static_cast<uint64_t>(index) >= setting->options().size())
        return false;
    value = setting->options()[static_cast<size_t>(index)].m_value;
    return true;
}

// The watchers read the process's render context, so they stay right across render contexts;
// without one they read the values a render context starts with.
float watchedUserGammaCorrection() {
    const RenderContextUse context = borrowRenderContext();
    return context ? context->userGammaCorrection() : 1.0f;
}
float watchedFullscreenAspectRatio() {
    const RenderContextUse context = borrowRenderContext();
    return context ? context->fullscreenAspectRatio() : 0.0f;
}
int32_t watchedMultisamplingType() {
    const RenderContextUse context = borrowRenderContext();
    return context ? static_cast<int32_t>(context->multisamplingType()) : 0;
}
int32_t watchedMultisamplingQuality() {
    const RenderContextUse context = borrowRenderContext();
    return context ? static_cast<int32_t>(context->multisamplingQuality()) : 0;
}

bool s_renderWatchersAdded = false;

} // namespace

void RenderContext::setupGraphicsSettingHooks() {
    ZQ_GUARD;
    // The factories warn about a missing label themselves; the hook and the type lookup below give
    // the two warnings of a missing setting.
    if (GraphicsSetting::getFromLabel(labels::MSAA_MODE))
        preferences::factory::render::multisample::apply(RenderContextCapabilities(*this));
    hookSetting(labels::MSAA_MODE, &ProcessRenderContext::onMultisamplingTypeChanged, hooked().multisampling);
    int32_t type = 0;
    if (const preferences::graphics::GraphicsSettingPtr setting = labels::setting::get(labels::MSAA_MODE)) {
        // An active index that names no option (no option kept) means no multisampling.
        if (!optionValue(setting, setting->activeOption(), type))
            type = 0;
    }
    setMultisamplingType(static_cast<uint32_t>(type));

    const bool filtering = GraphicsSetting::getFromLabel(labels::TEXTURE_FILTERING) != nullptr;
    if (filtering)
        preferences::factory::texture::filtering::apply(static_cast<int32_t>(maxAnisotropy_));
    hookSetting(labels::TEXTURE_FILTERING, &ProcessRenderContext::onTextureFilteringChanged, hooked().filtering);
    // Without the setting there is no record to take: the record stays as it is (zero).
    if (filtering)
        textureFilteringParams_.write(preferences::factory::texture::filtering::getSelected());
}

void RenderContext::onMultisamplingTypeChanged(int optionIndex) {
    ZQ_GUARD;
    int32_t type = 0;
    if (const preferences::graphics::GraphicsSettingPtr setting = labels::setting::get(labels::MSAA_MODE)) {
        // The setting has reported an index that names no option when it made it active.
        if (!optionValue(setting, optionIndex, type))
            return;
    }
    // One reading of the device decides whether the type is checked and whether the device is reset
    // for it; a device that would be reset needs its window controller to reset it.
    // The hook is the process's: it reaches a later context whose start-up stopped, which has no
    // swap chain to ask.
    const std::string refusal = "the multisample type stays " + std::to_string(multisamplingType_.load());
    // The hook is the process's, reached through a borrow on whichever thread made the choice; the
    // device's reset runs through the window controller, which only the main thread proper reaches.
    const std::optional<ZQ::Windowing::OnMainThread> onMainThread = ZQ::Windowing::OnMainThread::ifHere();
    if (!onMainThread) {
        TAVI_LOG(ERROR, "Tavi::RenderContext::onMultisamplingTypeChanged: asked off the main thread; %s\n",
                 refusal.c_str());
        return;
    }
    whenStarted("onMultisamplingTypeChanged", refusal.c_str(), [&](const Started& started) {
        const DeviceState state = deviceStateOf(started.state());
        ZQ::Windowing::WindowController* controller = started.swapChain().coupledController(*onMainThread);
        if (controller == nullptr && resetsForAMultisamplingType(state)) {
            TAVI_LOG(ERROR,
                     "RenderContext::onMultisamplingTypeChanged: no window controller resets the device; the "
                     "multisample type stays %u\n",
                     multisamplingType_.load());
            return;
        }
        const uint32_t previous = multisamplingType_;
        if (!setMultisamplingTypeIn(static_cast<uint32_t>(type), state))
            return;
        if (controller->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)))
            return;
        // The reset was refused or did not run. One reading after it decides whether the type is owed:
        // a device whose reset failed, or lost, is reset or re-created later and takes the type then;
        // one still running its objects as they were keeps the type they were made with.
        const StartedState after = started.readAgain().state();
        switch (after) {
        case StartedState::LOST:
        case StartedState::RECREATION_FAILED:
        case StartedState::RESET_FAILED:
        case StartedState::NOT_CREATED:
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            return;
        case StartedState::CREATING:
        case StartedState::USABLE:
            break;
        }
        multisamplingType_ = previous;
        TAVI_LOG(
            ERROR,
            "RenderContext::onMultisamplingTypeChanged: the device was not reset for multisample type %d; it stays "
            "%u\n",
            type, previous);
    });
}

void RenderContext::onTextureFilteringChanged(int optionIndex) {
    ZQ_GUARD;
    const preferences::graphics::GraphicsSettingPtr setting = GraphicsSetting::getFromLabel(labels::TEXTURE_FILTERING);
    if (setting && (optionIndex < 0 || static_cast<size_t>(optionIndex) >= setting->options().size()))
        return;
    textureFilteringParams_.write(preferences::factory::texture::filtering::get(optionIndex));
}

void RenderContext::setMultisamplingType(uint32_t type) {
    ZQ_GUARD;
    (void)setMultisamplingTypeIn(type, deviceState());
}

// Whether a device in `state` checks a multisample type and is reset for it.
bool RenderContext::resetsForAMultisamplingType(DeviceState state) {
    switch (state) {
    case DeviceState::NOT_STARTED:
    case DeviceState::NOT_CREATED:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        return false;
    case DeviceState::CREATING:
    case DeviceState::USABLE:
    case DeviceState::LOST:
        return true;
    }
    return false;
}

bool RenderContext::setMultisamplingTypeIn(uint32_t type, DeviceState state) {
    if (!resetsForAMultisamplingType(state)) {
        // No device takes draws to check the type against or to reset for it: the type is kept
        // for the creation or re-creation that comes.
        multisamplingType_ = type;
        return false;
    }
    // The options are kept for what the device supports in exclusive fullscreen; the window mode of
    // the moment may support less. Such a type is refused rather than ending the process.
    const bool exclusiveFullscreen =
        readStartedSwapChain(false, [](StartedState, const SwapChain& chain) { return chain.isExclusiveFullscreen(); });
    if (!supportsMultisamplingType(adapterFormat(), type, exclusiveFullscreen)) {
        TAVI_LOG(ERROR, "RenderContext::multisamplingType: not supported multisample type %u\n", type);
        return false;
    }
    multisamplingType_ = type;
    return true;
}

void RenderContext::addWatchers() {
    ZQ_GUARD;
    // A second start-up in the process finds them in place.
    if (s_renderWatchersAdded)
        return;
    s_renderWatchersAdded = true;
    Watchers::addFunctionWatcher<float, float>("Render/User gamma correction", &watchedUserGammaCorrection, nullptr,
                                               "User gamma correction factor.");
    Watchers::addFunctionWatcher<float, float>("Render/Full Screen Aspect Ratio", &watchedFullscreenAspectRatio,
                                               nullptr, "Full screen aspect ratio.");
    Watchers::addFunctionWatcher<int32_t, int32_t>("Render/Multisampling Type", &watchedMultisamplingType, nullptr,
                                                   "Multisampling type.");
    Watchers::addFunctionWatcher<int32_t, int32_t>("Render/Multisampling Quality", &watchedMultisamplingQuality,
                                                   nullptr, "Multisampling quality.");
}

} // namespace Tavi
