// Graphics settings: option selection with clamping, supported skipping, pending and deferred
// choices, and the process-wide registry by label with its pending, revert and deferred lists.
#include "tavi/settings/graphics_settings.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "cstdrq/concurrency/handoff_queue.hpp"
#include "cstdrq/guard.hpp"
#include "platform/ends_at_exit.hpp"
#include "cstdrq/concurrency/ends_on_main_thread.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"
#include "windowing/swapchain_interface.hpp"

namespace Tavi {

namespace {

// A choice that waits for `commitPending`: the option's index when it was chosen and its name, by
// which it is found again should the options change before the commit (a device creation replaces
// the multisample options, and the filtering options' supported flags).
struct PendingEntry {
    GraphicsSettingPtr setting;
    uint32_t index = 0;
    std::string name;
};

// A setting's active option as saved for a revert: its label, and the option by name (with the
// index it had as a hint), since a device creation may replace the options before the revert.
struct SavedChoice {
    std::string label;
    std::string name;
    uint32_t index = 0;
};

// The registry of settings by label. Made on first use, when it also becomes the registry the
// graphics preference factories look settings up in; gone at an exit on the main thread.
class SettingRegistry final : public preferences::graphics::GraphicsSettingRegistry {
public:
    // Installed once whole; its end takes it out, waiting for the readers that hold it, before
    // its members go.
    SettingRegistry() { (void)preferences::graphics::setGraphicsSettingRegistry(this); }
    ~SettingRegistry() override { preferences::graphics::withdrawGraphicsSettingRegistry(this); }
    SettingRegistry(const SettingRegistry&) = delete;
    SettingRegistry& operator=(const SettingRegistry&) = delete;

    preferences::graphics::GraphicsSettingPtr getFromLabel(std::string_view label) const override {
        return find(label);
    }

    GraphicsSettingPtr find(std::string_view label) const {
        const auto found = settings.find(label);
        return found != settings.end() ? found->second : GraphicsSettingPtr();
    }

    std::map<std::string, GraphicsSettingPtr, std::less<>> settings;
    std::vector<PendingEntry> pending;
    bool changeFlag = false;
    bool registryFlag = false;
    std::vector<SavedChoice> revertList;
};

SettingRegistry& registry() {
    // Its end is the registry's own road, run when the exit is on the main thread: the destructor
    // withdraws it from the preferences registry, waiting for its readers, before anything of it
    // goes. An exit on another thread leaves it to the main thread, which looks settings up in it.
    RQ_ENDS_AT_EXIT(static core::threading::EndsOnTheMainThread<SettingRegistry> instance);
    return instance.get();
}

// The registry is made at start-up, so that the factories find it from the first lookup on (and a
// caller that swaps the factories' registry for a while gives back this one).
[[maybe_unused]] const bool s_registryMade = (registry(), true);

// Runs `run` on every entry of a list that the callbacks reached through `run` may change. The list
// comes in by value: the caller moves it out of the shared state it lives in (or copies it), so a
// callback that adds to, drops from or replaces the shared list never moves what is walked here.
template <typename List, typename Run>
void runOverTakenList(List taken, Run run) {
    for (auto& entry : taken)
        run(entry);
}

// A choice made on a background thread. It holds the option's name, never its index: the options
// are the main thread's and are looked at only when the choice is applied. A choice made by label
// holds no setting, and the label is looked up then too.
struct DeferredChoice {
    GraphicsSettingPtr setting;
    std::string label;
    std::string name;
};

// Selections made on background threads, applied on the main thread. At most this many wait; one
// more is refused.
constexpr size_t DEFERRED_CHOICES_BOUND = 256;

// Never destroyed (the queue cannot be): a thread the exit does not join may still choose while the
// static destructors run.
HandoffQueue<DeferredChoice>& deferredOptions() {
    static HandoffQueue<DeferredChoice>& instance = HandoffQueue<DeferredChoice>::make(DEFERRED_CHOICES_BOUND);
    return instance;
}

std::vector<PendingEntry>::iterator findPending(const GraphicsSetting* setting) {
    std::vector<PendingEntry>& pending = registry().pending;
    return std::find_if(pending.begin(), pending.end(),
                        [setting](const PendingEntry& entry) { return entry.setting.get() == setting; });
}

// The name of the option at the index, or the empty text when the index names none.
std::string optionName(const GraphicsSetting& setting, uint32_t index) {
    const GraphicsSetting::OptionList& options = setting.options();
    return index < options.size() ? options[index].m_label : std::string();
}

// Where the option a choice names is in the options of now: at `hint` when that option still has
// the name, else the first option of that name; -1 when there is none.
int32_t findChosenOption(const GraphicsSetting& setting, const std::string& name, int64_t hint) {
    if (!name.empty() && hint >= 0 && optionName(setting, static_cast<uint32_t>(hint)) == name)
        return static_cast<int32_t>(hint);
    return setting.findOption(name);
}

void logInvalidIndex(const std::string& label, uint32_t index) {
    TAVI_LOG_IN("Other", ERROR, "The '%s' setting has invalid selected index '%i'\n", label,
                static_cast<int32_t>(index));
}

// Queues the choice for the main thread; false when it is refused (the queue is full), with an ERROR
// at the first refusal since the main thread's last run.
[[nodiscard]] bool queueDeferred(DeferredChoice choice) {
    switch (deferredOptions().push(std::move(choice))) {
    case HandoffPush::QUEUED:
        return true;
    case HandoffPush::FULL_FIRST:
        TAVI_LOG(ERROR,
                 "%zu graphics-option choices already wait for the main thread; this and later ones are refused "
                 "until it runs them\n",
                 DEFERRED_CHOICES_BOUND);
        return false;
    case HandoffPush::CLOSED: // never closed
    case HandoffPush::FULL:
        return false;
    }
    return false;
}

// The name may come from data (a stored preference) as well as from code, so an unknown one is an
// ERROR and a failed selection rather than the end of the process.
void logUnknownName(std::string_view name, const std::string& label, const std::string& optionNames) {
    TAVI_LOG(ERROR, "%s is unknown option name for %s; must be one of [%s]\n", std::string(name), label, optionNames);
}

// Where the chosen option is now when it is still there and supported; otherwise -1, after the
// ERROR that drops the choice.
int32_t chosenOptionNow(const GraphicsSetting& setting, const std::string& name, int64_t hint) {
    const int32_t index = findChosenOption(setting, name, hint);
    if (index < 0) {
        logUnknownName(name, setting.label(), setting.optionNames());
        return -1;
    }
    if (!setting.options()[static_cast<size_t>(index)].m_supported) {
        TAVI_LOG(ERROR, "The '%s' option of the '%s' setting is not supported; the choice is dropped\n", name,
                 setting.label());
        return -1;
    }
    return index;
}

// Applies a choice made earlier (pending or deferred) to the options of now: the option of the
// chosen name becomes active if it is still there and supported. Otherwise another option would be
// activated without the supported check, so the choice is an ERROR and dropped.
void activateChosenOption(GraphicsSetting& setting, const std::string& name, int64_t hint) {
    const int32_t index = chosenOptionNow(setting, name, hint);
    if (index >= 0)
        setting.activateOption(static_cast<uint32_t>(index));
}

} // namespace

GraphicsSetting::GraphicsSetting(preferences::SchemeItemPtr config, std::string label, std::string secondText,
                                 std::string thirdText, uint32_t activeOption, bool delayed, bool raisesChangeFlag)
    : config_(std::move(config)), label_(std::move(label)), secondText_(std::move(secondText)),
      thirdText_(std::move(thirdText)), activeOption_(activeOption), delayed_(delayed),
      raisesChangeFlag_(raisesChangeFlag) {}

GraphicsSetting::~GraphicsSetting() = default;

int32_t GraphicsSetting::addOption(preferences::SchemeItemPtr config, std::string name, std::string secondText,
                                   std::string thirdText, bool supported, std::any payload) {
    ZQ_GUARD;
    Option& option = options_.emplace_back();
    option.m_item = std::move(config);
    option.m_label = std::move(name);
    option.m_secondText = std::move(secondText);
    option.m_thirdText = std::move(thirdText);
    option.m_supported = supported;
    option.m_payload = std::move(payload);
    return static_cast<int32_t>(options_.size() - 1);
}

int32_t GraphicsSetting::addOption(std::string name, std::string secondText, std::string thirdText, bool supported) {
    return addOption(nullptr, std::move(name), std::move(secondText), std::move(thirdText), supported, std::any());
}

void GraphicsSetting::replaceOptions(const OptionList& options, int32_t activeOption) {
    ZQ_GUARD;
    if (&options != &options_)
        options_ = options;
    activeOption_ = static_cast<uint32_t>(activeOption);
    checkActiveOption();
}

int32_t GraphicsSetting::findOption(std::string_view name) const {
    ZQ_GUARD;
    for (size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].m_label == name)
            return static_cast<int32_t>(i);
    }
    return -1;
}

std::string GraphicsSetting::optionNames() const {
    ZQ_GUARD;
    std::string names;
    for (const Option& option : options_) {
        if (!names.empty())
            names += ", ";
        names += option.m_label;
    }
    return names;
}

void GraphicsSetting::addCallback(Callback callback) {
    ZQ_GUARD;
    callbacks_.push_back(std::move(callback));
}

void GraphicsSetting::activateOption(uint32_t index) {
    ZQ_GUARD;
    activeOption_ = index;
    checkActiveOption();
    onOptionSelected(static_cast<int>(index));
}

void GraphicsSetting::checkActiveOption() const {
    ZQ_GUARD;
    if (static_cast<int32_t>(activeOption_) < 0 || activeOption_ >= options_.size())
        logInvalidIndex(label_, activeOption_);
}

bool GraphicsSetting::selectOptionPriv(int32_t index, bool force) {
    ZQ_GUARD;
    const auto count = static_cast<int64_t>(options_.size());
    int64_t i = std::max<int64_t>(std::min<int64_t>(index, count - 1), 0);
    if (!force) {
        while (i < count && !options_[static_cast<size_t>(i)].m_supported)
            ++i;
        if (i >= count) {
            TAVI_LOG(ERROR, "GraphicsSetting::selectOptionPriv - no supported option found for %s graphic setting\n",
                     label_);
            return false;
        }
    }
    const auto selected = static_cast<uint32_t>(i);
    if (!delayed_ || force) {
        if (selected == activeOption_ && !force)
            return false;
        activateOption(selected);
        return true;
    }
    return addPending(GraphicsSettingPtr(this), selected);
}

bool GraphicsSetting::selectOption(int32_t index, bool force) {
    ZQ_GUARD;
    const bool selected = selectOptionPriv(index, force);
    if (selected && raisesChangeFlag_)
        registry().changeFlag = true;
    return selected;
}

bool GraphicsSetting::selectOption(std::string_view name, bool force) {
    ZQ_GUARD;
    // The main thread may replace the options at any time (the multisample choices at each device
    // creation), so a background thread queues the name without looking at them.
    if (!ZQ::Windowing::OnMainThread::isHere())
        return addDeferredOption(GraphicsSettingPtr(this), name);
    const int32_t index = findOption(name);
    if (index < 0) {
        logUnknownName(name, label_, optionNames());
        return false;
    }
    if (Tavi::isInitialized() && rcMainThread().isDeviceInitialized())
        rcMainThread().waitForGPUSubmissionThreadToCompleteJobs();
    selectOption(index, force);
    return true;
}

void GraphicsSetting::onOptionSelected(int index) {
    ZQ_GUARD;
    // A callback may add callbacks to this setting: the ones there when the option became active run,
    // from a copy of the list that growing the setting's own cannot move.
    runOverTakenList(callbacks_, [index](const Callback& callback) { callback(index); });
}

void GraphicsSetting::add(GraphicsSettingPtr setting) {
    ZQ_GUARD;
    if (!setting)
        return;
    const std::string& label = setting->label();
    registry().settings.try_emplace(label, std::move(setting));
}

GraphicsSettingPtr GraphicsSetting::getFromLabel(std::string_view label) {
    ZQ_GUARD;
    return registry().find(label);
}

void GraphicsSetting::setByLabel(std::string_view label, int32_t index) {
    ZQ_GUARD;
    if (const GraphicsSettingPtr setting = getFromLabel(label))
        setting->selectOption(index, false);
}

void GraphicsSetting::selectOptionByLabel(std::string_view label, std::string_view name, bool force) {
    ZQ_GUARD;
    // The registry is the main thread's as much as the options are.
    if (!ZQ::Windowing::OnMainThread::isHere()) {
        // A refusal (the queue is full) has its ERROR; the caller is told nothing, as of an unknown label.
        static_cast<void>(queueDeferred({nullptr, std::string(label), std::string(name)}));
        return;
    }
    if (const GraphicsSettingPtr setting = getFromLabel(label))
        setting->selectOption(name, force);
}

int32_t GraphicsSetting::activeOptionByLabel(std::string_view label) {
    ZQ_GUARD;
    const GraphicsSettingPtr setting = getFromLabel(label);
    return setting ? setting->activeOption() : -1;
}

std::vector<std::string> GraphicsSetting::getLabels() {
    ZQ_GUARD;
    std::vector<std::string> labels;
    for (const auto& entry : registry().settings)
        labels.push_back(entry.first);
    return labels;
}

bool GraphicsSetting::addPending(const GraphicsSettingPtr& setting, uint32_t index) {
    ZQ_GUARD;
    std::vector<PendingEntry>& pending = registry().pending;
    const auto found = findPending(setting.get());
    if (found != pending.end()) {
        if (index == setting->activeOption_) {
            pending.erase(found);
            return false;
        }
        found->index = index;
        found->name = optionName(*setting, index);
        return true;
    }
    if (index != setting->activeOption_)
        pending.push_back({setting, index, optionName(*setting, index)});
    return false;
}

bool GraphicsSetting::isPending(const GraphicsSetting* setting, uint32_t& index) {
    ZQ_GUARD;
    const auto found = findPending(setting);
    if (found == registry().pending.end())
        return false;
    // Where the chosen option is now: the options may have changed since it was chosen.
    const int32_t now = findChosenOption(*setting, found->name, found->index);
    if (now < 0)
        return false;
    index = static_cast<uint32_t>(now);
    return true;
}

bool GraphicsSetting::hasPendingSettings() { return !registry().pending.empty(); }

void GraphicsSetting::commitPending() {
    ZQ_GUARD;
    const bool watched = ZQResource::watchAccessFromCallingThread();
    ZQResource::watchAccessFromCallingThread(false);
    // The first entry is taken out before it is activated: its callbacks may load resources and
    // record further pending entries (which may move or drop the entries of the list), and those
    // are committed in the same run, after the ones recorded before them.
    std::vector<PendingEntry>& pending = registry().pending;
    while (!pending.empty()) {
        const PendingEntry entry = std::move(pending.front());
        pending.erase(pending.begin());
        activateChosenOption(*entry.setting, entry.name, entry.index);
    }
    ZQResource::watchAccessFromCallingThread(watched);
}

void GraphicsSetting::rollbackPending() {
    ZQ_GUARD;
    registry().pending.clear();
}

void GraphicsSetting::commitSettings(LabelledIndices settings) {
    ZQ_GUARD;
    runOverTakenList(std::move(settings), [](const std::pair<std::string, uint32_t>& entry) {
        if (const GraphicsSettingPtr setting = getFromLabel(entry.first))
            setting->selectOption(static_cast<int32_t>(entry.second), false);
    });
    registry().changeFlag = false;
    commitPending();
}

bool GraphicsSetting::saveSettingsForRevert() {
    ZQ_GUARD;
    std::vector<SavedChoice> saved;
    for (const auto& [label, setting] : registry().settings)
        saved.push_back({label, optionName(*setting, setting->activeOption_), setting->activeOption_});
    registry().revertList = std::move(saved);
    return true;
}

void GraphicsSetting::revertSettings() {
    ZQ_GUARD;
    SettingRegistry& settings = registry();
    if (settings.revertList.empty())
        return;
    // Taken out before any callback runs: a callback that saves the settings again replaces the
    // registry's list, not the one being restored, and its save is kept for the next revert.
    // Each saved option is selected by its name where the options hold it now (a device creation
    // may have replaced them since the save), as `commitSettings` selects: unforced.
    runOverTakenList(std::exchange(settings.revertList, {}), [](const SavedChoice& choice) {
        const GraphicsSettingPtr setting = registry().find(choice.label);
        if (!setting)
            return;
        if (choice.name.empty()) {
            // Saved while its active index named no option: the index is all there is.
            setting->selectOption(static_cast<int32_t>(choice.index), false);
            return;
        }
        const int32_t index = chosenOptionNow(*setting, choice.name, choice.index);
        if (index >= 0)
            setting->selectOption(index, false);
    });
    settings.changeFlag = false;
    commitPending();
    settings.changeFlag = false;
}

bool GraphicsSetting::addDeferredOption(const GraphicsSettingPtr& setting, std::string_view name) {
    ZQ_GUARD;
    return setting && queueDeferred({setting, setting->label_, std::string(name)});
}

void GraphicsSetting::runDeferredOptions() {
    ZQ_GUARD;
    // The choices run on the main thread proper, the thread their callbacks (the render context's
    // hooks, which reset the device through the window controller) belong to. Asked on another
    // thread, the background-updater thread included, they stay queued for the main thread's next
    // run: a choice made elsewhere waits for it, as it was queued to.
    if (!ZQ::Windowing::OnMainThread::isHere())
        return;
    // The callbacks run outside the queue's lock, so that one that waits for a thread which is
    // queueing a choice cannot wait for ever. Each choice is looked up by its name in the options of
    // now: the option it names is activated if it is still there and supported, otherwise it is
    // dropped.
    deferredOptions().runTaken([](const DeferredChoice& choice) {
        if (const GraphicsSettingPtr setting = choice.setting ? choice.setting : registry().find(choice.label))
            activateChosenOption(*setting, choice.name, -1);
    });
}

bool GraphicsSetting::getChangeFlag() { return registry().changeFlag; }

bool GraphicsSetting::getRegistryFlag() { return registry().registryFlag; }

void GraphicsSetting::setRegistryFlag(bool flag) { registry().registryFlag = flag; }

} // namespace Tavi
