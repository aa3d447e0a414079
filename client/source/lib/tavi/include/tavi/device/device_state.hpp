// Tavi::DeviceState: the one value that says what the render context's device can do, one state
// for each road that leaves the device's objects there, missing or half made. A decision reads it
// once (`RenderContext::deviceState()`) and passes that snapshot down; every reading below is a
// switch without a default, so a state added later does not build until each reading answers it.
#pragma once

#include <cstdint>

namespace Tavi {

enum class DeviceState : uint8_t {
    // The context is not started: before its start-up, after a start-up that stopped before the
    // swap chain, the effect interface, the rings and the submission's device were all made, and
    // after shut-down. There is no device and no swap chain to reach: every entry refuses.
    NOT_STARTED,
    // No device initialised on an output of a started context: before device creation (a context
    // started without it, as tools and tests run it), after a creation that failed. The device
    // makes the objects that need no output; nothing is drawn, presented or reset.
    NOT_CREATED,
    // Initialised on its output while a walk makes the device's objects (device creation, the
    // creation walk after a release) or a reset releases and makes them again: creations reach the
    // device and its own work (the internal list, the back buffer) runs, but no draw or dispatch is
    // recorded, as the objects a draw would use may be missing or half made. USABLE once the walk
    // has finished.
    CREATING,
    // Initialised on its output with its objects made.
    USABLE,
    // The device reports a loss; its objects stand (refused by the device) until the frame start's
    // reset re-creates it.
    LOST,
    // A lost device whose re-creation failed: the output stays selected but the device is not
    // initialised on it, and every object of the device is released; the next reset re-creates it.
    RECREATION_FAILED,
    // A reset whose attempts all failed without a loss: the resolution-dependent and unmanaged
    // objects, the back buffer and the rings are released, as a release leaves them, and the reset
    // stays scheduled for the next frame start.
    RESET_FAILED,
    // `releaseDevice` is releasing the objects: from its start the device takes no draw and no
    // creation and first loads join released, while the release's own work (its flushes) still
    // reaches the device on its output.
    RELEASING,
    // `releaseDevice` released the objects: nothing reaches the device until the creation walk.
    RELEASED,
};

// The device's state as a started render context reads it: every state but NOT_STARTED, each
// meaning what it means above. A started context's one decision (the render context's refusal of
// a context not started) is the only place that makes it, so a switch on it answers exactly the
// states an entry of a started context meets, and a state added later does not build until each
// of those switches answers it too.
enum class StartedState : uint8_t {
    NOT_CREATED,
    CREATING,
    USABLE,
    LOST,
    RECREATION_FAILED,
    RESET_FAILED,
    RELEASING,
    RELEASED,
};

// The same state as the device's state, for the readings below and for code that takes either.
constexpr DeviceState deviceStateOf(StartedState state) {
    switch (state) {
    case StartedState::NOT_CREATED:
        return DeviceState::NOT_CREATED;
    case StartedState::CREATING:
        return DeviceState::CREATING;
    case StartedState::USABLE:
        return DeviceState::USABLE;
    case StartedState::LOST:
        return DeviceState::LOST;
    case StartedState::RECREATION_FAILED:
        return DeviceState::RECREATION_FAILED;
    case StartedState::RESET_FAILED:
        return DeviceState::RESET_FAILED;
    case StartedState::RELEASING:
        return DeviceState::RELEASING;
    case StartedState::RELEASED:
        return DeviceState::RELEASED;
    }
    return DeviceState::NOT_STARTED;
}

// The name of a state, for messages.
constexpr const char* deviceStateName(DeviceState state) {
    switch (state) {
    case DeviceState::NOT_STARTED:
        return "not started";
    case DeviceState::NOT_CREATED:
        return "not created";
    case DeviceState::CREATING:
        return "creating";
    case DeviceState::USABLE:
        return "usable";
    case DeviceState::LOST:
        return "lost";
    case DeviceState::RECREATION_FAILED:
        return "re-creation failed";
    case DeviceState::RESET_FAILED:
        return "reset failed";
    case DeviceState::RELEASING:
        return "releasing";
    case DeviceState::RELEASED:
        return "released";
    }
    return "";
}

// Whether the device makes objects: a refusal or a missing object is a fault of ours only then.
constexpr bool makesObjects(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
        return true;
    case DeviceState::NOT_CREATED:
    case DeviceState::USABLE:
        return true;
    case DeviceState::RELEASING:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASED:
    case DeviceState::NOT_STARTED:
        return false;
    }
    return false;
}

// Whether every view a target hands out stands: a binding that finds one missing is the caller's
// error only then. A device that makes objects but is still making them (a creation walk) has not
// given every view yet.
constexpr bool givesViews(DeviceState state) {
    switch (state) {
    case DeviceState::NOT_CREATED:
    case DeviceState::USABLE:
        return true;
    case DeviceState::CREATING:
    case DeviceState::RELEASING:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASED:
    case DeviceState::NOT_STARTED:
        return false;
    }
    return false;
}

// Whether a binding keeps the view a target hands it. Not while a walk drops or makes the device's
// objects (a release, a reset, the creation walk): the walk may already have passed the binder,
// which would then hold a view of objects going away past their release. The binder holds none
// then, its draws are skipped, and it binds again once the walk has finished.
constexpr bool bindsViews(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
    case DeviceState::RELEASING:
        return false;
    case DeviceState::NOT_CREATED:
    case DeviceState::USABLE:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASED:
    case DeviceState::NOT_STARTED:
        return true;
    }
    return false;
}

// Whether frames record draws, dispatches and render callbacks for the device: it is initialised
// on its output with its objects (a lost one drops what it is given; a creating one runs the
// walk's own work, its draws are kept back by `recordsDraws`).
constexpr bool takesDraws(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
        return true;
    case DeviceState::USABLE:
    case DeviceState::LOST:
        return true;
    case DeviceState::RELEASING:
    case DeviceState::NOT_CREATED:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASED:
    case DeviceState::NOT_STARTED:
        return false;
    }
    return false;
}

// Whether a draw or dispatch is recorded: only on a usable device, whose objects all stand. A lost
// one would drop it, and every other state has released (or is releasing) objects a recorded
// command could still point at.
constexpr bool recordsDraws(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
    case DeviceState::NOT_STARTED:
        return false;
    case DeviceState::USABLE:
        return true;
    case DeviceState::NOT_CREATED:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        return false;
    }
    return false;
}

// Whether the device is initialised on its output, so the reset's own work (the internal list,
// unbinding, mode changes) reaches it; its objects may be released (a failed reset).
constexpr bool onItsOutput(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
        return true;
    case DeviceState::RELEASING:
    case DeviceState::USABLE:
    case DeviceState::LOST:
    case DeviceState::RESET_FAILED:
        return true;
    case DeviceState::NOT_CREATED:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RELEASED:
    case DeviceState::NOT_STARTED:
        return false;
    }
    return false;
}

// Whether a creation is handed to the device: everywhere but a released (or releasing) device,
// whose objects only the creation walk makes again, so that the walks know each.
constexpr bool takesCreations(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
        return true;
    case DeviceState::NOT_CREATED:
    case DeviceState::USABLE:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
        return true;
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
    case DeviceState::NOT_STARTED:
        return false;
    }
    return false;
}

// Whether a device is bound to an output (created once, not shut down): the frame cycle goes on
// and answers without the device until a reset or the creation walk brings its objects back.
constexpr bool boundToOutput(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
        return true;
    case DeviceState::RELEASING:
    case DeviceState::USABLE:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASED:
        return true;
    case DeviceState::NOT_CREATED:
    case DeviceState::NOT_STARTED:
        return false;
    }
    return false;
}

// Whether the device's objects are released (or being released) and only the creation walk makes
// them again.
constexpr bool awaitsCreationWalk(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
    case DeviceState::NOT_STARTED:
        return false;
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        return true;
    case DeviceState::NOT_CREATED:
    case DeviceState::USABLE:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
        return false;
    }
    return false;
}

// Whether the frame start's reset re-creates the device instead of resetting it.
constexpr bool resetRecreates(DeviceState state) {
    switch (state) {
    case DeviceState::CREATING:
    case DeviceState::NOT_STARTED:
        return false;
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
        return true;
    case DeviceState::RELEASING:
    case DeviceState::NOT_CREATED:
    case DeviceState::USABLE:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASED:
        return false;
    }
    return false;
}

// Whether a device was created on an output of a started context: every state but NOT_CREATED
// (see `boundToOutput`). The entries that need a created device refuse on this one reading.
constexpr bool deviceCreated(StartedState state) { return boundToOutput(deviceStateOf(state)); }

// The name of a started context's state, for messages.
constexpr const char* deviceStateName(StartedState state) { return deviceStateName(deviceStateOf(state)); }

// The device's state as a borrow of the render context reads it, on any thread. No render context
// reachable (none published yet, or its end has begun for every thread but the one ending it) is
// an answer of its own: there is no device to judge by, which is not a device never created (a
// caller that binds or draws then has broken no rule). The state is reached only through
// `answer`, which names what the reading means without a context. With the state goes the count of
// walks that had dropped the device objects' views when it was read (read first): a view read
// with it is of the objects those walks left.
class DeviceReading {
public:
    static constexpr DeviceReading noContext() { return DeviceReading(Reach::NO_CONTEXT, DeviceState::NOT_CREATED, 0); }
    static constexpr DeviceReading of(DeviceState state, uint64_t viewDroppingWalks) {
        return DeviceReading(Reach::CONTEXT, state, viewDroppingWalks);
    }

    uint64_t viewDroppingWalks() const { return walks_; }

    // `withoutContext` when no context was reachable, else `forState(state)`.
    template <typename Result, typename ForState>
    constexpr Result answer(Result withoutContext, ForState&& forState) const {
        switch (reach_) {
        case Reach::NO_CONTEXT:
            return withoutContext;
        case Reach::CONTEXT:
            return forState(state_);
        }
        return withoutContext;
    }

private:
    enum class Reach : uint8_t { NO_CONTEXT, CONTEXT };
    constexpr DeviceReading(Reach reach, DeviceState state, uint64_t walks)
        : reach_(reach), state_(state), walks_(walks) {}

    Reach reach_;
    DeviceState state_;
    uint64_t walks_;
};

} // namespace Tavi
