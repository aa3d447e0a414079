// Managed effects: loading a compiled effect file into the effect runtime, the handle objects and
// their search tables, reloads that keep the handles, and the per-context drawing state.
#include "tavi/effects/managed_effect.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ari/error_types.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/effect_interface.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/status.hpp"

namespace Tavi {

namespace {

constexpr char EFFECT_SIGNATURE[4] = {'A', 'R', 'I', 'E'};

// The effect a handle holds until its first load compiles one. It reaches no render context: an
// empty effect makes nothing, and a handle may be made on any thread, also while the context ends.
std::unique_ptr<Xjfx::Effect> makeEmptyEffect() { return std::make_unique<Xjfx::Effect>(nullptr, ""); }

// The holds on this thread that took their effect's lock, the latest first, linked through the
// holds themselves (each lives in its scope on the thread): a hold asked for again takes nothing. A
// plain pointer without an end, so a hold taken by the exit's work, after the exiting thread's
// thread_local objects have ended, finds the thread's holds as they are.
constinit thread_local EffectHold* t_latestHold = nullptr;

} // namespace

WalkFirstLock::WalkFirstLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int made = pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    RQ_ASSERT_TEXT(made == 0, "the compiled effect's lock is made");
}

WalkFirstLock::~WalkFirstLock() { pthread_rwlock_destroy(&lock_); }

void WalkFirstLock::lock() { RQ_ASSERT(pthread_rwlock_wrlock(&lock_) == 0); }

void WalkFirstLock::unlock() { RQ_ASSERT(pthread_rwlock_unlock(&lock_) == 0); }

void WalkFirstLock::lock_shared() { RQ_ASSERT(pthread_rwlock_rdlock(&lock_) == 0); }

void WalkFirstLock::unlock_shared() { RQ_ASSERT(pthread_rwlock_unlock(&lock_) == 0); }

EffectHold::EffectHold(const ManagedEffect& effect, Mode mode) : effect_(effect), held_(mode), took_(false) {
    for (const EffectHold* held = t_latestHold; held != nullptr; held = held->outer_) {
        if (&held->effect_ != &effect)
            continue;
        // A walk inside a hold of the same effect on this thread would wait for itself.
        RQ_ASSERT_TEXT(mode != Mode::Walk, "a walk of an effect is not begun inside a hold of it on the same thread");
        held_ = held->held_;
        return;
    }
    switch (mode) {
    case Mode::Read:
        gate_.emplace();
        effect.compiledLock_.lock_shared();
        break;
    case Mode::Look:
        effect.compiledLock_.lock_shared();
        break;
    case Mode::Walk:
        gate_.emplace();
        effect.compiledLock_.lock();
        break;
    }
    outer_ = t_latestHold;
    t_latestHold = this;
    took_ = true;
}

EffectHold::~EffectHold() {
    if (!took_) {
        return;
    }
    for (EffectHold** link = &t_latestHold; *link != nullptr; link = &(*link)->outer_) {
        if (*link == this) {
            *link = outer_;
            break;
        }
    }
    switch (held_) {
    case Mode::Read:
    case Mode::Look:
        effect_.compiledLock_.unlock_shared();
        break;
    case Mode::Walk:
        effect_.compiledLock_.unlock();
        break;
    }
}

bool EffectHold::walks(const ManagedEffect& effect) const {
    switch (held_) {
    case Mode::Walk:
        return &effect_ == &effect;
    case Mode::Read:
    case Mode::Look:
        return false;
    }
    return false;
}

EffectHold ManagedEffect::readLock() const { return EffectHold(*this, EffectHold::Mode::Read); }

EffectHold ManagedEffect::lookLock() const { return EffectHold(*this, EffectHold::Mode::Look); }

EffectHold ManagedEffect::walk() { return EffectHold(*this, EffectHold::Mode::Walk); }

ManagedEffect::ManagedEffect(ResourceID resourceId) : resourceId_(resourceId), internalEffect_(makeEmptyEffect()) {}

ManagedEffectPtr ManagedEffect::makeUnshared(ResourceID resourceId) {
    if (const auto manager = Singleton<EffectManager>::borrow()) {
        return manager->makeUnshared(resourceId);
    }
    // No manager would release what it compiled at its end: it compiles nothing.
    ManagedEffectPtr effect(new ManagedEffect(resourceId));
    effect->managerEnded_ = true;
    return effect;
}

ManagedEffect::~ManagedEffect() {
    // Any thread may drop the last reference, also while the manager goes.
    if (const auto manager = Singleton<EffectManager>::borrow()) {
        manager->deleteEffect(this);
    }
    // No recorder reaches an effect nobody holds: its contexts go with it.
}

std::string ManagedEffect::path() const { return resmgr::getResourcePath(resourceId_); }

bool ManagedEffect::load() {
    RQ_ASSERT_TEXT(handles_.load(std::memory_order_acquire) == nullptr, "no handle objects before the first load");
    // An effect is loaded before it is handed out: only a context asked for before the first load
    // (an unshared effect's owner may ask) could be drawn with meanwhile, and then the load holds
    // every recording as a reload does. Nothing when the load needs that hold and lacks it.
    const auto loadHeld = [this](const RenderCommandContext::NoneRecording* none) -> std::optional<bool> {
        const EffectHold walking = walk();
        // No context is made while the lock is held exclusively.
        if (none == nullptr && anyContextMade()) {
            return std::nullopt;
        }
        std::optional<std::unique_ptr<Xjfx::Effect>> loadedEffect = loadXJFX();
        if (!loadedEffect) {
            return false;
        }
        if (*loadedEffect != nullptr) {
            if (none != nullptr) {
                replaceCompiled(std::move(*loadedEffect), *none);
            } else {
                // No context names the empty effect that goes.
                internalEffect_ = std::move(*loadedEffect);
                markCompiled();
            }
        }
        loaded_ = true;
        if (compiled_) {
            fillHandles();
        }
        return true;
    };
    if (const std::optional<bool> loadedFile = loadHeld(nullptr)) {
        return *loadedFile;
    }
    // Refused (false, nothing loaded) inside a hold of a recording on this thread.
    bool loadedFile = false;
    (void)RenderCommandContext::whileNoneRecords(
        [&](const RenderCommandContext::NoneRecording& none) { loadedFile = *loadHeld(&none); });
    return loadedFile;
}

bool ManagedEffect::anyContextMade() {
    const std::lock_guard making(contextsLock_);
    return std::any_of(contexts_.begin(), contexts_.end(), [](const auto& slot) { return slot != nullptr; });
}

bool ManagedEffect::reloadIfReleased() {
    {
        // Loads run on workers; only the main thread releases and reloads, so the answer holds
        // until the reload below takes the lock again.
        const EffectHold reading = lookLock();
        if (!loaded_ || compiled_) {
            return true;
        }
    }
    return reload();
}

bool ManagedEffect::reloadIfLoaded() {
    {
        // Only the main thread reloads; a first load on a worker that ends meanwhile is read again.
        const EffectHold reading = lookLock();
        if (!loaded_) {
            return true;
        }
    }
    return reload();
}

void ManagedEffect::fillHandles() {
    RQ_ASSERT(madeHandles_ == nullptr);
    Xjfx::EffectDesc desc;
    internalEffect_->getDesc(&desc);

    auto made = std::make_unique<Handles>();
    // The effect's own members: they end with it and hold it uncounted.
    const EffectsOwnHandle own;
    const uint16_t techniqueCount = ZQ::range_check_cast<uint16_t>(desc.techniques);
    made->techniques.reserve(techniqueCount);
    for (uint16_t index = 0; index < techniqueCount; ++index) {
        made->techniques.emplace_back(*this, internalEffect_->getTechnique(index), own);
    }
    made->parameters.reserve(desc.parameters);
    for (uint32_t index = 0; index < desc.parameters; ++index) {
        made->parameters.emplace_back(*this, internalEffect_->getParameter(INVALID_HANDLE, index), own);
    }
    made->techniqueTable.reserve(made->techniques.size());
    for (EffectTechnique& technique : made->techniques) {
        made->techniqueTable.insert_or_assign(std::string_view(technique.getName()), &technique);
    }
    made->parameterTable.reserve(made->parameters.size());
    for (EffectParameter& parameter : made->parameters) {
        made->parameterTable.insert_or_assign(std::string_view(parameter.getName()), &parameter);
    }
    madeHandles_ = std::move(made);
    handles_.store(madeHandles_.get(), std::memory_order_release);
}

const std::vector<EffectTechnique>& ManagedEffect::techniques() const {
    static const std::vector<EffectTechnique>& none = *new std::vector<EffectTechnique>();
    const Handles* const handles = handles_.load(std::memory_order_acquire);
    return handles != nullptr ? handles->techniques : none;
}

const std::vector<EffectParameter>& ManagedEffect::parameters() const {
    static const std::vector<EffectParameter>& none = *new std::vector<EffectParameter>();
    const Handles* const handles = handles_.load(std::memory_order_acquire);
    return handles != nullptr ? handles->parameters : none;
}

std::optional<std::unique_ptr<Xjfx::Effect>> ManagedEffect::loadXJFX() {
    // Past its manager's end the resource system may name no path any more: the answer comes first.
    if (managerEnded_) {
        TAVI_LOG(INFO, "ManagedEffect: effect %llu outlived its manager and is not made again\n",
                 static_cast<unsigned long long>(resourceId_.value));
        return std::nullopt;
    }
    const std::string effectPath = path();
    if (effectPath.empty()) {
        TAVI_LOG(ERROR, "ManagedEffect: effect %llu has no source path\n",
                 static_cast<unsigned long long>(resourceId_.value));
        return std::nullopt;
    }
    if (const auto manager = Singleton<EffectManager>::borrow()) {
        manager->requestAsset(effectPath, 1);
    }

    const SmartPointer<BinaryBlock> block = EffectHelpers::loadEffectBinary(effectPath);
    if (!block) {
        TAVI_LOG(ASSET, "ManagedEffect: failed to read effect '%s'\n", effectPath.c_str());
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(block->len());
    if (length <= sizeof(EFFECT_SIGNATURE) || std::memcmp(block->cdata(), EFFECT_SIGNATURE, 4) != 0) {
        TAVI_LOG(ASSET, "ManagedEffect: '%s' has incorrect XJFX signature\n", effectPath.c_str());
        return std::nullopt;
    }

    // The file is read into a new compiled effect, which replaces the loaded one only when the
    // effect runtime takes it: a damaged file keeps the last good version.
    // One reading of the device's state judges a file the effect runtime refuses: without a device
    // that makes objects the effect waits, empty, for the device to be back. A refusal of the
    // device itself comes back with its own reason, read when the device refused.
    // Loads run on workers: the render context is borrowed for the whole making, and with none
    // (before start-up, or once its end has begun) nothing is made.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        TAVI_LOG(ERROR, "ManagedEffect: no render context to make effect '%s'\n", effectPath.c_str());
        return std::nullopt;
    }
    EffectInterface* const effects = context->effectInterface();
    if (effects == nullptr) {
        return std::nullopt;
    }
    const bool deviceMadeObjects = makesObjects(context->deviceState());
    std::unique_ptr<Xjfx::Effect> fresh = std::make_unique<Xjfx::Effect>(context.get(), "");
    const int32_t status = fresh->init(effects, block->cdata(), length);
    if (status < 0) {
        if (status != Xjfx::status::DEVICE_MAKES_NONE && deviceMadeObjects) {
            TAVI_LOG(ERROR, "ManagedEffect: failed to create effect '%s' (reason = %s)\n", effectPath.c_str(),
                     ari::errorAsString(static_cast<ari::OpStatus>(status)).c_str());
            return std::nullopt;
        }
        // Without a device that makes objects the effect stays empty until the device is back,
        // when the effect manager reloads every empty effect.
        return std::unique_ptr<Xjfx::Effect>();
    }
    // The handle objects number techniques in 16 bits, one fewer than the effect runtime takes: a
    // file with more is refused as a whole.
    Xjfx::EffectDesc desc;
    fresh->getDesc(&desc);
    if (desc.techniques > std::numeric_limits<uint16_t>::max()) {
        TAVI_LOG(ERROR, "ManagedEffect: '%s' has %u techniques, more than %u\n", effectPath.c_str(), desc.techniques,
                 unsigned{std::numeric_limits<uint16_t>::max()});
        return std::nullopt;
    }
    return fresh;
}

void ManagedEffect::replaceCompiled(std::unique_ptr<Xjfx::Effect> fresh,
                                    const RenderCommandContext::NoneRecording& none) {
    // The drawing contexts hold bindings to the compiled effect they were made for: they are
    // withheld, with empty bindings of the new one, before the old one goes, while no draw reads
    // either.
    withholdContexts(*fresh, none);
    internalEffect_ = std::move(fresh);
    markCompiled();
}

void ManagedEffect::markCompiled() {
    compiled_ = true;
    contentVersion_.fetch_add(1, std::memory_order_acq_rel);
}

bool ManagedEffect::reload() {
    RQ_ASSERT(core::threading::MainThreadTracker::isCurrentThreadMain());
    // Admitted as a device walk is: refused (false, the effect as it was, an ERROR) inside a scene
    // or inside a hold of a recording on this thread.
    if (!DeviceCallback::walkGateOpenHere("ManagedEffect::reload")) {
        return false;
    }
    // A reload is a walk like the device's: every recording is held first (a draw or a holder of
    // a binding finishes on the old effect, or begins on the withheld context and records
    // nothing), then the compiled effect's lock.
    // Refused (false, everything as it was) inside a hold of a recording on this thread.
    bool reloaded = false;
    (void)RenderCommandContext::whileNoneRecords([&](const RenderCommandContext::NoneRecording& none) {
        // Held across the swap and the handle updates: a reader sees the old effect with the old
        // handles or the new one with the new.
        const EffectHold walking = walk();
        std::optional<std::unique_ptr<Xjfx::Effect>> loadedEffect = loadXJFX();
        if (!loadedEffect) {
            return;
        }
        // The drawing contexts go with the compiled effect they were made for.
        if (*loadedEffect != nullptr) {
            replaceCompiled(std::move(*loadedEffect), none);
        } else {
            releaseCompiled(walking, none);
        }
        reloaded = true;
        if (madeHandles_ == nullptr) {
            // The first load ran while the device was unusable and found nothing to make handles of.
            if (compiled_) {
                fillHandles();
            }
            return;
        }
        findHandleNames(walking);
    });
    return reloaded;
}

bool ManagedEffect::release() {
    return RenderCommandContext::whileNoneRecords([this](const RenderCommandContext::NoneRecording& none) {
        const EffectHold walking = walk();
        releaseCompiled(walking, none);
    });
}

void ManagedEffect::releaseOwn() {
    // No other thread reaches the effect and no context was made of it: there is nothing to
    // withhold and no recording to hold.
    const EffectHold walking = walk();
    RQ_ASSERT_TEXT(!anyContextMade(), "an effect released as this thread's own has no context");
    emptyCompiled(walking);
}

void ManagedEffect::outliveManager() {
    (void)RenderCommandContext::whileNoneRecords([this](const RenderCommandContext::NoneRecording& none) {
        const EffectHold walking = walk();
        managerEnded_ = true;
        releaseCompiled(walking, none);
    });
}

void ManagedEffect::releaseCompiled(const EffectHold& walk, const RenderCommandContext::NoneRecording& none) {
    withholdContexts(*internalEffect_, none);
    emptyCompiled(walk);
}

void ManagedEffect::emptyCompiled(const EffectHold& walk) {
    internalEffect_->clear();
    compiled_ = false;
    contentVersion_.fetch_add(1, std::memory_order_acq_rel);
    // The handles of the emptied effect name nothing: every handle object finds its name in it
    // (and gets a null handle), as after a reload of a file that lacks it.
    findHandleNames(walk);
}

void ManagedEffect::findHandleNames(const EffectHold& walk) {
    if (madeHandles_ == nullptr) {
        return;
    }
    for (EffectTechnique& technique : madeHandles_->techniques) {
        technique.onReload(walk);
    }
    for (EffectParameter& parameter : madeHandles_->parameters) {
        parameter.onReload(walk);
    }
}

void ManagedEffect::withholdContexts(Xjfx::Effect& next, const RenderCommandContext::NoneRecording& /*none*/) {
    // Recorders keep pointers to the contexts: they stay, each dropping its binding under its own
    // lock, which a recorder holds while it writes or draws through the context.
    for (const auto& context : contexts_) {
        if (context) {
            context->withhold(next);
        }
    }
}

void ManagedEffect::answerMissing(const Handles* handles, const char* what, std::string_view name,
                                  bool required) const {
    if (!required) {
        return;
    }
    // One reading of the handle objects (the caller's, the one it searched) decides: made, they
    // name every technique and parameter of the file as compiled, which lacks this one; not made,
    // the file has not been compiled yet (first loaded while the device made no objects, or never
    // loaded), and the name is looked up again once the creation walk compiles it.
    switch (handles != nullptr ? Names::COMPILED : Names::NOT_COMPILED_YET) {
    case Names::COMPILED:
        TAVI_LOG(ERROR, "ManagedEffect: %s has no %s %.*s; nothing is drawn with it\n", path().c_str(), what,
                 static_cast<int>(name.size()), name.data());
        return;
    case Names::NOT_COMPILED_YET:
        TAVI_LOG(INFO, "ManagedEffect: %s is not compiled yet; its %s %.*s is found once it is\n", path().c_str(), what,
                 static_cast<int>(name.size()), name.data());
        return;
    }
}

EffectTechnique* ManagedEffect::getTechniqueByName(std::string_view name, bool required) {
    const Handles* const handles = handles_.load(std::memory_order_acquire);
    if (handles != nullptr) {
        const auto it = handles->techniqueTable.find(name);
        if (it != handles->techniqueTable.end()) {
            return it->second;
        }
    }
    answerMissing(handles, "technique", name, required);
    return nullptr;
}

EffectParameter* ManagedEffect::getParameterByName(std::string_view name, bool required) {
    const Handles* const handles = handles_.load(std::memory_order_acquire);
    if (handles != nullptr) {
        const auto it = handles->parameterTable.find(name);
        if (it != handles->parameterTable.end()) {
            return it->second;
        }
    }
    answerMissing(handles, "parameter", name, required);
    return nullptr;
}

EffectParameter* ManagedEffect::getParameterBySemantic(std::string_view semantic, bool required) {
    Handles* const handles = handles_.load(std::memory_order_acquire);
    if (handles != nullptr) {
        const auto it = std::find_if(handles->parameters.begin(), handles->parameters.end(),
                                     [semantic](const EffectParameter& p) { return p.getSemantic() == semantic; });
        if (it != handles->parameters.end()) {
            return &*it;
        }
    }
    answerMissing(handles, "parameter with semantic", semantic, required);
    return nullptr;
}

ManagedEffectContext* ManagedEffect::getContext(uint32_t contextIndex) {
    RQ_ASSERT(contextIndex < MAX_RENDER_COMMAND_CONTEXTS);
    // The compiled effect stays as it is while the context is made or bound again: a walk that
    // withholds the contexts holds the lock exclusively.
    const EffectHold reading = readLock();
    const std::lock_guard making(contextsLock_);
    std::unique_ptr<ManagedEffectContext>& slot = contexts_[contextIndex];
    if (!slot) {
        slot = std::make_unique<ManagedEffectContext>(*this);
    } else {
        slot->bindAgainUnlessHeld();
    }
    return slot.get();
}

// ---- ManagedEffectContext ----

ManagedEffectContext::ManagedEffectContext(ManagedEffect& effect) : effect_(effect) { bindToLoaded(); }

ManagedEffectContext::ReadingLock ManagedEffectContext::lockForReading() const {
    return ReadingLock{effect_.readLock(), std::lock_guard(lock_)};
}

void ManagedEffectContext::bindToLoaded() {
    const std::lock_guard lock(lock_);
    bindHeld();
}

void ManagedEffectContext::bindAgainUnlessHeld() {
    const std::lock_guard lock(lock_);
    // A holder reads the binding until its hold goes: the next asking after that binds again.
    if (heldBindings_ == 0 && bindsAgainHeld()) {
        bindHeld();
    }
}

void ManagedEffectContext::bindHeld() {
    binding_.emplace(effect_.getInternalEffect());
    (void)binding_->init();
    // The technique the user selected stays selected: the handle objects outlive the loads, and
    // `begin` starts it only while the effect as loaded has it. A context none was selected for
    // yet draws the effect's first.
    if (currentTechnique_ == nullptr && !effect_.techniques().empty()) {
        currentTechnique_ = const_cast<EffectTechnique*>(&effect_.techniques().front());
    }
    bindingReplaced();
    withheld_ = false;
    dropHeldViews();
}

void ManagedEffectContext::withhold(Xjfx::Effect& next) {
    const std::lock_guard lock(lock_);
    // An empty binding of the compiled effect that stays: the old one's copies and views go. The
    // caller holds every walk lock, so a holder of the binding has let go first.
    binding_.emplace(next);
    bindingReplaced();
    withheld_ = true;
    dropHeldViews();
}

void ManagedEffectContext::bindingReplaced() {
    switch (steps_) {
    case Steps::BEGUN:
        // The technique was begun on the binding that is gone: its later steps do nothing.
        steps_ = Steps::BINDING_DROPPED;
        numPasses_ = 0;
        break;
    case Steps::NOT_BEGUN:
    case Steps::NOTHING_STARTED:
    case Steps::BINDING_DROPPED:
        break;
    }
}

ManagedEffectContext::HeldBinding ManagedEffectContext::holdBinding(const RenderCommandContext& recorder) {
    // The binding is replaced only under the recorder's walk lock (a walk holds every one, and the
    // recorder's own rebinding holds its own): read once that lock is held.
    return HeldBinding(recorder, *this);
}

Xjfx::EffectBinding& ManagedEffectContext::countHeldBinding() {
    const std::lock_guard lock(lock_);
    ++heldBindings_;
    return *binding_;
}

ManagedEffectContext::HeldBinding::~HeldBinding() {
    const std::lock_guard lock(context_.lock_);
    --context_.heldBindings_;
}

bool ManagedEffectContext::isWithheld() const {
    const std::lock_guard lock(lock_);
    return withheld_;
}

bool ManagedEffectContext::isBound() const {
    const std::lock_guard lock(lock_);
    return boundHeld();
}

bool ManagedEffectContext::boundHeld() const {
    switch (binding_->setUp()) {
    case Xjfx::BindingSetUp::WHOLE:
        return true;
    case Xjfx::BindingSetUp::NOT_SET_UP:
    case Xjfx::BindingSetUp::REFUSED_BY_THE_EFFECT:
    case Xjfx::BindingSetUp::BUFFER_MISSING:
        return false;
    }
    return false;
}

bool ManagedEffectContext::bindsAgainHeld() const {
    if (withheld_) {
        return true;
    }
    // A set-up that found a GPU buffer missing asks for it again at the next use; one the effect
    // refused is refused again until the effect is loaded anew, which withholds the context.
    switch (binding_->setUp()) {
    case Xjfx::BindingSetUp::NOT_SET_UP:
    case Xjfx::BindingSetUp::BUFFER_MISSING:
        return true;
    case Xjfx::BindingSetUp::WHOLE:
    case Xjfx::BindingSetUp::REFUSED_BY_THE_EFFECT:
        return false;
    }
    return false;
}

bool ManagedEffectContext::beganHeld() const {
    switch (steps_) {
    case Steps::BEGUN:
        return true;
    case Steps::NOT_BEGUN:
    case Steps::NOTHING_STARTED:
    case Steps::BINDING_DROPPED:
        return false;
    }
    return false;
}

bool ManagedEffectContext::beginCalled() const {
    const std::lock_guard lock(lock_);
    return beganHeld();
}

uint64_t ManagedEffectContext::numPasses() const {
    const std::lock_guard lock(lock_);
    return numPasses_;
}

EffectTechnique* ManagedEffectContext::currentTechnique() const {
    const std::lock_guard lock(lock_);
    return currentTechnique_;
}

void ManagedEffectContext::currentTechnique(EffectTechnique* technique) {
    RQ_ASSERT_TEXT(technique && technique->getEffect() == &effect_, "technique && technique->getEffect() == &effect_");
    const std::lock_guard lock(lock_);
    currentTechnique_ = technique;
}

bool ManagedEffectContext::selectTechnique(EffectTechnique* technique) {
    RQ_ASSERT_TEXT(technique && technique->getEffect() == &effect_, "technique && technique->getEffect() == &effect_");
    const ReadingLock lock = lockForReading();
    if (withheld_ || !technique->isValid()) {
        return false;
    }
    currentTechnique_ = technique;
    return true;
}

bool ManagedEffectContext::startHeld() {
    // A texture slot written with a withheld view has nothing to sample: nothing is drawn.
    if (!withheldSlots_.empty()) {
        return false;
    }
    // The technique object outlives the loads of its effect: its handle names nothing once the
    // effect is released or the file reloaded without it, and the runtime ends the process on such
    // a handle. A withheld context has no binding of the loaded effect to start, and one whose
    // binding is not whole has nothing to draw with.
    if (withheld_ || !boundHeld() || currentTechnique_ == nullptr || !currentTechnique_->isValid()) {
        return false;
    }
    binding_->setTechnique(currentTechnique_->getHandle());
    return true;
}

void ManagedEffectContext::endHeld(KeepOwner keep) {
    // The recorded commands name the held views, and those a pass replaced: the recorder keeps
    // them past the unbinding.
    for (const auto& [parameter, view] : heldSRVs_) {
        keep(view.viewOwner());
        keep(view.resourceOwner());
    }
    for (const auto& [parameter, view] : heldUAVs_) {
        keep(view.viewOwner());
        keep(view.resourceOwner());
    }
    for (std::shared_ptr<const void>& owner : replacedOwners_) {
        keep(std::move(owner));
    }
    std::fill(binding_->srvs.begin(), binding_->srvs.end(), nullptr);
    std::fill(binding_->uavs.begin(), binding_->uavs.end(), nullptr);
    dropHeldViews();
}

void ManagedEffectContext::forEachPass(KeepOwner keep, absl::FunctionRef<void(Xjfx::EffectBinding*)> record) {
    const ReadingLock lock = lockForReading();
    if (!startHeld()) {
        return;
    }
    const uint64_t passes = binding_->curTech_->passes.size();
    for (uint32_t pass = 0; pass < passes; ++pass) {
        binding_->beginPass(pass);
        record(&*binding_);
    }
    endHeld(keep);
}

bool ManagedEffectContext::begin() {
    const ReadingLock lock = lockForReading();
    if (!startHeld()) {
        steps_ = Steps::NOTHING_STARTED;
        numPasses_ = 0;
        return false;
    }
    steps_ = Steps::BEGUN;
    numPasses_ = binding_->curTech_->passes.size();
    return true;
}

void ManagedEffectContext::beginPass(uint32_t pass) {
    const std::lock_guard lock(lock_);
    switch (steps_) {
    case Steps::NOT_BEGUN:
        RQ_ASSERT_TEXT(false, "beginCalled()");
        return;
    case Steps::NOTHING_STARTED:
    case Steps::BINDING_DROPPED:
        // `begin` started nothing, or a walk dropped the binding it was begun on (whatever asked
        // for the context since): there is no technique to go on with.
        return;
    case Steps::BEGUN:
        break;
    }
    RQ_ASSERT(pass < numPasses_);
    binding_->beginPass(pass);
}

void ManagedEffectContext::end(KeepOwner keep) {
    const std::lock_guard lock(lock_);
    switch (steps_) {
    case Steps::NOT_BEGUN:
        RQ_ASSERT_TEXT(false, "beginCalled()");
        return;
    case Steps::NOTHING_STARTED:
    case Steps::BINDING_DROPPED:
    case Steps::BEGUN:
        // Whatever was begun, the views written into the binding held now are unbound.
        break;
    }
    endHeld(keep);
    steps_ = Steps::NOT_BEGUN;
    numPasses_ = 0;
}

std::optional<WritableParameter> ManagedEffectContext::writable(const EffectParameter* handle, ParameterWrite write,
                                                                uint32_t bytes) const {
    RQ_ASSERT_TEXT(handle && &effect_ == handle->getEffect(), "&effect_ == handle->getEffect()");
    // A binding that was not set up (or was dropped by a walk) has no copies or view tables to
    // write into.
    if (!boundHeld()) {
        return std::nullopt;
    }
    return handle->writableAs(write, bytes);
}

void ManagedEffectContext::set4Bytes(const EffectParameter* handle, Xjfx::UniformType type, const void* value) {
    const ReadingLock lock = lockForReading();
    if (const auto parameter = writable(handle, ParameterWrite::FourBytes)) {
        binding_->effect_.setShaderParameter4B(*binding_, parameter->handle(), type, value);
    }
}

void ManagedEffectContext::set(const EffectParameter* handle, bool value) {
    const uint32_t word = value ? 1u : 0u;
    set4Bytes(handle, Xjfx::UniformType::Bool, &word);
}

void ManagedEffectContext::set(const EffectParameter* handle, int32_t value) {
    set4Bytes(handle, Xjfx::UniformType::Int, &value);
}

void ManagedEffectContext::set(const EffectParameter* handle, uint32_t value) {
    set4Bytes(handle, Xjfx::UniformType::UInt, &value);
}

void ManagedEffectContext::set(const EffectParameter* handle, float value) {
    set4Bytes(handle, Xjfx::UniformType::Float, &value);
}

void ManagedEffectContext::set(const EffectParameter* handle, const std::array<float, 4>& value) {
    const ReadingLock lock = lockForReading();
    if (const auto parameter = writable(handle, ParameterWrite::UpToSixteenBytes)) {
        binding_->effect_.setShaderParameter16B(*binding_, parameter->handle(), Xjfx::UniformType::Float, value.data());
    }
}

void ManagedEffectContext::set(const EffectParameter* handle, const std::array<float, 16>& value) {
    set(handle, value.data(), static_cast<uint32_t>(sizeof(value)));
}

void ManagedEffectContext::set(const EffectParameter* handle, const void* data, uint32_t bytes) {
    const ReadingLock lock = lockForReading();
    if (const auto parameter = writable(handle, ParameterWrite::Bytes, bytes)) {
        binding_->effect_.setShaderParameterArray(*binding_, parameter->handle(), data, bytes);
    }
}

namespace {

// Keeps `view` as the one owner held for `handle`, in place of the one held before. While a
// technique is started the one replaced may be named by a pass recorded already: its owners go to
// `replaced`, which the technique's end hands to the recorder.
template <class View>
void holdFor(std::vector<std::pair<const EffectParameter*, HeldView<View>>>& held, const EffectParameter* handle,
             HeldView<View>&& view, bool started, std::vector<std::shared_ptr<const void>>& replaced) {
    for (auto& entry : held) {
        if (entry.first == handle) {
            if (started) {
                replaced.push_back(entry.second.viewOwner());
                replaced.push_back(entry.second.resourceOwner());
            }
            entry.second = std::move(view);
            return;
        }
    }
    held.emplace_back(handle, std::move(view));
}

} // namespace

void ManagedEffectContext::set(const EffectParameter* handle, HeldView<ari::ShaderResourceView> view) {
    const ReadingLock lock = lockForReading();
    if (const auto parameter = writable(handle, ParameterWrite::ShaderResourceView)) {
        binding_->effect_.setSRV(*binding_, parameter->handle(), view.get());
        holdFor(heldSRVs_, handle, std::move(view), beganHeld(), replacedOwners_);
        markWithheldSlot(handle, false);
    }
}

void ManagedEffectContext::set(const EffectParameter* handle, const ViewForBinding<ari::ShaderResourceView>& view) {
    const ReadingLock lock = lockForReading();
    if (const auto parameter = writable(handle, ParameterWrite::ShaderResourceView)) {
        HeldView<ari::ShaderResourceView> held(view.surface);
        binding_->effect_.setSRV(*binding_, parameter->handle(), held.get());
        holdFor(heldSRVs_, handle, std::move(held), beganHeld(), replacedOwners_);
        markWithheldSlot(handle, Tavi::isWithheld(view));
    }
}

void ManagedEffectContext::markWithheldSlot(const EffectParameter* handle, bool withheld) {
    const auto it = std::find(withheldSlots_.begin(), withheldSlots_.end(), handle);
    if (withheld && it == withheldSlots_.end()) {
        withheldSlots_.push_back(handle);
    } else if (!withheld && it != withheldSlots_.end()) {
        withheldSlots_.erase(it);
    }
}

void ManagedEffectContext::set(const EffectParameter* handle, HeldView<ari::UnorderedAccessView> view) {
    const ReadingLock lock = lockForReading();
    if (const auto parameter = writable(handle, ParameterWrite::UnorderedAccessView)) {
        binding_->effect_.setUAV(*binding_, parameter->handle(), view.get());
        holdFor(heldUAVs_, handle, std::move(view), beganHeld(), replacedOwners_);
    }
}

void ManagedEffectContext::dropHeldViews() {
    heldSRVs_.clear();
    heldUAVs_.clear();
    replacedOwners_.clear();
    withheldSlots_.clear();
}

} // namespace Tavi
