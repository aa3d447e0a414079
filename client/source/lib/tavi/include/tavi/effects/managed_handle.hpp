// Effect handles that outlive reloads. The effect runtime names techniques and parameters by
// 8-byte handles that hold for one load of one compiled effect; a Tavi::EffectHandle pairs such a
// handle with the managed effect it belongs to and the name it was found by, and resolves that name
// again after every reload (a name the new file lacks leaves a null handle and keeps the name).
// The managed effect owns one EffectTechnique per technique and one EffectParameter per top-level
// parameter; users keep pointers to them across reloads and device resets. Any thread may read a
// handle object: every read takes the effect's read hold through the handle's link, so it answers
// for the effect as loaded before or after a reload or release on the main thread, never during.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tavi/device/recording_gate.hpp"
#include "xjfx/effect_desc.hpp"
#include "xjfx/effect_handle.hpp"

namespace Xjfx {
class Effect;
}

namespace Tavi {

class ManagedEffect;

// The null runtime handle.
inline constexpr Xjfx::EffectHandle INVALID_HANDLE{};

// What a writer puts into a parameter of a binding: a 4-byte value, a value of up to 16 bytes
// (4, 8, 12 or 16), a run of bytes, or a view.
enum class ParameterWrite : uint8_t {
    FourBytes,
    UpToSixteenBytes,
    Bytes,
    ShaderResourceView,
    UnorderedAccessView,
};

// A parameter's binding handle that has been checked against what a writer puts into it: its
// handle kind, size and array layout are the ones the write needs. Only
// `EffectParameter::writableAs` makes one, and the effect context writes only through it, so that
// a file whose parameter has another kind or size than its users write is never written as such.
class WritableParameter {
public:
    Xjfx::EffectHandle handle() const { return handle_; }

private:
    friend class EffectParameter;
    explicit WritableParameter(Xjfx::EffectHandle handle) : handle_(handle) {}
    Xjfx::EffectHandle handle_;
};

// A thread's hold of one managed effect's compiled state: a reader's (shared), or a walk's (a load,
// reload or release, exclusive). While it exists, no walk replaces or empties the compiled effect or
// rewrites the runtime state of the effect's handle objects. A thread knows the holds it has: a hold
// asked for while the thread holds the effect already takes nothing again (the reads of a handle
// inside `ManagedEffect::readLock`, or inside the walk that rewrites the handles). A walk is not
// begun inside a hold of the same effect on its thread. Made only by the effect.
// A hold in which the holder may record (`ManagedEffect::readLock`, a walk) passes the recording gate
// first (as a reader) when it takes the effect's lock, as every recorder does before it takes an
// object's lock: a holder that records (its own render command context, a draw) enters the gate it
// is inside already, and a device walk, which holds the gate as the writer and waits for the
// effect's lock to release it, never waits for a holder that waits for the gate. A hold for reads
// that record nothing (the reads and copies of a handle object) takes the effect's lock alone: it
// waits for nothing while it holds it, so a thread a walk waits for (the submission thread, a
// helper a holder joins) reads handles beside the walk. No recording hold of the same effect is
// asked for inside such a hold (it would take nothing, outside the gate).
class EffectHold {
public:
    EffectHold(const EffectHold&) = delete;
    EffectHold& operator=(const EffectHold&) = delete;
    ~EffectHold();

    // Whether this is the walk of `effect` (its exclusive hold, taken here or held already).
    bool walks(const ManagedEffect& effect) const;

private:
    friend class ManagedEffect;
    enum class Mode : uint8_t {
        // Shared, for a holder that may record: the gate first.
        Read,
        // Shared, for reads that record nothing: the lock alone.
        Look,
        // Exclusive, the gate first.
        Walk,
    };
    EffectHold(const ManagedEffect& effect, Mode mode);

    // Passed before the effect's lock is taken and let go after it is let go; empty when the
    // thread held the effect already.
    std::optional<RecordingGate::Reader> gate_;
    const ManagedEffect& effect_;
    // How the thread holds the effect (a read inside a walk is the walk's).
    Mode held_;
    // Whether this hold took the effect's lock (false: the thread held the effect already).
    bool took_;
    // The hold that took a lock on this thread before this one did (when `took_`).
    EffectHold* outer_ = nullptr;
};

// What marks the handle objects a managed effect keeps as its own members; made only by the effect.
class EffectsOwnHandle {
private:
    friend class ManagedEffect;
    EffectsOwnHandle() = default;
};

// The link of a handle object to its managed effect. A handle object the effect keeps as its member
// (made with `EffectsOwnHandle`) ends with the effect and holds it uncounted; every other one (a
// copy, a struct member's, one a user makes) holds a count of the effect, so the effect is not
// freed while it lives. A copy is counted whatever it was copied from; a member of the effect is
// never assigned to (readers on any thread read it, and the effect's tables name it by its name).
class EffectLink {
public:
    explicit EffectLink(ManagedEffect& effect);
    EffectLink(ManagedEffect& effect, const EffectsOwnHandle& own);
    EffectLink(const EffectLink& other);
    EffectLink& operator=(const EffectLink& other);
    ~EffectLink();

    ManagedEffect* get() const { return effect_; }
    ManagedEffect* operator->() const { return effect_; }
    // Whether this link holds a count of its effect (false: a member of the effect).
    bool counted() const { return counted_; }

private:
    // Takes a count of the effect; fatal when the effect is on its way out.
    static void count(const ManagedEffect& effect);
    static void uncount(const ManagedEffect& effect);

    ManagedEffect* effect_;
    bool counted_;
};

class EffectHandle {
public:
    // The name starts empty; the kinds fill it from the runtime's description.
    EffectHandle(ManagedEffect& effect, Xjfx::EffectHandle handle) : effect_(effect), handle_(handle) {}
    EffectHandle(ManagedEffect& effect, Xjfx::EffectHandle handle, const EffectsOwnHandle& own)
        : effect_(effect, own), handle_(handle) {}
    virtual ~EffectHandle() = default;
    // A copy takes the handle of `other` inside the effect's read hold.
    EffectHandle(const EffectHandle& other);
    EffectHandle& operator=(const EffectHandle& other);

    ManagedEffect* getEffect() const { return effect_.get(); }
    // The runtime handle when it names an entry of the effect as it is loaded now; else null.
    Xjfx::EffectHandle getHandle() const;
    // Whether the handle names an entry of the effect as it is loaded now.
    bool isValid() const { return !getHandle().isNull(); }
    const std::string& getName() const { return name_; }

    // The value of an annotation of this technique or parameter, read as T: one of bool, int,
    // unsigned int, float, const char* (text owned by the loaded effect), std::array<float, 4>
    // (vector) and std::array<float, 16> (matrix). Empty when this handle is null, the annotation
    // is missing or its value is not of that type.
    template <typename T>
    std::optional<T> getAnnotation(const char* name) const;
    // False for a null name or handle; otherwise whether the annotation exists.
    bool hasAnnotation(const char* name) const;

private:
    EffectLink effect_;

protected:
    // The one way to the compiled effect and to the runtime state of this object that walks
    // rewrite (`handle_`, and the kinds' loaded state): `read` runs inside the effect's read hold,
    // taken through the link (nothing is taken when the thread holds the effect already), and is
    // given the compiled effect and the handle when it names an entry of the effect as loaded
    // (else null), so a handle kept across a reload or release, or a struct member found from
    // counts the file gives, reaches no lookup that would end the process on a handle that is not
    // the effect's own. Defined where the handle objects are.
    template <typename Read>
    auto withEffectRead(Read&& read) const;
    // Whether `walk` is the walk of this object's effect (which the kinds' `onReload` runs in).
    bool inWalk(const EffectHold& walk) const;

    // Read and written only inside `withEffectRead` (or the walk).
    Xjfx::EffectHandle handle_;
    // Set when the object is made or assigned; no walk changes it.
    std::string name_;
};

class EffectTechnique : public EffectHandle {
public:
    // An empty object for containers: null handle, empty name.
    explicit EffectTechnique(ManagedEffect& effect) : EffectHandle(effect, INVALID_HANDLE) {}
    // A technique of the loaded effect; a handle the effect does not describe is fatal. The second
    // form is the effect's own member.
    EffectTechnique(ManagedEffect& effect, Xjfx::EffectHandle handle);
    EffectTechnique(ManagedEffect& effect, Xjfx::EffectHandle handle, const EffectsOwnHandle& own);
    ~EffectTechnique() override = default;
    EffectTechnique(const EffectTechnique&) = default;
    EffectTechnique& operator=(const EffectTechnique&) = default;

private:
    friend class ManagedEffect;
    // Finds the technique of the stored name in the newly loaded effect, inside the effect's walk.
    void onReload(const EffectHold& walk);
    // Takes the name from the runtime's description of the handle.
    void describe();
};

class EffectParameter : public EffectHandle {
public:
    // An empty object for containers: null handles, empty strings.
    explicit EffectParameter(ManagedEffect& effect);
    // A parameter (or struct member) of the loaded effect; a handle the effect does not describe
    // is fatal. The second form is the effect's own member.
    EffectParameter(ManagedEffect& effect, Xjfx::EffectHandle handle);
    EffectParameter(ManagedEffect& effect, Xjfx::EffectHandle handle, const EffectsOwnHandle& own);
    ~EffectParameter() override = default;
    // Copies own their strings: the description of a copy points at the copy's name and semantic.
    EffectParameter(const EffectParameter& other);
    EffectParameter& operator=(const EffectParameter& other);

    // The handle that writes this parameter into a binding: the handle itself, or null when no
    // shader of the effect uses the parameter (resource bind index 255) or the effect as loaded
    // now lacks it.
    Xjfx::EffectHandle getBindingHandle() const;
    // The binding handle, when the parameter as loaded takes what `write` puts into it (`bytes`
    // for a run of bytes): nothing for a parameter no shader uses, and nothing with one ERROR per
    // load for one of another kind, size or array layout than the write.
    std::optional<WritableParameter> writableAs(ParameterWrite write, uint32_t bytes = 0) const;
    const std::string& getSemantic() const { return semantic_; }
    // The description of the last load that had this parameter; its texts are this object's.
    Xjfx::EffectParameterDesc getDesc() const;

    // Copies the parameter's default value into `pData` (at most `bytes` bytes); false when the
    // effect has no default for it (not a value inside a uniform buffer). A null destination or a
    // count of 0 is fatal.
    bool getDefaultValue(void* pData, uint32_t bytes) const;
    // The parameter of a member of this struct parameter; not re-resolved on reload. Fatal unless
    // this is a struct and the index is below its member count; an invalid parameter when the
    // effect has no handle for the member (the member of a member).
    EffectParameter getStructMember(uint32_t memberIndex) const;

private:
    friend class ManagedEffect;
    // Finds the parameter of the stored name in the newly loaded effect and refreshes the
    // description when it is bound, inside the effect's walk. A name whose class, type, size or
    // handle kind differs from the first load's is treated as absent (a null handle, with a
    // WARNING): users write this object as the kind it was made as.
    void onReload(const EffectHold& walk);
    // What both parameter constructors do once the link is made.
    void describe(Xjfx::EffectHandle handle);
    // Copies the loaded state of `other` (inside its effect's read hold).
    void copyLoaded(const EffectParameter& other);
    void pointDescriptionAtOwnStrings();
    void updateBindingHandle();
    // Whether a handle and description of the loaded effect have the shape of the first load.
    bool hasShapeOf(Xjfx::EffectHandle handle, const Xjfx::EffectParameterDesc& desc) const;
    void rememberShape();

    // The loaded state: read and written only inside `withEffectRead` (or the walk).
    Xjfx::EffectHandle internalBindingHandle_;
    Xjfx::EffectParameterDesc desc_;
    std::string semantic_;
    // The shape of the first load (its texts are not used).
    Xjfx::EffectParameterDesc shapeDesc_;
    Xjfx::HandleType shapeHandleType_ = Xjfx::HandleType::Invalid;
    uint16_t shapeParamSize_ = 0;
    // Whether a write of another kind or size was logged since the last load; render contexts on
    // several threads write one parameter.
    mutable std::atomic<bool> mismatchLogged_{false};
};

extern template std::optional<bool> EffectHandle::getAnnotation<bool>(const char*) const;
extern template std::optional<int> EffectHandle::getAnnotation<int>(const char*) const;
extern template std::optional<unsigned int> EffectHandle::getAnnotation<unsigned int>(const char*) const;
extern template std::optional<float> EffectHandle::getAnnotation<float>(const char*) const;
extern template std::optional<const char*> EffectHandle::getAnnotation<const char*>(const char*) const;
extern template std::optional<std::array<float, 4>>
EffectHandle::getAnnotation<std::array<float, 4>>(const char*) const;
extern template std::optional<std::array<float, 16>>
EffectHandle::getAnnotation<std::array<float, 16>>(const char*) const;

} // namespace Tavi
