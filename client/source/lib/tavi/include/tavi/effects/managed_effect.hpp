// Tavi::ManagedEffect: the renderer's handle on one compiled effect, shared through SmartPointers
// and handed out by the effect manager. It reads the compiled file of its source name, owns the
// effect runtime's Xjfx::Effect, keeps one handle object per technique and per top-level parameter
// and finds them by name or semantic. It survives device loss and file changes: `release` empties
// the compiled effect and `reload` reads the file again, while every handle object stays where it
// is and finds its name again. A file that cannot be read or used leaves the effect as it was.
// Materials are made on any thread and read the compiled effect through the handle objects: every
// read of a handle object takes the effect's read hold itself, and a reader of the compiled effect
// (or of several handle reads that must agree) holds `readLock`; reload and release (main thread)
// wait for them.
//
// Tavi::ManagedEffectContext: one user's drawing state of a managed effect (an effect binding and
// its current technique); the managed effect makes one per render command context on first use and
// keeps it as long as it lives, so a recorder's pointer to it never dangles. A release or reload
// (main thread) does not delete the contexts: it withholds them, dropping their bindings under each
// context's lock, which every write and every draw through the context holds. A withheld context
// records and takes nothing until its recorder asks for it again (`getContext`), which binds it to
// the effect as it is loaded then. A view written into a context is held with shared owners (of it
// and of what it views) until the technique's draw has ended, so a device walk, a reload or a quality
// change that drops a texture between the write and the draw frees nothing the binding names.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pthread.h>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/effects/managed_handle.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/held_view.hpp"
#include "xjfx/effect_binding.hpp"
#include "xjfx/variable_desc.hpp"

namespace Xjfx {
class Effect;
}

namespace Tavi {

class ManagedEffectContext;

// The compiled effect's lock: shared by readers, exclusive for walks. A walk that waits for it
// stops new readers from taking it, so readers on many threads never keep the main thread's walk
// waiting; a thread never takes it twice (`EffectHold` takes it once per thread and effect, after
// passing the recording gate).
class WalkFirstLock {
public:
    WalkFirstLock();
    ~WalkFirstLock();
    WalkFirstLock(const WalkFirstLock&) = delete;
    WalkFirstLock& operator=(const WalkFirstLock&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t lock_;
};

class ManagedEffect final : public SafeReferenceCountBase<StandardDeleter> {
public:
    // An effect of a source name's id (for example that of "shaders/water.fx") of the caller's own,
    // not shared by id (a tool or a test that loads one file as it is now); empty until `load`. The
    // effect manager that exists now keeps it until its end, which releases it as it releases the
    // effects it shares; made while no manager exists, it is ended at once and never loads. Every
    // effect is made here or by the manager.
    static SmartPointer<ManagedEffect> makeUnshared(ResourceID resourceId);
    // Leaves the effect manager's registry (when it still names this effect).
    ~ManagedEffect() override;
    ManagedEffect(const ManagedEffect&) = delete;
    ManagedEffect& operator=(const ManagedEffect&) = delete;

    // The first load (once): reads the compiled file and makes the handle objects. False when the
    // file cannot be read or used (the effect stays empty).
    bool load();
    // Main thread: reads the file again and finds every handle's name in it. False, with everything
    // as it was, when the file cannot be read or used, and when the walk gate refuses it (an ERROR:
    // inside a scene, or inside a hold of a recording on this thread). Waits for the readers
    // holding `readLock`.
    bool reload();
    // Empties the compiled effect and withholds the drawing contexts; the handle objects stay, with
    // null handles until the next reload. Waits for the readers holding `readLock`. Refused (an
    // ERROR, false, nothing changed) inside a hold of a recording on this thread, as the load with
    // a context made, `reload` and `outliveManager` are; true when released.
    bool release();
    // At the end of the manager that registered it, with the effect held past it: released, and
    // no load makes it again (the compiled effect names the render context it was made on, which
    // ends with the manager, and the next renderer's manager never reaches this effect). Main
    // thread, while that render context still exists.
    void outliveManager();

    // Held by code off the main thread that reads the compiled effect, or several answers of the
    // handle objects that must come from one load (making materials): while it is held, no reload
    // or release replaces or empties what is read. A thread that holds the effect already (a
    // reader, or a walk) takes nothing again. It passes the recording gate first: the holder may
    // record meanwhile, and a device walk waits for it to let go before it begins.
    [[nodiscard]] EffectHold readLock() const;
    // A hold for reads that record nothing (the handle objects' reads and copies): the effect's
    // lock alone, without the gate, so that a thread a device walk waits for may take it.
    [[nodiscard]] EffectHold lookLock() const;

    // Lookups by exact name or semantic; null when absent. The names are known once the file is
    // compiled: an effect first loaded while the device made no objects answers null for every
    // name until the creation walk compiles it, and its user looks up again then (the handle
    // objects stay once made). With `required` an absence is told, never fatal: an ERROR when the
    // compiled file lacks the name, an INFO while the file is not compiled yet.
    EffectTechnique* getTechniqueByName(std::string_view name, bool required = false);
    EffectParameter* getParameterByName(std::string_view name, bool required = false);
    // The first parameter in the effect's order with this semantic (empty for none).
    EffectParameter* getParameterBySemantic(std::string_view semantic, bool required = false);

    // The drawing context of a render command context index (below MAX_RENDER_COMMAND_CONTEXTS),
    // made on first use and kept while the effect lives; bound again to the loaded effect when a
    // release or reload withheld it since it was last asked for. Takes the compiled effect's lock
    // (shared).
    ManagedEffectContext* getContext(uint32_t contextIndex);

    Xjfx::Effect& getInternalEffect() const { return *internalEffect_; }
    ResourceID resourceId() const { return resourceId_; }
    // Whether the compiled effect holds a loaded file (false before the first load, after
    // `release`, and after a load that failed while the device was unusable).
    bool hasCompiledEffect() const { return compiled_; }
    // Counts the changes of the compiled effect (loads, reloads and releases): what was derived
    // from it under one count (material infos, materials) is current while the count stays.
    uint64_t contentVersion() const { return contentVersion_.load(std::memory_order_acquire); }
    // The handle objects, in the effect's order; empty until a load or reload first compiled the
    // file, and then the same objects for the effect's life.
    const std::vector<EffectTechnique>& techniques() const;
    const std::vector<EffectParameter>& parameters() const;

private:
    friend class EffectManager;
    friend class EffectHold;
    // The effect of a source name's id, empty until `load`: made only by the effect manager.
    explicit ManagedEffect(ResourceID resourceId);

    // Reads the compiled file into a new compiled effect: nothing, with the compiled effect as it
    // was, when the file is missing, has no effect signature or is refused by the effect runtime
    // while the device is usable; a null effect when the device makes no objects now (the effect
    // stays empty until the device is back). The caller holds the walk.
    std::optional<std::unique_ptr<Xjfx::Effect>> loadXJFX();
    // The exclusive hold of the compiled effect that loads, reloads and releases take.
    EffectHold walk();
    // Withholds the contexts and replaces the compiled effect by `fresh`, or empties it; only while
    // no render command context records (a draw reads the compiled effect through its binding) and
    // inside the walk.
    void replaceCompiled(std::unique_ptr<Xjfx::Effect> fresh, const RenderCommandContext::NoneRecording& none);
    void releaseCompiled(const EffectHold& walk, const RenderCommandContext::NoneRecording& none);
    // Empties the compiled effect (inside the walk); the contexts are the caller's.
    void emptyCompiled(const EffectHold& walk);
    // The release of an effect that is still its loading thread's own (no other thread reaches
    // it, no context was made of it): holds no recording, so a thread inside a hold of one may
    // release it.
    void releaseOwn();
    void markCompiled();
    bool anyContextMade();
    // Makes the handle objects and their tables of the compiled effect and publishes them; once.
    void fillHandles();
    // Every handle object finds its name in the compiled effect as it now is (inside the walk).
    void findHandleNames(const EffectHold& walk);
    // At the device's return (main thread): reloads the effect when its first load went through and
    // it is empty now; an effect never loaded (an unshared one its caller has yet to load) is left to
    // its caller's `load`. True when nothing was to be done or the reload went through.
    bool reloadIfReleased();
    // A reload of all files or of a changed one (main thread): reloads the effect when its first
    // load went through; one never loaded is left to its caller's `load`. True when nothing was to
    // be done or the reload went through.
    bool reloadIfLoaded();
    // Every context drops its binding for an empty one of `next`, the compiled effect that stays;
    // the caller holds the lock exclusively, while no render command context records.
    void withholdContexts(Xjfx::Effect& next, const RenderCommandContext::NoneRecording& none);
    std::string path() const;

    ResourceID resourceId_;
    // Replaced as a whole by a successful reload, so that a refused file leaves the last good one.
    std::unique_ptr<Xjfx::Effect> internalEffect_;
    // The handle objects and their search tables, made whole once (by the first load or reload that
    // compiled the file) and only then published: a reader on any thread finds either none or all
    // of them, and they stay where they are.
    struct Handles {
        std::vector<EffectTechnique> techniques;
        absl::flat_hash_map<std::string_view, EffectTechnique*> techniqueTable;
        std::vector<EffectParameter> parameters;
        absl::flat_hash_map<std::string_view, EffectParameter*> parameterTable;
    };
    std::unique_ptr<Handles> madeHandles_;
    std::atomic<Handles*> handles_{nullptr};
    // Whether the handle objects are made, as one lookup read them.
    enum class Names : uint8_t { NOT_COMPILED_YET, COMPILED };
    // Tells a required lookup's absence by the handle objects the lookup searched (null: none made).
    void answerMissing(const Handles* handles, const char* what, std::string_view name, bool required) const;
    // Made under `contextsLock_` (and the compiled effect's lock, shared), never deleted before the
    // effect: recorders keep pointers to them.
    std::array<std::unique_ptr<ManagedEffectContext>, MAX_RENDER_COMMAND_CONTEXTS> contexts_;
    std::mutex contextsLock_;
    bool compiled_ = false;
    // Set under the lock exclusively by the first load that went through.
    bool loaded_ = false;
    // Set once: by `outliveManager`, under the lock exclusively, or before anyone else holds the effect
    // when it is made with no manager to release it.
    bool managerEnded_ = false;
    std::atomic<uint64_t> contentVersion_{0};
    // Shared by readers of the compiled effect off the main thread, exclusive while it changes;
    // taken only through `EffectHold`.
    mutable WalkFirstLock compiledLock_;
};

class ManagedEffectContext {
public:
    // Binds the effect's compiled effect for its first technique (an ERROR from the effect runtime
    // when it cannot be bound). Made by the effect, under its lock.
    explicit ManagedEffectContext(ManagedEffect& effect);
    ManagedEffectContext(const ManagedEffectContext&) = delete;
    ManagedEffectContext& operator=(const ManagedEffectContext&) = delete;

    // Selects a technique of this context's effect for the next `begin`. The selection stays when
    // a walk or a reload binds the context again; the technique is started only while the effect
    // as loaded has it.
    void currentTechnique(EffectTechnique* technique);
    EffectTechnique* currentTechnique() const;
    // Selects the technique when it names a technique of the effect as loaded now; false, with
    // nothing selected, when it does not or the context is withheld.
    bool selectTechnique(EffectTechnique* technique);

    // Records the current technique: `record` is called with the binding once per pass, in order,
    // and the technique's views are unbound afterwards. Held whole against the walks: a release
    // or reload waits for it, or has withheld the context before, and then nothing is recorded.
    // Nothing either when the loaded effect has no such technique. Before the views are unbound,
    // `keep` is given the owners of every view the passes could name (and of what they view), so
    // that the recorder keeps them with what it recorded.
    using KeepOwner = absl::FunctionRef<void(std::shared_ptr<const void>)>;
    void forEachPass(KeepOwner keep, absl::FunctionRef<void(Xjfx::EffectBinding*)> record);

    // The same in steps, on the recording thread: `begin` starts the current technique, then
    // `beginPass` for each pass from 0, and `end`. False, with nothing started, when the loaded
    // effect has no such technique (the effect has none, was released, or its reloaded file lacks
    // the name) or the context is withheld: there is nothing to draw, and the later steps do
    // nothing. A technique is begun on the binding held then: a walk between the steps drops that
    // binding, and the later steps do nothing, whatever asked for the context in between. A step
    // with no `begin` before it is the caller's error.
    bool begin();
    void beginPass(uint32_t pass);
    // Ends the technique and unbinds every view, once `keep` (the recorder's) has been given the
    // owners of every view the passes could name, as `forEachPass` gives them.
    void end(KeepOwner keep);
    // Whether a technique was begun on the binding held now and not ended.
    bool beginCalled() const;
    uint64_t numPasses() const;

    // Write a value into the binding; a parameter that no shader uses (or that the loaded effect
    // lacks) is skipped, and so is every write while the binding could not be set up (a context
    // made while the effect is released or refused binding) or the context is withheld. A
    // parameter whose kind, size or array layout in the loaded file is not what the overload
    // writes is left unset, with an ERROR (`EffectParameter::writableAs`). The parameter must
    // belong to this context's effect. A run of bytes (at most the parameter's size) is laid out
    // at the parameter's element stride.
    void set(const EffectParameter* handle, bool value);
    void set(const EffectParameter* handle, int32_t value);
    void set(const EffectParameter* handle, uint32_t value);
    void set(const EffectParameter* handle, float value);
    void set(const EffectParameter* handle, const std::array<float, 4>& value);
    void set(const EffectParameter* handle, const std::array<float, 16>& value);
    void set(const EffectParameter* handle, const void* data, uint32_t bytes);
    // A view is held by the context until the technique's draw ends (or a walk withholds the
    // context), and the binding names it only as long.
    void set(const EffectParameter* handle, HeldView<ari::ShaderResourceView> view);
    void set(const EffectParameter* handle, HeldView<ari::UnorderedAccessView> view);
    // A texture's whole view as a draw that samples it binds it (`BaseTexture::srvForDrawing`), held
    // as a view is. One missing and withheld, judged by the device's state and the target's record
    // read with it, binds nothing and leaves the slot withheld until the parameter is written again
    // or the views are unbound: while a slot is withheld the technique does not start, and the draw
    // draws nothing, as a draw into a withheld target does. One missing and not withheld (a texture
    // not loaded yet) binds nothing and draws.
    void set(const EffectParameter* handle, const ViewForBinding<ari::ShaderResourceView>& view);
    // A raw pointer is not a value any parameter takes (it would otherwise pass as a bool): a view is
    // written only as a HeldView.
    void set(const EffectParameter* handle, const volatile void* pointer) = delete;

    ManagedEffect& effect() const { return effect_; }

    // The binding, reached only while held: the holder has the walk lock of `recorder` (the render
    // command context of this context's index), so a release or reload, which replaces the binding
    // only while it holds every command context's walk lock, waits until the hold goes (and is
    // refused on the holding thread), and while a hold exists the context is not bound again
    // (`getContext` leaves its binding as it is): what is read through it stays. The steps and
    // writes of this context and draws on `recorder` may be made while it is held on the same
    // thread.
    class HeldBinding {
    public:
        // Neither moved nor copied: the hold ends on the thread, and with the scope, that made it.
        HeldBinding(HeldBinding&&) = delete;
        HeldBinding& operator=(HeldBinding&&) = delete;
        HeldBinding(const HeldBinding&) = delete;
        HeldBinding& operator=(const HeldBinding&) = delete;
        ~HeldBinding();
        Xjfx::EffectBinding& operator*() const { return *binding_; }
        Xjfx::EffectBinding* operator->() const { return binding_; }
        Xjfx::EffectBinding* get() const { return binding_; }

    private:
        friend class ManagedEffectContext;
        // The recorder's walk lock first, then the binding, counted in the context's holds.
        HeldBinding(const RenderCommandContext& recorder, ManagedEffectContext& context)
            : walk_(recorder.holdAgainstWalks()), binding_(&context.countHeldBinding()), context_(context) {}
        RenderCommandContext::WalkHold walk_;
        Xjfx::EffectBinding* binding_;
        // The context whose count of holds this hold is in.
        ManagedEffectContext& context_;
    };
    [[nodiscard]] HeldBinding holdBinding(const RenderCommandContext& recorder);
    // Whether the binding was set up for the effect's first technique (false while withheld).
    bool isBound() const;
    // Whether a release or reload dropped the binding since the context was last asked for.
    bool isWithheld() const;

private:
    friend class ManagedEffect;
    // What reads the handle objects (a write, the start or selection of a technique) holds: the
    // effect's read hold, then the context's lock, in the order of the walks, which hold the
    // effect and then withhold each context under its lock.
    struct ReadingLock {
        EffectHold effect;
        std::lock_guard<std::mutex> context;
    };
    [[nodiscard]] ReadingLock lockForReading() const;
    // Binds the effect as loaded now (under the context's lock); the caller holds the effect's lock.
    void bindToLoaded();
    // Binds the effect again when the next use asks for it (`bindsAgain`) and no hold of the
    // binding exists; one decision under the context's lock. The caller holds the effect's lock.
    void bindAgainUnlessHeld();
    // The binding under the context's lock.
    void bindHeld();
    // Drops the binding for an empty one of `next`, the compiled effect that stays; the caller
    // holds the effect's lock exclusively.
    void withhold(Xjfx::Effect& next);
    // Sets the current technique on the binding; false when there is nothing to start.
    bool startHeld();
    void endHeld(KeepOwner keep);
    // The binding was replaced (a walk dropped it, or the context was bound again): a technique
    // begun on the old one goes on as dropped.
    void bindingReplaced();
    // Whether a technique is begun on the binding held now; the caller holds the context's lock.
    bool beganHeld() const;
    // Whether the binding's set-up finished whole; the caller holds the context's lock.
    bool boundHeld() const;
    // Whether the next use binds the loaded effect again (withheld, or a GPU buffer was missing);
    // the caller holds the context's lock.
    bool bindsAgainHeld() const;
    // The checked binding handle of a parameter of this effect for a write; nothing when it is not
    // to be written. The caller holds the context's lock.
    std::optional<WritableParameter> writable(const EffectParameter* handle, ParameterWrite write,
                                              uint32_t bytes = 0) const;
    void set4Bytes(const EffectParameter* handle, Xjfx::UniformType type, const void* value);
    // Drops the views held for the binding; the caller holds the context's lock and has unbound them
    // (or dropped the binding).
    void dropHeldViews();
    // Keeps whether the view last written for `handle` was withheld.
    void markWithheldSlot(const EffectParameter* handle, bool withheld);

    ManagedEffect& effect_;
    // Held by every read and write of the binding and the technique, and by the walk that
    // withholds the context.
    mutable std::mutex lock_;
    std::optional<Xjfx::EffectBinding> binding_;
    // The owners of the views the binding names, by parameter; emptied whenever the binding stops
    // naming them.
    std::vector<std::pair<const EffectParameter*, HeldView<ari::ShaderResourceView>>> heldSRVs_;
    std::vector<std::pair<const EffectParameter*, HeldView<ari::UnorderedAccessView>>> heldUAVs_;
    // The owners of views a write replaced while the technique was started, for its end.
    std::vector<std::shared_ptr<const void>> replacedOwners_;
    // The parameters whose view was withheld when written, until written again or unbound.
    std::vector<const EffectParameter*> withheldSlots_;
    // Where the step-wise drawing of a technique stands. It belongs to the binding the technique
    // was begun on: replacing the binding (a walk, a rebinding) never makes a dropped technique's
    // steps reach the new binding.
    enum class Steps : uint8_t {
        // No technique begun: a step is the caller's error.
        NOT_BEGUN,
        // `begin` started nothing: the steps do nothing until `end`.
        NOTHING_STARTED,
        // Begun on the binding held now: the steps record with it.
        BEGUN,
        // Begun on a binding dropped since: the steps do nothing until `end`.
        BINDING_DROPPED,
    };
    EffectTechnique* currentTechnique_ = nullptr;
    Steps steps_ = Steps::NOT_BEGUN;
    // The passes of the technique begun, while `steps_` is BEGUN.
    uint64_t numPasses_ = 0;
    bool withheld_ = false;
    // Counts one more hold of the binding and hands the binding out (read under the lock, after
    // the holder took the recorder's walk lock).
    Xjfx::EffectBinding& countHeldBinding();
    // The holds of the binding (`HeldBinding`) that exist; under the context's lock.
    uint32_t heldBindings_ = 0;
};

using ManagedEffectPtr = SmartPointer<ManagedEffect>;

} // namespace Tavi
