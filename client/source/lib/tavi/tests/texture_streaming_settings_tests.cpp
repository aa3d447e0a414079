// Texture streaming settings: the initial values, budgets from the texture-quality record, the
// debug-mode callback, the mip-skip bias per strategy, the five watchers (with their value names
// and access) and their removal with the settings, and the refused streaming mode.
#include "tavi/streaming/texture_streaming_settings.hpp"

#include "tavi/streaming/texture_streaming_manager.hpp"

#include "cstdrq/watcher.hpp"
#include "testing/fatal_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <variant>

namespace {

using Tavi::TextureStreamingSettings;

std::string read(const char* path) {
    Watchers::WatcherPtr watcher = Watchers::rootWatcher()->getChild(path);
    return watcher ? watcher->getAsString(nullptr, nullptr) : std::string("<none>");
}

bool write(const char* path, const char* value) {
    Watchers::WatcherPtr watcher = Watchers::rootWatcher()->getChild(path);
    return watcher && watcher->setFromString(nullptr, nullptr, value);
}

TEST(TextureStreamingSettings, InitialValues) {
    const TextureStreamingSettings settings;
    EXPECT_EQ(settings.evaluationPeriodMs, 300u);
    EXPECT_EQ(settings.fxIdleTimeMs, 10000u);
    EXPECT_EQ(settings.budgetTargetRatio, 0.85);
    EXPECT_EQ(settings.streamingMode, 1u);
    EXPECT_EQ(settings.fxBudgetBytes, 0u);
    EXPECT_EQ(settings.geometryBudgetBytes, 0u);
    EXPECT_EQ(settings.disregardQuality, 0.0f);
    EXPECT_EQ(settings.debugMode, 0u);
}

TEST(TextureStreamingSettings, BudgetsComeFromTheQualityRecord) {
    // Without a "TEXTURE_QUALITY" setting every level has the record of an option without a scheme
    // item: 1024 MB, 2048 MB, 1.0.
    TextureStreamingSettings settings;
    settings.setTextureQuality(2);
    EXPECT_EQ(settings.fxBudgetBytes, 1024ull << 20);
    EXPECT_EQ(settings.geometryBudgetBytes, 2048ull << 20);
    EXPECT_EQ(settings.disregardQuality, 1.0f);
}

TEST(TextureStreamingSettings, TheCallbackFiresOncePerChange) {
    TextureStreamingSettings without;
    without.setDebugMode(3); // no callback
    EXPECT_EQ(without.debugMode, 3u);
    int calls = 0;
    TextureStreamingSettings settings([&calls] { ++calls; });
    settings.setDebugMode(0);
    EXPECT_EQ(calls, 0);
    settings.setDebugMode(3);
    EXPECT_EQ(calls, 1);
    settings.setDebugMode(3);
    EXPECT_EQ(calls, 1);
    settings.setWatcherDebugMode(4);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(settings.getWatcherDebugMode(), 4u);
    settings.setDebugMode(4);
    EXPECT_EQ(calls, 2);
    settings.setDebugMode(0);
    EXPECT_EQ(calls, 3);
}

TEST(TextureStreamingSettings, MipSkipBiasPerStrategy) {
    const uint32_t expected[] = {0, 1, 2, 2, 0, 0};
    for (uint32_t strategy = 0; strategy < std::size(expected); ++strategy)
        EXPECT_EQ(TextureStreamingSettings::getMipSkipBias(strategy), expected[strategy]) << strategy;
    EXPECT_EQ(TextureStreamingSettings::getMipSkipBias(0xFFFFFFFFu), 0u);
}

TEST(TextureStreamingSettings, WatchersReadAndWriteTheSettings) {
    {
        int calls = 0;
        TextureStreamingSettings settings([&calls] { ++calls; });
        settings.init(2);
        EXPECT_EQ(settings.streamingMode, 2u);
        EXPECT_EQ(read("TextureStreaming/Config_StreamingMode"), "2");
        // Any value is accepted through the watcher.
        EXPECT_TRUE(write("TextureStreaming/Config_StreamingMode", "7"));
        EXPECT_EQ(settings.streamingMode, 7u);

        EXPECT_TRUE(write("TextureStreaming/Config_DebugMode", "8"));
        EXPECT_EQ(settings.debugMode, 8u);
        EXPECT_EQ(calls, 1);

        EXPECT_TRUE(write("TextureStreaming/Config_Data_FX_Budget Bytes", "8589934592"));
        EXPECT_EQ(settings.fxBudgetBytes, 8589934592ull);
        EXPECT_TRUE(write("TextureStreaming/Config_Data_Geometry_Budget Bytes", "12345"));
        EXPECT_EQ(read("TextureStreaming/Config_Data_Geometry_Budget Bytes"), "12345");

        EXPECT_EQ(read("TextureStreaming/Config_EvaluationPeriod Ms"), "300");
        EXPECT_FALSE(write("TextureStreaming/Config_EvaluationPeriod Ms", "100"));
        EXPECT_EQ(settings.evaluationPeriodMs, 300u);

        Watchers::WatcherPtr mode = Watchers::rootWatcher()->getChild("TextureStreaming/Config_StreamingMode");
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->comment(), "The streaming mode currently employed");
        const auto* names = std::get_if<Watchers::LabelList>(&mode->displayHint());
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(*names, (Watchers::LabelList{{"no budget", "0"}, {"on demand", "1"}, {"delay loading", "2"}}));
        Watchers::WatcherPtr debug = Watchers::rootWatcher()->getChild("TextureStreaming/Config_DebugMode");
        const auto* debugNames = std::get_if<Watchers::LabelList>(&debug->displayHint());
        ASSERT_NE(debugNames, nullptr);
        ASSERT_EQ(debugNames->size(), 9u);
        EXPECT_EQ(debugNames->back(), (std::pair<std::string, std::string>{"texture popularity", "8"}));

        // A second init publishes again without complaint.
        settings.init(0);
        EXPECT_EQ(read("TextureStreaming/Config_StreamingMode"), "0");
    }
    // The watchers leave with the settings.
    EXPECT_EQ(read("TextureStreaming/Config_StreamingMode"), "<none>");
    EXPECT_EQ(read("TextureStreaming/Config_EvaluationPeriod Ms"), "<none>");
    TextureStreamingSettings next;
    next.init(1);
    EXPECT_EQ(read("TextureStreaming/Config_StreamingMode"), "1");
}

TEST(TextureStreamingSettingsDeathTest, AModeOfThreeOrMoreIsRefused) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureStreamingSettings settings;
            settings.init(3);
        },
        meshfold::testing::literalPattern(
            "streamingMode >= 0 && streamingMode < static_cast<uint32_t>( StreamingMode::COUNT )"));
}

} // namespace

namespace {
// A watcher write on an inspecting thread while the owner reads the same settings, as the
// streaming manager's snapshot does: every field a watcher writes is read and written whole.
TEST(TextureStreamingSettingsThreads, AWatcherWriteBesideTheOwnersReadIsOrdered) {
    TextureStreamingSettings settings;
    settings.init(1);
    std::atomic<bool> stop{false};
    std::thread inspector([&stop] {
        for (unsigned n = 0; !stop.load() && n < 2000; ++n) {
            write("TextureStreaming/Config_Data_FX_Budget Bytes", std::to_string(n).c_str());
            write("TextureStreaming/Config_Data_Geometry_Budget Bytes", std::to_string(n).c_str());
            write("TextureStreaming/Config_StreamingMode", std::to_string(n % 3).c_str());
            write("TextureStreaming/Config_DebugMode", std::to_string(n % 9).c_str());
        }
    });
    uint64_t seen = 0;
    for (int i = 0; i < 2000; ++i)
        seen += settings.fxBudgetBytes + settings.geometryBudgetBytes + settings.streamingMode + settings.debugMode;
    stop = true;
    inspector.join();
    const volatile uint64_t kept = seen; // the reads stay in the loop
    (void)kept;
}

// The manager's settings publish their watchers once the manager is whole, and the debug-mode
// callback they call is the one fixed when they were made: an inspecting thread that writes the
// debug mode while managers are made and ended meets no callback being assigned.
TEST(TextureStreamingSettingsThreads, ADebugModeWriteWhileAManagerIsMadeMeetsAWholeCallback) {
    std::atomic<bool> stop{false};
    std::thread inspector([&stop] {
        for (unsigned n = 0; !stop.load(); ++n)
            write("TextureStreaming/Config_DebugMode", std::to_string(n % 9).c_str());
    });
    for (int round = 0; round < 50; ++round) {
        Tavi::TextureStreamingManager manager(1, [] { return uint64_t{0}; });
        EXPECT_EQ(manager.settings().streamingMode, 1u);
    }
    stop = true;
    inspector.join();
}
} // namespace
