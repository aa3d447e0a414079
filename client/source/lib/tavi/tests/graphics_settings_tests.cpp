#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "preferences/graphics/factory_graphics.hpp"
#include "tavi/settings/graphics_settings.hpp"
#include "testing/log_capture.hpp"

namespace {

using meshfold::testing::LogCapture;
using Tavi::GraphicsSetting;
using Tavi::GraphicsSettingPtr;

// A setting with options "o0", "o1" ... whose supported flags are given, recording every index its
// callback is told. The registry cannot forget a setting, so each test registers its own labels, and
// the record lives as long as the callback (a later test's revert may still activate the setting).
struct RecordedSetting {
    GraphicsSettingPtr setting;
    std::shared_ptr<std::vector<int>> record = std::make_shared<std::vector<int>>();

    RecordedSetting(const std::string& label, const std::vector<bool>& supported, uint32_t active, bool delayed = false,
                    bool raisesChangeFlag = false, bool registered = true)
        : setting(new GraphicsSetting(nullptr, label, "second", "third", active, delayed, raisesChangeFlag)) {
        for (size_t i = 0; i < supported.size(); ++i)
            setting->addOption("o" + std::to_string(i), "", "", supported[i]);
        setting->addCallback([record = record](int index) { record->push_back(index); });
        if (registered)
            GraphicsSetting::add(setting);
    }

    const std::vector<int>& calls() const { return *record; }
};

// A label no earlier run in this process registered (tests may repeat in one process).
std::string uniqueLabel(const std::string& base) {
    static int runs = 0;
    return base + " #" + std::to_string(runs++);
}

// Unforced selection clamps the index into the options and moves on to the first supported option
// from there; when none is left the selection fails with the message. Forced selection takes the
// clamped index whatever its supported flag.
TEST(GraphicsSettingTest, SelectionClampsAndSkipsUnsupportedOptions) {
    struct Case {
        const char* name;
        std::vector<bool> supported;
        int32_t index;
        bool force;
        bool selected;
        int32_t active;
    };
    const Case cases[] = {
        {"past the end", {true, true, true}, 7, false, true, 2},
        {"below zero", {true, true, true}, -5, false, true, 0},
        {"below zero, first unsupported", {false, false, true}, -5, false, true, 2},
        {"skips to the next supported", {true, false, true}, 1, false, true, 2},
        {"nothing supported from the clamped index", {true, true, false}, 7, false, false, 1},
        {"nothing supported at all", {false, false, false}, 0, false, false, 1},
        {"forced onto an unsupported option", {false, false, false}, 9, true, true, 2},
        {"no options", {}, 0, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RecordedSetting recorded(std::string("clamp ") + c.name, c.supported, 1, false, false, false);
        EXPECT_EQ(recorded.setting->selectOption(c.index, c.force), c.selected);
        EXPECT_EQ(recorded.setting->activeOption(), c.active);
        if (c.selected) {
            EXPECT_EQ(recorded.calls(), std::vector<int>{c.active});
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_TRUE(recorded.calls().empty());
            EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Tavi] GraphicsSetting::selectOptionPriv - no "
                                                            "supported option found for clamp " +
                                                            std::string(c.name) + " graphic setting\n"});
        }
    }
}

// Selecting the active option again does nothing unless forced; forced, the callbacks run again.
// A failed index check is logged but kept.
TEST(GraphicsSettingTest, ReselectingNeedsForce) {
    RecordedSetting recorded("reselect", {true, true, true}, 0);
    EXPECT_TRUE(recorded.setting->selectOption(1, false));
    EXPECT_FALSE(recorded.setting->selectOption(1, false));
    EXPECT_EQ(recorded.calls(), std::vector<int>{1});
    EXPECT_TRUE(recorded.setting->selectOption(1, true));
    EXPECT_EQ(recorded.calls(), (std::vector<int>{1, 1}));

    LogCapture log;
    recorded.setting->activateOption(5);
    EXPECT_EQ(recorded.setting->activeOption(), 5);
    EXPECT_EQ(recorded.calls(), (std::vector<int>{1, 1, 5}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR: [Other] The 'reselect' setting has invalid selected index '5'\n"});
}

// A delayed setting keeps unforced selections as pending: a new entry answers false, a change of a
// pending entry true, going back to the active index drops the entry.
TEST(GraphicsSettingTest, DelayedSelectionsWaitAsPending) {
    RecordedSetting recorded("delayed", {true, true, true, true}, 1, true);
    const GraphicsSettingPtr& setting = recorded.setting;
    uint32_t pending = 0;
    struct Step {
        int32_t index;
        bool result;
        bool pending;
        uint32_t pendingIndex;
    };
    for (const Step& step : {Step{2, false, true, 2}, Step{3, true, true, 3}, Step{1, false, false, 0}}) {
        SCOPED_TRACE(step.index);
        EXPECT_EQ(setting->selectOption(step.index, false), step.result);
        EXPECT_EQ(GraphicsSetting::isPending(setting.get(), pending), step.pending);
        if (step.pending) {
            EXPECT_EQ(pending, step.pendingIndex);
        }
        EXPECT_EQ(GraphicsSetting::hasPendingSettings(), step.pending);
    }
    GraphicsSetting::commitPending();
    EXPECT_EQ(setting->activeOption(), 1);
    EXPECT_TRUE(recorded.calls().empty());

    // A forced selection does not wait; a committed entry activates; a rolled back one does not.
    EXPECT_TRUE(setting->selectOption(0, true));
    EXPECT_FALSE(setting->selectOption(2, false));
    GraphicsSetting::commitPending();
    EXPECT_EQ(setting->activeOption(), 2);
    EXPECT_FALSE(setting->selectOption(3, false));
    GraphicsSetting::rollbackPending();
    EXPECT_FALSE(GraphicsSetting::hasPendingSettings());
    GraphicsSetting::commitPending();
    EXPECT_EQ(recorded.calls(), (std::vector<int>{0, 2}));
}

// Callbacks of a committed entry may record further pending entries (growing the list under the
// entry being processed): they are committed in the same run, after the entries recorded before.
TEST(GraphicsSettingTest, EntriesRecordedWhileCommittingAreCommittedInOrder) {
    // Unregistered: their callbacks refer to this test's locals.
    RecordedSetting first("commit first", {true, true, true}, 0, true, false, false);
    RecordedSetting second("commit second", {true, true, true}, 0, true, false, false);
    std::vector<RecordedSetting*> chained;
    for (int i = 0; i < 8; ++i)
        chained.push_back(
            new RecordedSetting("commit chained " + std::to_string(i), {true, true}, 0, true, false, false));
    first.setting->addCallback([&](int) {
        for (RecordedSetting* setting : chained)
            setting->setting->selectOption(1, false);
    });
    std::vector<std::string> order;
    for (RecordedSetting* setting : chained)
        setting->setting->addCallback([&order, setting](int) { order.push_back(setting->setting->label()); });
    second.setting->addCallback([&](int) { order.push_back("commit second"); });

    first.setting->selectOption(2, false);
    second.setting->selectOption(1, false);
    GraphicsSetting::commitPending();
    EXPECT_FALSE(GraphicsSetting::hasPendingSettings());
    EXPECT_EQ(first.calls(), std::vector<int>{2});
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order.front(), "commit second");
    EXPECT_EQ(order.back(), "commit chained 7");
    for (RecordedSetting* setting : chained) {
        EXPECT_EQ(setting->calls(), std::vector<int>{1});
        delete setting;
    }
}

// The registry keeps the first setting of a label, lists labels sorted and serves the by-label
// operations; unknown labels are silent. The preference factories find settings in it.
TEST(GraphicsSettingTest, RegistryByLabel) {
    const std::string a = uniqueLabel("registry a");
    const std::string b = uniqueLabel("registry b");
    const std::string c = uniqueLabel("registry c");
    RecordedSetting first(b, {true, true, true}, 0);
    RecordedSetting duplicate(b, {true}, 0);
    RecordedSetting other(a, {true, true}, 0);
    EXPECT_EQ(GraphicsSetting::getFromLabel(b).get(), first.setting.get());
    EXPECT_EQ(GraphicsSetting::getFromLabel(c).get(), nullptr);
    EXPECT_EQ(duplicate.setting->refCount(), 1);

    const std::vector<std::string> labels = GraphicsSetting::getLabels();
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
    EXPECT_NE(std::find(labels.begin(), labels.end(), a), labels.end());

    GraphicsSetting::setByLabel(b, 2);
    GraphicsSetting::selectOptionByLabel(a, "o1", false);
    GraphicsSetting::setByLabel(c, 2);
    GraphicsSetting::selectOptionByLabel(c, "o1", false);
    EXPECT_EQ(GraphicsSetting::activeOptionByLabel(b), 2);
    EXPECT_EQ(GraphicsSetting::activeOptionByLabel(a), 1);
    EXPECT_EQ(GraphicsSetting::activeOptionByLabel(c), -1);

    EXPECT_EQ(preferences::factory::graphics::setting::get(b).get(), first.setting.get());
    preferences::factory::graphics::setting::get(b)->replaceOptions({first.setting->options()[2]}, 0);
    EXPECT_EQ(first.setting->optionNames(), "o2");

    GraphicsSetting::setRegistryFlag(true);
    EXPECT_TRUE(GraphicsSetting::getRegistryFlag());
    GraphicsSetting::setRegistryFlag(false);
    EXPECT_FALSE(GraphicsSetting::getRegistryFlag());
}

// Options carry their texts, value and payload; names are found exactly and listed; replacing the
// options calls nothing and reports an active index that names no option.
TEST(GraphicsSettingTest, OptionsAndReplacement) {
    RecordedSetting recorded("options", {}, 0);
    GraphicsSetting& setting = *recorded.setting;
    auto item = std::make_shared<preferences::SchemeItem>("low");
    EXPECT_EQ(setting.addOption(item, "LOW", "low text", "low third", true, std::any(7)), 0);
    EXPECT_EQ(setting.addOption("HIGH", "", "", false), 1);
    EXPECT_EQ(setting.options()[0].m_item, item);
    EXPECT_EQ(std::any_cast<int>(setting.options()[0].m_payload), 7);
    EXPECT_EQ(setting.options()[1].m_value, -1);
    EXPECT_FALSE(setting.options()[1].m_payload.has_value());
    EXPECT_EQ(setting.findOption("HIGH"), 1);
    EXPECT_EQ(setting.findOption("HIG"), -1);
    EXPECT_EQ(setting.optionNames(), "LOW, HIGH");
    EXPECT_EQ(setting.secondText(), "second");
    EXPECT_EQ(setting.thirdText(), "third");

    LogCapture log;
    setting.replaceOptions(setting.options(), 1);
    EXPECT_EQ(setting.options().size(), 2u);
    setting.replaceOptions({}, 0);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR: [Other] The 'options' setting has invalid selected index '0'\n"});
    EXPECT_TRUE(recorded.calls().empty());
}

// An unknown option name (a stored preference may hold one) is an ERROR and a failed selection.
TEST(GraphicsSettingTest, UnknownOptionNameFails) {
    RecordedSetting recorded("names", {true, true}, 0);
    LogCapture log;
    EXPECT_FALSE(recorded.setting->selectOption("o7", false));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR: [Tavi] o7 is unknown option name for names; must be one of [o0, o1]\n"});
    EXPECT_TRUE(recorded.setting->selectOption("o1", false));
    EXPECT_EQ(recorded.calls(), std::vector<int>{1});
}

// A selection by name on a background thread is queued and answered true at once; the main thread
// applies it at its next run of the deferred options, without the selection's checks. An index that
// the options no longer hold by then is logged and dropped. A run off the main thread does nothing.
TEST(GraphicsSettingTest, BackgroundSelectionsAreDeferredToTheMainThread) {
    RecordedSetting recorded("deferred", {true, false, true}, 0);
    RecordedSetting shrinking("deferred shrinking", {true, true, true}, 0);
    bool queued = false;
    std::thread worker([&] {
        queued = recorded.setting->selectOption("o1", false) && shrinking.setting->selectOption("o2", false);
        GraphicsSetting::runDeferredOptions();
    });
    worker.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(recorded.setting->activeOption(), 0);
    EXPECT_TRUE(recorded.calls().empty());

    shrinking.setting->replaceOptions({shrinking.setting->options()[0]}, 0);
    LogCapture log;
    GraphicsSetting::runDeferredOptions();
    EXPECT_EQ(recorded.setting->activeOption(), 1); // not supported, but not checked either
    EXPECT_EQ(recorded.calls(), std::vector<int>{1});
    EXPECT_EQ(shrinking.setting->activeOption(), 0);
    EXPECT_TRUE(shrinking.calls().empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "ERROR: [Other] The 'deferred shrinking' setting has invalid selected index '2'\n"});
    GraphicsSetting::runDeferredOptions();
    EXPECT_EQ(recorded.calls(), std::vector<int>{1});
}

// Saved indices come back on revert (their callbacks run for the settings that change back); the
// change flag rises with selections of settings that raise it and falls on commit and revert.
TEST(GraphicsSettingTest, CommitAndRevert) {
    const std::string qualityLabel = uniqueLabel("revert quality");
    const std::string delayedLabel = uniqueLabel("revert delayed");
    RecordedSetting quality(qualityLabel, {true, true, true}, 0, false, true);
    RecordedSetting delayed(delayedLabel, {true, true, true}, 1, true, true);
    EXPECT_TRUE(GraphicsSetting::saveSettingsForRevert());

    GraphicsSetting::commitSettings({{qualityLabel, 2}, {uniqueLabel("revert missing"), 1}, {delayedLabel, 0}});
    EXPECT_FALSE(GraphicsSetting::getChangeFlag());
    EXPECT_EQ(quality.setting->activeOption(), 2);
    EXPECT_EQ(delayed.setting->activeOption(), 0);
    EXPECT_FALSE(GraphicsSetting::hasPendingSettings());

    EXPECT_TRUE(quality.setting->selectOption(1, false));
    EXPECT_TRUE(GraphicsSetting::getChangeFlag());
    EXPECT_EQ(quality.calls(), (std::vector<int>{2, 1}));

    GraphicsSetting::revertSettings();
    EXPECT_FALSE(GraphicsSetting::getChangeFlag());
    EXPECT_EQ(quality.setting->activeOption(), 0);
    EXPECT_EQ(delayed.setting->activeOption(), 1);
    EXPECT_EQ(quality.calls(), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(delayed.calls(), (std::vector<int>{0, 1}));

    // The list is used once: a second revert changes nothing.
    quality.setting->selectOption(2, false);
    GraphicsSetting::revertSettings();
    EXPECT_EQ(quality.setting->activeOption(), 2);
    EXPECT_TRUE(GraphicsSetting::getChangeFlag());
    GraphicsSetting::commitSettings({});
    EXPECT_FALSE(GraphicsSetting::getChangeFlag());
}

} // namespace
