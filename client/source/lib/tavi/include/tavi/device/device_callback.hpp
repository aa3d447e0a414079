// Renderer: device callbacks. Every object that owns device-dependent state derives from
// DeviceCallback: it joins one process-wide registry once it is whole and leaves it when
// destroyed. Walks over the registry tell every registered object, in registration order, to
// drop or rebuild its managed, unmanaged or resolution-dependent objects when the device is
// created, reset or released. Callbacks run with the registry locked; objects they construct or
// destroy on the same thread register and leave without locking again, and an object constructed
// during a walk is visited by it.
//
// An object joins the registry through its Joining: every constructor of DeviceCallback takes one,
// and every constructor of a class deriving from it takes one as its last parameter, defaulted, and
// hands it to its base. The default argument lives until the end of the expression that creates the
// object (a declaration, a `new`, a member's initialiser), so the object joins only after its most
// derived constructor has finished: a walk on another thread never calls into an object whose
// members do not exist yet. A class deriving from one that derives from DeviceCallback would have
// to forward its own Joining; the compiler rules such classes out: the constructor of
// DeviceCallback takes the deriving class's name too, in a `JoiningAs` that only that class can
// make, and the class must be final, or close its lineage (`closesItsLineage`: RenderTarget, from
// which only the final CachedRenderTarget derives, forwarding its Joining). Once joined, `onJoined` runs on the whole
// object with the join's `Whole`, which nothing else makes: registrations of its own that must wait for the object to
// be whole take it.
//
// An object leaves the registry in the base destructor, after its own class's part is gone. A
// class whose objects may be destroyed on one thread while another thread walks calls
// leaveDeviceCallbacks() first in its destructor, so that no walk calls into a half-destroyed
// object.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include <absl/functional/function_ref.h>

namespace Tavi {

// Whether a class that is not final lets only final classes that forward their Joining derive
// from it; declared true next to such a class (and the means that holds its lineage closed).
template <class T>
inline constexpr bool closesItsLineage = false;

class DeviceCallback {
public:
    // The joining of one object under construction: the object joins when this goes.
    class Joining {
    public:
        Joining() = default;
        ~Joining();
        Joining(const Joining&) = delete;
        Joining& operator=(const Joining&) = delete;

    private:
        friend class DeviceCallback;
        DeviceCallback* pending_ = nullptr;
    };

    // Names the joining object's class; only that class can make it (its constructor is the
    // class's alone), so no class can join under another class's name.
    template <class Self>
    class JoiningAs {
        friend Self;
        JoiningAs() {}
    };

    // The joining object's class (named by what only it can make) is final, or closes its
    // lineage: no class derived from it can join before its own members exist.
    template <class Self>
    DeviceCallback(Joining&& joining, JoiningAs<Self> /*self*/) : DeviceCallback(std::move(joining)) {
        static_assert(std::is_base_of_v<DeviceCallback, Self>);
        static_assert(std::is_final_v<Self> || closesItsLineage<Self>,
                      "a class that joins the device callbacks is final (or closes its lineage)");
    }
    virtual ~DeviceCallback();
    DeviceCallback(const DeviceCallback&) = delete;
    DeviceCallback& operator=(const DeviceCallback&) = delete;

    // What an object's objects of one kind (managed, unmanaged, resolution-dependent) are once its
    // creation hook has run: settled (made, or nothing to make, or refused for what the object
    // itself asks, which only a new description changes), or to be asked again (the device refused
    // a creation, or made none in its state).
    enum class [[nodiscard]] Created{SETTLED, ASK_AGAIN};

    virtual void deleteUnmanagedObjects() {}
    virtual Created createUnmanagedObjects() { return Created::SETTLED; }
    virtual void deleteManagedObjects() {}
    virtual Created createManagedObjects() { return Created::SETTLED; }
    virtual void deleteResolutionDependentObjects() {}
    virtual Created createResolutionDependentObjects(uint32_t width, uint32_t height);

    // Proof that the walk gate is passed on this thread: the recording gate is held as the writer.
    // Made only by `throughWalkGate`, for the steps it runs; every walk takes one.
    class WalkGatePassed {
    public:
        WalkGatePassed(const WalkGatePassed&) = delete;
        WalkGatePassed& operator=(const WalkGatePassed&) = delete;

    private:
        friend class DeviceCallback;
        WalkGatePassed() = default;
    };

    // The one way to the walks, for the walks themselves and for every public entry that ends in
    // them (device creation, reset and release, the creation walk, the unmanaged objects' own
    // steps): passes the recording gate as the writer for as long as `steps` run. Off the main
    // thread (the walks take the main thread's render context), and on a thread inside a hold of a
    // recording (passing the gate would wait for that very hold), and inside a scene (between
    // `beginScene` and `endScene`: the scene draws with what a walk drops or remakes; the caller
    // asks again after the scene), it is refused: an ERROR names
    // `entry`, nothing runs, and the answer is false. Otherwise `steps` run with the proof and the
    // answer is true. Passing it again inside `steps` is admitted at once.
    static bool throughWalkGate(const char* entry, absl::FunctionRef<void(const WalkGatePassed&)> steps);
    // Whether `throughWalkGate` would admit this thread now, for an entry that waits for recorders
    // (loads, the submission) before it passes the gate and refuses before it starts anything:
    // false, with the same ERROR, off the main thread, on a thread inside a hold of a recording,
    // or inside a scene. Effect reloads are admitted through it too.
    static bool walkGateOpenHere(const char* entry);

    // Walks; the first four also make or drop the render context's own objects, and run on a main
    // thread. Each passes the walk gate: refused (false, an ERROR, nothing visited) inside a hold
    // of a recording on this thread, true once it has walked.
    static bool createAllManaged();
    static bool deleteAllManaged();
    // Creates the unmanaged objects of every object whose unmanaged objects were deleted, or were
    // left to be asked again by an earlier walk.
    static bool createAllUnmanaged();
    // The frame start's walk on a usable device: asks again, kind by kind (managed, unmanaged, then
    // resolution-dependent at `width` x `height`, the main scene's resolution), every object an
    // earlier walk left to be asked again, and calls nobody (nor takes any lock, nor passes the
    // gate) when there is none.
    static bool createAskedAgain(uint32_t width, uint32_t height);
    // Deletes every object's unmanaged objects when the device needs them all re-created or when
    // forced; otherwise calls nobody, and what an earlier walk left to be asked again stays so. The
    // render context's own unmanaged objects go either way. On a device that stays usable (or that
    // a walk is making usable) what went is left to be asked again at the next frame start; in
    // every other state it is deleted, for the walk that brings the device back.
    static bool deleteAllUnmanaged(bool force);
    static bool createAllResolutionDependentObjects(uint32_t width, uint32_t height);
    static bool deleteAllResolutionDependentObjects();
    // How many walks have dropped the objects' views (a resolution walk, or an unmanaged one that
    // deletes), counted at each such walk's start, so across every render context of the process:
    // a view held from before the last of them may be of objects gone or of an earlier device.
    static uint64_t viewDroppingWalks() noexcept;

    // Calls `visit` for every registered object, holding the registry as a walk holds it, and then
    // `then`, still holding it: no object leaves (none is destroyed past its own part) until `then`
    // has returned, so what `visit` took of the objects stays valid for `then`. Any thread.
    static void visitAllThen(absl::FunctionRef<void(DeviceCallback&)> visit, absl::FunctionRef<void()> then);

    // Shut-down: logs every object still registered; nothing is freed.
    static void fini();

    // Where the object's objects of one kind stand: deleted from construction (and at every walk
    // that deletes them) until a creation walk settles them or leaves them to be asked again. Read
    // and written under the registry's lock, by the walks.
    enum class ObjectsState { DELETED, SETTLED, ASKED_AGAIN };
    // The kinds of objects the walks make and drop.
    enum class Kind { MANAGED, UNMANAGED, RESOLUTION_DEPENDENT };
    // Whether the object's unmanaged objects are gone (from construction until the next creation
    // walk that settles them).
    bool unmanagedObjectsDeleted() const;

    // What `onJoined` is handed: the object has joined whole. Made only by the join.
    class Whole {
    public:
        Whole(const Whole&) = delete;
        Whole& operator=(const Whole&) = delete;

    private:
        friend class DeviceCallback;
        Whole() = default;
    };

protected:
    // Called once the object has joined, on the thread that made it.
    virtual void onJoined(const Whole& /*whole*/) {}
    // Takes the object out of the registry now (waiting for a walk on another thread to end);
    // later calls, and the base destructor, then do nothing.
    void leaveDeviceCallbacks();
    // Makes the object's objects of `kind` outside a walk (a description at run time), and takes
    // what `make` answered as the kind's state, as a walk takes its hook's answer: under the
    // registry's lock, so that no walk runs between the making and its record, and an object left
    // to be asked again is asked again at the next frame start. An object not joined (or gone from
    // the registry) keeps no state: the next creation walk asks it. Answers what `make` answered.
    Created createOutsideWalk(Kind kind, absl::FunctionRef<Created()> make);

private:
    explicit DeviceCallback(Joining&& joining);
    // Appends the object to the registry (from its Joining).
    void join();

    // The creation walks' step for one object: makes its unmanaged objects unless they are settled.
    void makeUnmanagedUnlessSettled();
    // Runs the object's creation hook of `kind` and takes its answer as the kind's state.
    void create(Kind kind, uint32_t width, uint32_t height);
    // Takes a creation's answer as the kind's state (the step every creation records through).
    void enterAnswer(Kind kind, Created created);
    ObjectsState& stateOf(Kind kind);
    // Takes the object's new state of `kind`, keeping the count of kinds to be asked again.
    void enterState(Kind kind, ObjectsState state);

    ObjectsState m_managed = ObjectsState::DELETED;
    ObjectsState m_unmanaged = ObjectsState::DELETED;
    ObjectsState m_resolutionDependent = ObjectsState::DELETED;
    bool m_registered = false;
    // The Joining that will join the object, until it has (or the object went first).
    Joining* m_joining = nullptr;
};

} // namespace Tavi
