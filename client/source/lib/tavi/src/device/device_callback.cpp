#include "tavi/device/device_callback.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/recording_gate.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"
#include "xj/logger.hpp"
#include "windowing/swapchain_interface.hpp"

namespace Tavi {
namespace {

using CallbackList = std::vector<DeviceCallback*>;

// The registry: created with the first registration, freed when the last object leaves. Neither
// it nor its lock has a destructor that runs at exit, so objects of static duration may leave
// it in any order.
CallbackList* s_callbacks = nullptr;
DeviceCallback* s_curCallback = nullptr;
// Counted before the walk's first object drops anything; read on any thread.
std::atomic<uint64_t> s_viewDroppingWalks{0};
// Position of the running walk, so that an entry removed before it does not make the walk skip
// the next one.
size_t* s_walkPosition = nullptr;
thread_local bool s_isInsideWalk = false;
// Kinds of registered objects' objects a creation walk left to be asked again: written under the
// registry's lock, read by the frame start without it (a walk that raised it runs before the frame
// start, on the same main thread).
std::atomic<size_t> s_askedAgain{0};

// Takes a new state into `current`, keeping the count of kinds to be asked again.
void enterCounted(DeviceCallback::ObjectsState& current, DeviceCallback::ObjectsState state) {
    const bool wasAskedAgain = current == DeviceCallback::ObjectsState::ASKED_AGAIN;
    const bool askedAgain = state == DeviceCallback::ObjectsState::ASKED_AGAIN;
    current = state;
    if (wasAskedAgain != askedAgain) {
        if (askedAgain) {
            s_askedAgain.fetch_add(1, std::memory_order_relaxed);
        } else {
            s_askedAgain.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

DeviceCallback::ObjectsState stateAnswered(DeviceCallback::Created created) {
    switch (created) {
    case DeviceCallback::Created::SETTLED:
        return DeviceCallback::ObjectsState::SETTLED;
    case DeviceCallback::Created::ASK_AGAIN:
        return DeviceCallback::ObjectsState::ASKED_AGAIN;
    }
    return DeviceCallback::ObjectsState::ASKED_AGAIN;
}

// Where the render context's own unmanaged objects stand, as a registered object's kind: written
// by the walks, on the main thread behind the walk gate.
DeviceCallback::ObjectsState s_internalUnmanaged = DeviceCallback::ObjectsState::DELETED;

// Where a release of unmanaged objects leaves them, by the device's state read once at the release.
// A device that stays usable, or that a walk is making usable (a release asked from one of its
// hooks), has no walk to come that makes them: they are asked again at the next frame start on the
// usable device. In every other state the walk that brings the device back makes them.
DeviceCallback::ObjectsState releasedUnmanagedIn(DeviceState state) {
    switch (state) {
    case DeviceState::USABLE:
    case DeviceState::CREATING:
        return DeviceCallback::ObjectsState::ASKED_AGAIN;
    case DeviceState::NOT_STARTED:
    case DeviceState::NOT_CREATED:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        return DeviceCallback::ObjectsState::DELETED;
    }
    return DeviceCallback::ObjectsState::DELETED;
}

// Makes the render context's own unmanaged objects that are missing and takes its answer.
void createInternalUnmanaged() {
    enterCounted(s_internalUnmanaged, stateAnswered(rcMainThread().createInternalUnmanaged()));
}

// Takes the registry's lock unless this thread is inside a walk, which holds it already: the only
// holder of the lock, so a walk asked from a walk's hook (the gate admits it) nests under the outer
// walk's hold instead of taking the lock a second time.
class RegistryLock {
public:
    RegistryLock() : locked_(!s_isInsideWalk) {
        if (locked_) {
            callbacksLock().lock();
        }
    }
    ~RegistryLock() {
        if (locked_) {
            callbacksLock().unlock();
        }
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    static ZQ::CriticalSectionMutex& callbacksLock() {
        static auto* const s_callbacksLock = new ZQ::CriticalSectionMutex;
        return *s_callbacksLock;
    }

    bool locked_;
};

// Marks this thread inside a walk (the registry is held) for its scope, with the walk's position
// and object, and puts back the enclosing walk's on every way out, a hook or change that throws
// included: otherwise the thread would go on taking registry roads unlocked.
class WalkMark {
public:
    WalkMark() : outerInside_(s_isInsideWalk), outerPosition_(s_walkPosition), outerCallback_(s_curCallback) {
        s_isInsideWalk = true;
    }
    ~WalkMark() {
        s_walkPosition = outerPosition_;
        s_curCallback = outerCallback_;
        s_isInsideWalk = outerInside_;
    }
    WalkMark(const WalkMark&) = delete;
    WalkMark& operator=(const WalkMark&) = delete;

private:
    const bool outerInside_;
    size_t* const outerPosition_;
    DeviceCallback* const outerCallback_;
};

// Visits every registered object; only behind the walk gate (its proof is the parameter).
template <class Visit>
void walk(const DeviceCallback::WalkGatePassed& /*passed*/, Visit visit) {
    const RegistryLock lock;
    // Looked at under the lock: another thread's last object may free the registry meanwhile.
    if (!s_callbacks) {
        return;
    }
    const WalkMark mark;
    size_t position = 0;
    s_walkPosition = &position;
    // Entries appended by a callback are visited too.
    for (; position < s_callbacks->size(); ++position) {
        s_curCallback = (*s_callbacks)[position];
        visit(*s_curCallback);
    }
}

void logRefusedInsideRecording(const char* entry) {
    TAVI_LOG(ERROR, "Tavi::%s: asked inside a hold of a recording on this thread; refused\n", entry);
}

// Whether a walk may start on this thread now, with an ERROR naming `entry` when it may not: the
// walks run on the main thread (they take the main thread's render context and the registry as
// its walks do), and never inside a hold of a recording (the gate would wait for that hold).
bool walkAdmittedHere(const char* entry) {
    // The main thread proper: the background-updater thread counts as a main thread in some
    // checks, but the render context the walks reach is the one the main thread installed.
    if (!ZQ::Windowing::OnMainThread::isHere()) {
        TAVI_LOG(ERROR, "Tavi::%s: asked off the main thread; refused\n", entry);
        return false;
    }
    if (RecordingGate::insideRecordingHold()) {
        logRefusedInsideRecording(entry);
        return false;
    }
    // Never inside a scene (between beginScene and endScene): the scene draws with what the walk
    // would release or remake, and the effects a walk reloads are swapped only between scenes.
    // Refused, not deferred: the caller asks again after endScene, as after any refusal.
    if (const RenderContextUse context = borrowRenderContext(); context && context->isInsideScene()) {
        TAVI_LOG(ERROR, "Tavi::%s: asked inside a scene (between beginScene and endScene); refused\n", entry);
        return false;
    }
    return true;
}

std::string typeName(const DeviceCallback& callback) {
    const char* mangled = typeid(callback).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

void logInfo(const char* format, auto... args) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::INFO, format,
                  args...);
}

} // namespace

DeviceCallback::Joining::~Joining() {
    if (pending_ != nullptr) {
        DeviceCallback* const object = pending_;
        pending_ = nullptr;
        object->m_joining = nullptr;
        object->join();
    }
}

DeviceCallback::DeviceCallback(Joining&& joining) : m_joining(&joining) {
    // One Joining joins one object.
    RQ_ASSERT(joining.pending_ == nullptr);
    joining.pending_ = this;
}

DeviceCallback::~DeviceCallback() { leaveDeviceCallbacks(); }

void DeviceCallback::join() {
    {
        RegistryLock lock;
        if (!s_callbacks) {
            s_callbacks = new CallbackList;
        }
        s_callbacks->push_back(this);
        m_registered = true;
    }
    const Whole whole{};
    onJoined(whole);
}

void DeviceCallback::leaveDeviceCallbacks() {
    if (m_joining != nullptr) {
        // Gone (its constructor threw, or the creating expression destroyed it) before joining.
        m_joining->pending_ = nullptr;
        m_joining = nullptr;
    }
    if (!m_registered) {
        return;
    }
    m_registered = false;
    RegistryLock lock;
    if (s_isInsideWalk) {
        // An object may not destroy itself from inside its own callback.
        RQ_ASSERT(this != s_curCallback);
    }
    // A leaving object is asked nothing again.
    enterState(Kind::MANAGED, ObjectsState::DELETED);
    enterState(Kind::UNMANAGED, ObjectsState::DELETED);
    enterState(Kind::RESOLUTION_DEPENDENT, ObjectsState::DELETED);
    if (!s_callbacks) {
        return;
    }
    const auto found = std::find(s_callbacks->begin(), s_callbacks->end(), this);
    if (found != s_callbacks->end()) {
        const auto index = static_cast<size_t>(found - s_callbacks->begin());
        s_callbacks->erase(found);
        if (s_walkPosition != nullptr && index < *s_walkPosition) {
            --*s_walkPosition;
        }
    }
    if (s_callbacks->empty()) {
        delete s_callbacks;
        s_callbacks = nullptr;
    }
}

DeviceCallback::Created DeviceCallback::createResolutionDependentObjects(uint32_t, uint32_t) {
    return Created::SETTLED;
}

void DeviceCallback::visitAllThen(absl::FunctionRef<void(DeviceCallback&)> visit, absl::FunctionRef<void()> then) {
    // Inside a walk of this thread (a device walk's own hook) the registry is held already.
    const RegistryLock lock;
    // Objects `then` makes or drops on this thread join and leave without locking again, as inside
    // a walk; an enclosing walk keeps its position.
    const WalkMark mark;
    if (s_callbacks) {
        for (DeviceCallback* callback : *s_callbacks) {
            visit(*callback);
        }
    }
    then();
}

bool DeviceCallback::throughWalkGate(const char* entry, absl::FunctionRef<void(const WalkGatePassed&)> steps) {
    if (!walkAdmittedHere(entry)) {
        return false;
    }
    // The gate before the registry: no recorder is inside a hold of a walk lock while the hooks
    // take theirs.
    const RecordingGate::Writer gate;
    if (!gate.held()) {
        logRefusedInsideRecording(entry);
        return false;
    }
    const WalkGatePassed passed;
    steps(passed);
    return true;
}

bool DeviceCallback::walkGateOpenHere(const char* entry) { return walkAdmittedHere(entry); }

bool DeviceCallback::createAllManaged() {
    ZQ_GUARD;
    return throughWalkGate("DeviceCallback::createAllManaged", [](const WalkGatePassed& passed) {
        rcMainThread().createInternalManaged();
        walk(passed, [](DeviceCallback& callback) { callback.create(Kind::MANAGED, 0, 0); });
    });
}

bool DeviceCallback::deleteAllManaged() {
    ZQ_GUARD;
    return throughWalkGate("DeviceCallback::deleteAllManaged", [](const WalkGatePassed& passed) {
        RenderContext& context = rcMainThread();
        walk(passed, [](DeviceCallback& callback) {
            callback.deleteManagedObjects();
            callback.enterState(Kind::MANAGED, ObjectsState::DELETED);
        });
        context.releaseInternalManaged();
    });
}

bool DeviceCallback::unmanagedObjectsDeleted() const {
    const RegistryLock lock;
    return m_unmanaged == ObjectsState::DELETED;
}

DeviceCallback::ObjectsState& DeviceCallback::stateOf(Kind kind) {
    switch (kind) {
    case Kind::MANAGED:
        return m_managed;
    case Kind::UNMANAGED:
        return m_unmanaged;
    case Kind::RESOLUTION_DEPENDENT:
        return m_resolutionDependent;
    }
    RQ_ASSERT(false && "a kind of objects without its state");
    return m_unmanaged;
}

void DeviceCallback::enterState(Kind kind, ObjectsState state) { enterCounted(stateOf(kind), state); }

void DeviceCallback::create(Kind kind, uint32_t width, uint32_t height) {
    Created created = Created::SETTLED;
    switch (kind) {
    case Kind::MANAGED:
        created = createManagedObjects();
        break;
    case Kind::UNMANAGED:
        created = createUnmanagedObjects();
        break;
    case Kind::RESOLUTION_DEPENDENT:
        created = createResolutionDependentObjects(width, height);
        break;
    }
    enterAnswer(kind, created);
}

DeviceCallback::Created DeviceCallback::createOutsideWalk(Kind kind, absl::FunctionRef<Created()> make) {
    // Held as a walk holds it; objects the making constructs or destroys on this thread join and
    // leave without locking again.
    const RegistryLock lock;
    const WalkMark mark;
    const Created created = make();
    if (m_registered) {
        enterAnswer(kind, created);
    }
    return created;
}

void DeviceCallback::enterAnswer(Kind kind, Created created) { enterState(kind, stateAnswered(created)); }

void DeviceCallback::makeUnmanagedUnlessSettled() {
    switch (m_unmanaged) {
    case ObjectsState::SETTLED:
        return;
    case ObjectsState::DELETED:
    case ObjectsState::ASKED_AGAIN:
        create(Kind::UNMANAGED, 0, 0);
        return;
    }
}

bool DeviceCallback::createAllUnmanaged() {
    ZQ_GUARD;
    return throughWalkGate("DeviceCallback::createAllUnmanaged", [](const WalkGatePassed& passed) {
        createInternalUnmanaged();
        walk(passed, [](DeviceCallback& callback) { callback.makeUnmanagedUnlessSettled(); });
    });
}

bool DeviceCallback::createAskedAgain(uint32_t width, uint32_t height) {
    ZQ_GUARD;
    if (s_askedAgain.load(std::memory_order_relaxed) == 0) {
        return true;
    }
    return throughWalkGate("DeviceCallback::createAskedAgain", [width, height](const WalkGatePassed& passed) {
        // Kind by kind, in the order the device's walks make them: an object's unmanaged objects
        // may take its managed ones.
        for (const Kind kind : {Kind::MANAGED, Kind::UNMANAGED, Kind::RESOLUTION_DEPENDENT}) {
            // The render context's own unmanaged objects come before the objects', as in the
            // creation walks.
            if (kind == Kind::UNMANAGED) {
                switch (s_internalUnmanaged) {
                case ObjectsState::ASKED_AGAIN:
                    createInternalUnmanaged();
                    break;
                case ObjectsState::DELETED:
                case ObjectsState::SETTLED:
                    break;
                }
            }
            walk(passed, [kind, width, height](DeviceCallback& callback) {
                switch (callback.stateOf(kind)) {
                case ObjectsState::ASKED_AGAIN:
                    callback.create(kind, width, height);
                    return;
                case ObjectsState::DELETED:
                case ObjectsState::SETTLED:
                    return;
                }
            });
        }
    });
}

bool DeviceCallback::deleteAllUnmanaged(bool force) {
    ZQ_GUARD;
    return throughWalkGate("DeviceCallback::deleteAllUnmanaged", [force](const WalkGatePassed& passed) {
        RenderContext& context = rcMainThread();
        const ObjectsState released = releasedUnmanagedIn(context.deviceState());
        const bool deleteObjects = force || context.requiresFullUnmanagedRecreation();
        if (deleteObjects) {
            s_viewDroppingWalks.fetch_add(1, std::memory_order_seq_cst);
        }
        walk(passed, [deleteObjects, released](DeviceCallback& callback) {
            if (deleteObjects) {
                callback.deleteUnmanagedObjects();
                callback.enterState(Kind::UNMANAGED, released);
            }
        });
        context.releaseInternalUnmanaged();
        enterCounted(s_internalUnmanaged, released);
    });
}

bool DeviceCallback::createAllResolutionDependentObjects(uint32_t width, uint32_t height) {
    ZQ_GUARD;
    return throughWalkGate("DeviceCallback::createAllResolutionDependentObjects",
                           [width, height](const WalkGatePassed& passed) {
                               walk(passed, [width, height](DeviceCallback& callback) {
                                   callback.create(Kind::RESOLUTION_DEPENDENT, width, height);
                               });
                           });
}

bool DeviceCallback::deleteAllResolutionDependentObjects() {
    ZQ_GUARD;
    return throughWalkGate("DeviceCallback::deleteAllResolutionDependentObjects", [](const WalkGatePassed& passed) {
        s_viewDroppingWalks.fetch_add(1, std::memory_order_seq_cst);
        walk(passed, [](DeviceCallback& callback) {
            callback.deleteResolutionDependentObjects();
            callback.enterState(Kind::RESOLUTION_DEPENDENT, ObjectsState::DELETED);
        });
    });
}

uint64_t DeviceCallback::viewDroppingWalks() noexcept { return s_viewDroppingWalks.load(std::memory_order_seq_cst); }

void DeviceCallback::fini() {
    ZQ_GUARD;
    const RegistryLock lock;
    if (!s_callbacks) {
        return;
    }
    logInfo("%d DeviceCallback object(s) NOT DELETED\n", static_cast<int>(s_callbacks->size()));
    for (const DeviceCallback* callback : *s_callbacks) {
        logInfo("DeviceCallback: NOT DELETED : %s(%p)\n", typeName(*callback).c_str(),
                static_cast<const void*>(callback));
    }
}

} // namespace Tavi
