#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "preferences/graphics/factory_graphics.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "tavi/settings/graphics_settings.hpp"
#include "testing/log_capture.hpp"
#include "testing/exit_beside_a_reader.hpp"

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
    // Items are made only by a scheme's walk.
    const auto items = preferences::storage::tinyxml2::loadSchemeFromText({}, "<s><low/></s>");
    ASSERT_TRUE(items.has_value());
    const preferences::SchemeItemPtr item = preferences::findItemByPath(*items, "low");
    ASSERT_NE(item, nullptr);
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

// A choice made now and applied later, while the options may change in between (as each device
// creation changes them): a choice by name on a background thread, queued and answered true at once
// before the name is looked at, and a pending choice of a delayed setting. The main thread applies
// each to the options of that moment: the option of the chosen name becomes active wherever it
// went, and a name the options no longer hold, or no longer support, is an ERROR and the choice is
// dropped. A deferred run off the main thread does nothing.
TEST(GraphicsSettingTest, ChoicesAppliedLaterFollowTheOptionNameOnTheMainThread) {
    using Options = GraphicsSetting::OptionList;
    struct Case {
        const char* what;
        std::vector<bool> supported; // of the options "o0", "o1" ...
        const char* chosen;
        // What the main thread does to the options before the run.
        Options (*change)(const Options&);
        int32_t active;
        std::vector<std::string> log;
    };
    const auto same = [](const Options& options) { return options; };
    // A device that drops the option before the chosen one (the chosen one moves down).
    const auto dropFirst = [](const Options& options) { return Options(options.begin() + 1, options.end()); };
    const auto dropChosen = [](const Options& options) { return Options{options[0], options[1], options[3]}; };
    const auto unsupportChosen = [](const Options& options) {
        Options changed = options;
        changed[2].m_supported = false;
        return changed;
    };
    const Case cases[] = {
        {"unchanged", {true, true, true, true}, "o2", same, 2, {}},
        {"moved down", {true, true, true, true}, "o2", dropFirst, 1, {}},
        {"dropped",
         {true, true, true, true},
         "o2",
         dropChosen,
         0,
         {"ERROR: [Tavi] o2 is unknown option name for deferred dropped; must be one of [o0, o1, o3]\n"}},
        {"no longer supported",
         {true, true, true, true},
         "o2",
         unsupportChosen,
         0,
         {"ERROR: [Tavi] The 'o2' option of the 'deferred no longer supported' setting is not supported; the "
          "choice is dropped\n"}},
        {"never supported",
         {true, false},
         "o1",
         same,
         0,
         {"ERROR: [Tavi] The 'o1' option of the 'deferred never supported' setting is not supported; the choice "
          "is dropped\n"}},
        {"unknown",
         {true, true},
         "o7",
         same,
         0,
         {"ERROR: [Tavi] o7 is unknown option name for deferred unknown; must be one of [o0, o1]\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedSetting recorded(std::string("deferred ") + c.what, c.supported, 0, false, false, false);
        bool queued = false;
        std::thread worker([&] {
            queued = recorded.setting->selectOption(c.chosen, false);
            GraphicsSetting::runDeferredOptions();
        });
        worker.join();
        EXPECT_TRUE(queued);
        EXPECT_TRUE(recorded.calls().empty());

        recorded.setting->replaceOptions(c.change(recorded.setting->options()), 0);
        LogCapture log;
        GraphicsSetting::runDeferredOptions();
        EXPECT_EQ(recorded.setting->activeOption(), c.active);
        EXPECT_EQ(recorded.calls(), c.active != 0 ? std::vector<int>{c.active} : std::vector<int>{});
        EXPECT_EQ(log.lines(), c.log);
        GraphicsSetting::runDeferredOptions();
        EXPECT_EQ(recorded.calls().size(), c.active != 0 ? 1u : 0u);
    }
    // The same changes between a delayed setting's pending choice and its commit. (A choice of an
    // option that was never supported is not recorded as pending, so those cases do not apply.)
    for (const Case& c : cases) {
        const std::string label = std::string("deferred ") + c.what;
        RecordedSetting recorded(label, c.supported, 0, true, false, false);
        const int32_t chosen = recorded.setting->findOption(c.chosen);
        if (chosen < 0 || !recorded.setting->options()[static_cast<size_t>(chosen)].m_supported)
            continue;
        SCOPED_TRACE(std::string("pending, ") + c.what);
        recorded.setting->selectOption(chosen, false);
        recorded.setting->replaceOptions(c.change(recorded.setting->options()), 0);
        // Pending is the option of the chosen name, where the options hold it now.
        const int32_t held = recorded.setting->findOption(c.chosen);
        uint32_t pendingIndex = 0;
        EXPECT_EQ(GraphicsSetting::isPending(recorded.setting.get(), pendingIndex), held >= 0);
        if (held >= 0) {
            EXPECT_EQ(pendingIndex, static_cast<uint32_t>(held));
        }
        LogCapture log;
        GraphicsSetting::commitPending();
        EXPECT_FALSE(GraphicsSetting::hasPendingSettings());
        EXPECT_EQ(recorded.setting->activeOption(), c.active);
        EXPECT_EQ(recorded.calls(), c.active != 0 ? std::vector<int>{c.active} : std::vector<int>{});
        EXPECT_EQ(log.lines(), c.log);
    }
    // The same changes between a save for revert and the revert: the saved option comes back by its
    // name. The registry keeps every setting, so each case registers a label of its own.
    for (const Case& c : cases) {
        RecordedSetting probe("probe", c.supported, 0, false, false, false);
        const int32_t chosen = probe.setting->findOption(c.chosen);
        if (chosen < 0 || !probe.setting->options()[static_cast<size_t>(chosen)].m_supported)
            continue;
        SCOPED_TRACE(std::string("revert, ") + c.what);
        RecordedSetting recorded(uniqueLabel(std::string("revert ") + c.what), c.supported,
                                 static_cast<uint32_t>(chosen));
        ASSERT_TRUE(GraphicsSetting::saveSettingsForRevert());
        recorded.setting->replaceOptions(c.change(recorded.setting->options()), 0);
        LogCapture log;
        GraphicsSetting::revertSettings();
        EXPECT_EQ(recorded.setting->activeOption(), c.active);
        EXPECT_EQ(recorded.calls(), c.active != 0 ? std::vector<int>{c.active} : std::vector<int>{});
        const std::vector<std::string> lines = log.lines();
        const std::string& label = recorded.setting->label();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(label) != std::string::npos; }),
                  static_cast<std::ptrdiff_t>(c.log.size()));
    }
}

// Every background entry point of a choice, against a main thread that keeps replacing the options
// (as each device creation does), registering settings and applying the queue: the background side
// reads neither the options nor the registry, and whatever becomes active is the option chosen by
// name, wherever the options moved it.
TEST(GraphicsSettingTest, BackgroundChoicesRaceReplacedOptionsThreadSafely) {
    using Choose = void (*)(const GraphicsSettingPtr&, const std::string& label);
    struct EntryPoint {
        const char* what;
        Choose choose;
    };
    const EntryPoint entryPoints[] = {
        {"selectOption by name",
         [](const GraphicsSettingPtr& setting, const std::string&) { setting->selectOption("o2", false); }},
        {"selectOptionByLabel",
         [](const GraphicsSettingPtr&, const std::string& label) {
             GraphicsSetting::selectOptionByLabel(label, "o2", false);
         }},
        {"addDeferredOption", [](const GraphicsSettingPtr& setting,
                                 const std::string&) { GraphicsSetting::addDeferredOption(setting, "o2"); }},
    };
    constexpr int ROUNDS = 100;
    for (const EntryPoint& entry : entryPoints) {
        SCOPED_TRACE(entry.what);
        const std::string label = uniqueLabel("racing samples");
        RecordedSetting recorded(label, {true, true, true, true}, 0);
        GraphicsSetting& setting = *recorded.setting;
        // The registry keeps the setting, and with it this callback, for good.
        const auto activated = std::make_shared<std::vector<std::string>>();
        setting.addCallback([&setting, activated](int index) {
            activated->push_back(setting.options()[static_cast<size_t>(index)].m_label);
        });
        const GraphicsSetting::OptionList full = setting.options();
        const GraphicsSetting::OptionList layouts[] = {full, {full[0], full[1], full[3]}, {full[2], full[0]}};

        LogCapture log; // choices that meet a layout without "o2" are dropped with an ERROR
        std::thread chooser([&] {
            for (int i = 0; i < ROUNDS; ++i)
                entry.choose(recorded.setting, label);
        });
        for (int i = 0; i < ROUNDS; ++i) {
            setting.replaceOptions(layouts[i % 3], 0);
            GraphicsSetting::add(GraphicsSettingPtr(
                new GraphicsSetting(nullptr, uniqueLabel("racing filler"), "", "", 0, false, false)));
            GraphicsSetting::runDeferredOptions();
        }
        chooser.join();
        setting.replaceOptions(layouts[2], 1);
        GraphicsSetting::runDeferredOptions();
        for (const std::string& name : *activated)
            EXPECT_EQ(name, "o2");
    }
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

// Callbacks that change the list their own walk goes over: each walk runs over a list taken out of
// the shared state first, so the change reaches the shared list (and a later walk), never this one.
TEST(GraphicsSettingTest, CallbacksThatChangeTheWalkedListLeaveTheWalkWhole) {
    struct Case {
        const char* what;
        // Sets the walk up on `recorded` (active option 0, options o0..o2) and runs it.
        void (*run)(RecordedSetting& recorded);
        std::vector<int> calls;
        int32_t active;
    };
    const Case cases[] = {
        {"revert, saving again from a callback",
         [](RecordedSetting& recorded) {
             GraphicsSetting::saveSettingsForRevert();
             recorded.setting->selectOption(2, false);
             recorded.setting->addCallback([](int index) {
                 if (index == 0)
                     GraphicsSetting::saveSettingsForRevert();
             });
             GraphicsSetting::revertSettings();
             // The save made during the revert is kept: it brings back option 0 once more.
             recorded.setting->selectOption(1, false);
             GraphicsSetting::revertSettings();
         },
         {2, 0, 1, 0},
         0},
        {"commit of a list a callback replaces",
         [](RecordedSetting& recorded) {
             GraphicsSetting::LabelledIndices list = {
                 {recorded.setting->label(), 1}, {"walk unregistered a", 0}, {"walk unregistered b", 0}};
             recorded.setting->addCallback([&list](int) { list = {{"walk unregistered c", 0}}; });
             GraphicsSetting::commitSettings(list);
         },
         {1},
         1},
        {"callbacks that add callbacks",
         [](RecordedSetting& recorded) {
             GraphicsSetting& setting = *recorded.setting;
             setting.addCallback([&setting, record = recorded.record](int) {
                 for (int i = 0; i < 4; ++i)
                     setting.addCallback([record](int index) { record->push_back(100 + index); });
             });
             setting.selectOption(1, false);
         },
         {1},
         1},
        {"deferred run whose callback queues another choice",
         [](RecordedSetting& recorded) {
             recorded.setting->addCallback([setting = recorded.setting.get()](int index) {
                 if (index == 1)
                     GraphicsSetting::addDeferredOption(GraphicsSettingPtr(setting), "o2");
             });
             GraphicsSetting::addDeferredOption(recorded.setting, "o1");
             GraphicsSetting::runDeferredOptions();
         },
         {1},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedSetting recorded(uniqueLabel(std::string("walk ") + c.what), {true, true, true}, 0);
        c.run(recorded);
        EXPECT_EQ(recorded.calls(), c.calls);
        EXPECT_EQ(recorded.setting->activeOption(), c.active);
        GraphicsSetting::runDeferredOptions();
    }
}

// A tool thread the exit does not join keeps choosing options while the process exits: the queue of
// choices for the main thread outlives the exit (once full it refuses them), and the process ends with
// its own code.
TEST(GraphicsSettingExitDeathTest, ChoicesOnAThreadTheExitDoesNotJoinLetTheProcessEnd) {
    meshfold::testing::expectExitBesideAReader(
        {"choices of a tool thread", meshfold::testing::TheExitRunsOn::THE_MAIN_THREAD, nullptr, [] {
             GraphicsSetting::selectOptionByLabel("EXIT_CHOICE", "o1", false);
             return true;
         }});
}

} // namespace
