/*
 * Holds the streaming mode, debug mode and memory budgets, and publishes them as watchers while
 * the object lives. init stores the mode before it publishes; the texture budgets come from the
 * quality preset that setTextureQuality looks up. The watchers refer back to this object, so they
 * are withdrawn and their link ended before its members go.
 */
#include "tavi/streaming/texture_streaming_settings.hpp"

#include "cstdrq/rq_assert.hpp"
#include "preferences/graphics/factory_texture.hpp"
#include "texture_conversion/texture_detail_level.hpp"

namespace Tavi {
namespace {

// A negative budget becomes 0: cast directly, -1 would turn into the largest 64-bit value and act
// as a nearly endless budget.
uint64_t budgetBytes(int64_t bytes) { return bytes > 0 ? static_cast<uint64_t>(bytes) : 0; }

} // namespace

TextureStreamingSettings::~TextureStreamingSettings() {
    removeWatchers();
    // A reader that took a watcher before its removal is waited for; later calls answer nothing.
    watcherLink_.end();
}

void TextureStreamingSettings::init(uint32_t mode) {
    RQ_ASSERT_TEXT(mode < static_cast<uint32_t>(StreamingMode::COUNT),
                   "streamingMode >= 0 && streamingMode < static_cast<uint32_t>( StreamingMode::COUNT )");
    streamingMode = mode;
    initWatchers();
}

void TextureStreamingSettings::setTextureQuality(uint32_t textureQuality) {
    const auto level = static_cast<preferences::graphics::quality::Level>(textureQuality);
    const preferences::factory::texture::QualityParams& quality = preferences::factory::texture::quality::get(level);
    fxBudgetBytes = budgetBytes(quality.fxBudget);
    geometryBudgetBytes = budgetBytes(quality.geometryBudget);
    disregardQuality = quality.disregardQuality;
}

void TextureStreamingSettings::setDebugMode(uint32_t mode) {
    // exchange stores the new mode and returns the old one in a single step, so the callback runs
    // only on a real change: going from 0 to 3 calls it, setting 3 again does not.
    if (debugMode.exchange(mode) == mode)
        return;
    if (debugModeChangeCallback_)
        debugModeChangeCallback_();
}

// The bias depends on the strategy alone: 1 for TSS_LAST_RENDER_TIME, 2 for strategies 2 and 3,
// and 0 for any other value, unknown ones included.
uint32_t TextureStreamingSettings::getMipSkipBias(uint32_t strategy) {
    switch (strategy) {
    case TSS_LAST_RENDER_TIME:
        return 1;
    case 2:
    case 3:
        return 2;
    default:
        return 0;
    }
}

void TextureStreamingSettings::initWatchers() {
    // A second init publishes again: this object replaces what it published before.
    removeWatchers();
    using Settings = TextureStreamingSettings;
    // Only a publication that succeeded is kept, so watchers_ lists exactly what removeWatchers
    // has to withdraw.
    const auto add = [this](const char* path, Watchers::Watcher* watcher, const char* comment,
                            Watchers::DisplayHint hint = Watchers::NoHint{}) {
        Watchers::Published published = Watchers::addWatcher(path, Watchers::WatcherPtr(watcher), comment, hint);
        if (published)
            watchers_.push_back(std::move(published));
    };
    add("TextureStreaming/Config_StreamingMode",
        new Watchers::MemberWatcher<uint32_t, Settings, uint32_t>(
            *this, watcherLink_, &Settings::getWatcherStreamingMode, &Settings::setWatcherStreamingMode),
        "The streaming mode currently employed", Watchers::valueNames({"no budget", "on demand", "delay loading"}));
    add("TextureStreaming/Config_DebugMode",
        new Watchers::MemberWatcher<uint32_t, Settings, uint32_t>(*this, watcherLink_, &Settings::getWatcherDebugMode,
                                                                  &Settings::setWatcherDebugMode),
        "The debug mode currently employed",
        Watchers::valueNames({"off", "current_working_set", "missing detail", "missing available detail",
                              "num mips skipped", "sacrificed detail", "texture size", "current texture size",
                              "texture popularity"}));
    add("TextureStreaming/Config_Data_FX_Budget Bytes",
        new Watchers::MemberWatcher<uint64_t, Settings, uint64_t>(*this, watcherLink_, &Settings::getWatcherFXBudget,
                                                                  &Settings::setWatcherFXBudget),
        "Streaming FX-Textures memory budget");
    add("TextureStreaming/Config_Data_Geometry_Budget Bytes",
        new Watchers::MemberWatcher<uint64_t, Settings, uint64_t>(
            *this, watcherLink_, &Settings::getWatcherGeometryBudget, &Settings::setWatcherGeometryBudget),
        "Streaming Geometry-Textures memory budget");
    // Bound straight to the field and read-only, unlike the watchers above, which go through this
    // object's getters and setters.
    add("TextureStreaming/Config_EvaluationPeriod Ms",
        new Watchers::DataWatcher<uint32_t>(evaluationPeriodMs, watcherLink_, Watchers::WT_READ_ONLY),
        "The number of seconds between re-evaluations of the scene");
}

// Does nothing on an empty list, so the first init and a destructor without any init can both call
// it.
void TextureStreamingSettings::removeWatchers() {
    for (Watchers::Published& published : watchers_)
        published.withdraw();
    watchers_.clear();
}

} // namespace Tavi
