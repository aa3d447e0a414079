// Tavi::TextureStreamingSettings: the configuration block of texture streaming. It holds the
// streaming mode, the debug mode, the two memory budgets and the quality scale taken from the
// texture-quality preference, the fixed timing and ratio constants of the evaluation, and the rule
// that gives each streaming strategy its mip-skip bias. The streaming manager owns the one
// instance and reads it on the main thread; its evaluation works on a copy taken before each run.
//
// `init` publishes five watchers under "TextureStreaming/" over this object, each reaching it only
// through the object's watcher link; they leave the watcher tree with the object, and its end waits
// for a reader under way and cuts off a reader that still holds one, so a watcher never reaches a
// destroyed settings block. The block is not copied: its watchers name this object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "cstdrq/watcher.hpp"

namespace Tavi {

class TextureStreamingSettings {
public:
    // How target mips are chosen.
    enum class StreamingMode : uint32_t {
        NO_BUDGET = 0,
        ON_DEMAND = 1,
        DELAY_LOADING = 2,
        COUNT = 3,
    };

    // The debug visualisation selector; only stored and announced through the callback.
    enum class DebugMode : uint32_t {
        OFF = 0,
        CURRENT_WORKING_SET = 1,
        MISSING_DETAIL = 2,
        MISSING_AVAILABLE_DETAIL = 3,
        NUM_MIPS_SKIPPED = 4,
        SACRIFICED_DETAIL = 5,
        TEXTURE_SIZE = 6,
        CURRENT_TEXTURE_SIZE = 7,
        TEXTURE_POPULARITY = 8,
    };

    // `onDebugModeChange`, when given, is called on each change of the debug mode, on the thread
    // that makes it (a watcher's write included). It is fixed here, before `init` can publish a
    // watcher that calls it, and never replaced: no thread reads it while another writes it.
    explicit TextureStreamingSettings(std::function<void()> onDebugModeChange = {})
        : debugModeChangeCallback_(std::move(onDebugModeChange)) {}
    // Takes this object's watchers out of the watcher tree.
    ~TextureStreamingSettings();
    TextureStreamingSettings(const TextureStreamingSettings&) = delete;
    TextureStreamingSettings& operator=(const TextureStreamingSettings&) = delete;

    // Stores the mode (it must be below StreamingMode::COUNT) and publishes the watchers.
    void init(uint32_t streamingMode);
    // Copies the FX and geometry budgets and "disregardQuality" of the texture-quality record of
    // the level.
    void setTextureQuality(uint32_t textureQuality);

    // A mode other than the current one is stored and the callback, when given, is called.
    void setDebugMode(uint32_t mode);
    void setWatcherDebugMode(uint32_t mode) { setDebugMode(mode); }
    uint32_t getWatcherDebugMode() const { return debugMode; }
    uint32_t getWatcherStreamingMode() const { return streamingMode; }
    // Stored as given: a mode outside 0 to 2 makes the evaluation skip its target-mip step.
    void setWatcherStreamingMode(uint32_t mode) { streamingMode = mode; }
    uint64_t getWatcherFXBudget() const { return fxBudgetBytes; }
    void setWatcherFXBudget(uint64_t bytes) { fxBudgetBytes = bytes; }
    uint64_t getWatcherGeometryBudget() const { return geometryBudgetBytes; }
    void setWatcherGeometryBudget(uint64_t bytes) { geometryBudgetBytes = bytes; }

    // How many of a texture's most detailed mips streaming may add back above what is loaded at
    // first: 1 for strategy 1 (FX textures), 2 for strategies 2 and 3, 0 otherwise.
    static uint32_t getMipSkipBias(uint32_t strategy);

    // Milliseconds between the starts of two evaluations.
    uint32_t evaluationPeriodMs = 300;
    // Milliseconds an FX texture may stay unused before the no-budget mode lowers it by one mip.
    uint32_t fxIdleTimeMs = 10000;
    // The fraction of a budget an over-budget reduction brings the total down to.
    double budgetTargetRatio = 0.85;
    // The fields the watchers write, on whichever thread inspects them, while the owner reads them
    // on its own: each is read and written whole.
    std::atomic<uint32_t> streamingMode{static_cast<uint32_t>(StreamingMode::ON_DEMAND)};
    std::atomic<uint64_t> fxBudgetBytes{0};
    std::atomic<uint64_t> geometryBudgetBytes{0};
    // Applied to the screen size a geometry texture must cover.
    float disregardQuality = 0.0f;
    std::atomic<uint32_t> debugMode{static_cast<uint32_t>(DebugMode::OFF)};

private:
    void initWatchers();
    void removeWatchers();

    const std::function<void()> debugModeChangeCallback_;
    // The watchers this object published, each withdrawn through its own handle.
    std::vector<Watchers::Published> watchers_;
    // The watchers' one way to this object; last, so that it ends before anything they read.
    Watchers::WatcherLink watcherLink_;
};

} // namespace Tavi
