// Tavi::GraphicsSetting: one user-selectable renderer choice (multisampling, texture filtering,
// texture quality ...) with its options, the active one among them and the callbacks told when the
// active option changes; and, as static members, the process-wide registry of settings by label.
//
// A choice takes effect at once, or waits as pending until `commitPending` when the setting is
// delayed, or, made on a background thread, is deferred until the main thread runs
// `runDeferredOptions`. The registry can save the active options of all settings and restore them
// (`saveSettingsForRevert`, `revertSettings`).
//
// The registry is what the graphics preference factories find settings in: it installs itself as
// their registry when it is first used.
//
// Threads: the registry, the pending and revert lists and the settings take no lock and belong to
// the main thread; other threads reach a setting only through `selectOption` by name (or
// `selectOptionByLabel`), which queue the chosen name and read neither the registry nor the options.
//
// Callbacks: every list that callbacks may change while they run (a setting's callbacks, the revert
// list, a list handed to `commitSettings`, the deferred queue) is walked only once it has been taken
// out of the shared state (moved or copied), and the pending list gives up each entry before it runs.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "cstdrq/smartpointer.hpp"
#include "preferences/graphics/graphics_setting.hpp"
#include "preferences/scheme/scheme_item.hpp"

namespace Tavi {

class GraphicsSetting : public preferences::graphics::GraphicsSetting {
public:
    // Configuration item, name, two further texts, supported flag, value (-1 when made) and payload.
    using Option = preferences::graphics::GraphicsOption;
    using OptionList = preferences::graphics::GraphicsOptionList;
    // Told the newly active option index.
    using Callback = std::function<void(int)>;
    // (label, option index) pairs of `commitSettings` and the revert list.
    using LabelledIndices = std::vector<std::pair<std::string, uint32_t>>;

    GraphicsSetting(preferences::SchemeItemPtr config, std::string label, std::string secondText, std::string thirdText,
                    uint32_t activeOption, bool delayed, bool raisesChangeFlag);
    ~GraphicsSetting() override;

    GraphicsSetting(const GraphicsSetting&) = delete;
    GraphicsSetting& operator=(const GraphicsSetting&) = delete;

    // Appends an option and answers its index.
    int32_t addOption(preferences::SchemeItemPtr config, std::string name, std::string secondText,
                      std::string thirdText, bool supported, std::any payload);
    // The same without configuration item and payload.
    int32_t addOption(std::string name, std::string secondText, std::string thirdText, bool supported);

    const std::string& label() const override { return label_; }
    const std::string& secondText() const { return secondText_; }
    const std::string& thirdText() const { return thirdText_; }
    const preferences::SchemeItemPtr& config() const { return config_; }
    bool delayed() const { return delayed_; }
    bool raisesChangeFlag() const { return raisesChangeFlag_; }

    // The options, for reading and changing in place.
    OptionList& options() override { return options_; }
    const OptionList& options() const { return options_; }
    int32_t activeOption() const override { return static_cast<int32_t>(activeOption_); }
    // Copies the options in, sets the active index and checks it; calls no callback.
    void replaceOptions(const OptionList& options, int32_t activeOption) override;
    // Index of the first option with exactly that name, or -1.
    int32_t findOption(std::string_view name) const;
    // The option names joined by ", ".
    std::string optionNames() const;

    void addCallback(Callback callback);
    size_t callbackCount() const { return callbacks_.size(); }

    // Makes the index active, checks it and calls the callbacks with it.
    void activateOption(uint32_t index);
    // Logs an ERROR when the active index names no option.
    void checkActiveOption() const;

    // Selects the option (clamped, and unless forced the first supported one from there); true when
    // it became active (or, on a delayed setting, when it changed a pending entry). A successful
    // selection of a setting that raises the change flag raises the registry's flag.
    bool selectOption(int32_t index, bool force);
    // Selects the option with that name at once, after the submission thread has finished its jobs;
    // an unknown name is an ERROR and false. Off the main thread proper (the background-updater
    // thread included) the name is queued for `runDeferredOptions` without being looked at (the
    // options belong to the main thread), and the answer is whether it was queued (see
    // `addDeferredOption`).
    bool selectOption(std::string_view name, bool force);
    bool selectOptionPriv(int32_t index, bool force);

    // Calls every callback, in the order they were added, with the index.
    virtual void onOptionSelected(int index);

    // ---- the registry ----

    // Registers the setting under its label; a label registered already keeps its first setting.
    static void add(SmartPointer<GraphicsSetting> setting);
    static SmartPointer<GraphicsSetting> getFromLabel(std::string_view label);
    // `selectOption` (index, not forced) / (name, force) on the setting of the label, if any. By name
    // on a background thread, the label and the name are queued and both looked up on the main thread.
    static void setByLabel(std::string_view label, int32_t index);
    static void selectOptionByLabel(std::string_view label, std::string_view name, bool force);
    // The active index of the setting of the label, or -1.
    static int32_t activeOptionByLabel(std::string_view label);
    // All labels, sorted byte-wise.
    static std::vector<std::string> getLabels();

    // Records the option of the index as pending for the setting; true only when that changed an
    // entry already pending. An index equal to the active one drops the entry. The entry keeps the
    // option's name too, so that it follows the option should the options change before the commit.
    static bool addPending(const SmartPointer<GraphicsSetting>& setting, uint32_t index);
    // The index the pending option has now; false when there is none (or the options lost it).
    static bool isPending(const GraphicsSetting* setting, uint32_t& index);
    static bool hasPendingSettings();
    // Activates every pending entry in recording order, entries recorded meanwhile included: the
    // option of the chosen name, wherever it is now. One the options no longer hold, or no longer
    // support, is an ERROR and is dropped, as a deferred choice is.
    static void commitPending();
    // Drops the pending entries; nothing is activated.
    static void rollbackPending();
    // Selects each (label, index), unforced, clears the change flag and commits what is pending.
    static void commitSettings(LabelledIndices settings);
    // Keeps (label, active option's name and index) of every setting for `revertSettings`.
    static bool saveSettingsForRevert();
    // Selects each kept option by its name where the options hold it now, unforced (a choice whose
    // option is gone or no longer supported is an ERROR and dropped), commits what is pending and
    // forgets the kept options; a save made by a callback meanwhile is kept for the next revert.
    static void revertSettings();

    // Queues the choice of the option of that name for the main thread (waits for the deferred
    // list's lock). The name is looked up only when the choice is applied. The queue is bounded:
    // false, with nothing queued, while it is full (an ERROR at the first refusal since the main
    // thread last ran it). The queue outlives the process's exit, so a late choice is harmless.
    static bool addDeferredOption(const SmartPointer<GraphicsSetting>& setting, std::string_view name);
    // On the main thread proper (`ZQ::Windowing::OnMainThread::isHere`; elsewhere, the
    // background-updater thread included, it does nothing and the choices wait for the main
    // thread), when the deferred list's lock is free: empties the queue and then, outside the lock,
    // activates for each choice in order the option that has its name at that moment. A
    // name the options no longer hold, or an option no longer supported, is an ERROR and the choice
    // is dropped.
    static void runDeferredOptions();

    static bool getChangeFlag();
    static bool getRegistryFlag();
    static void setRegistryFlag(bool flag);

private:
    absl::InlinedVector<Callback, 2> callbacks_;
    preferences::SchemeItemPtr config_;
    std::string label_;
    std::string secondText_;
    std::string thirdText_;
    OptionList options_;
    uint32_t activeOption_ = 0;
    bool delayed_ = false;
    bool raisesChangeFlag_ = false;
};

using GraphicsSettingPtr = SmartPointer<GraphicsSetting>;

} // namespace Tavi
