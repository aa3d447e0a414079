// Tavi::RenderTargetCache: render targets lent out by description. A caller that needs a render
// target of some description for a while asks the cache for the pool of that description
// (`normalizeParamsAndGetPool`) and the pool for a target (`getTarget`). The pool hands out a
// target that the asking render command context does not hold already and keeps it locked for
// that context until the returned handle is dropped; it makes a new target only when every target
// it has is busy for that context. A pool that had to grow schedules a garbage-collection pass on
// the main thread, which destroys the targets not handed out in the frame the pass runs in and the
// pools left empty that nobody holds.
//
// Threads: `getTarget` runs on any thread (one per render command context) and reuses a target
// with one compare-exchange on its context mask; growth and id registration of a pool are
// serialised by the pool's address lock. A pool is shared by the cache and its holders: it reaches
// its cache only through a counted link, which the cache's end withdraws, so a pool (and a target
// handed out of it, whose handle keeps its pool) held across that end stays usable and schedules
// no collection. A target is counted like any texture: the pool's list holds one reference to it,
// and unlinking or the pool's end lets that reference go, so a target also referenced elsewhere
// (a smart pointer to it) lives on with that reference after its pool and its cache have gone. Pool lookups take the
// cache's lock shared, insertions, garbage collection and `clear` take it exclusively. Garbage collection and `clear`
// (also the device walks' release of resolution-dependent objects) run on the main thread and leave every target a
// context still holds (and its pool) in place. A pool's list of targets has its own reader-writer lock inside the list
// type: every walk and growth takes the shared side, and unlinking takes the exclusive side, so no node is unlinked or
// destroyed while any reader is inside the list, and a target published by a growth is never lost to an unlinking
// beside it. A target leaves the pool only inside the handle that unlocks it.
#pragma once

#include <absl/hash/hash.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/textures/render_target.hpp"

namespace Tavi {

class RenderCommandContext;
class RenderTargetCache;
class RenderTargetPool;

namespace detail {
// A singly linked list that carries its own reader-writer lock, and whose nodes are reached only
// under it: walks and growth take the shared side (growth is serialised among growers by a
// second lock), unlinking and clearing the exclusive side. Nothing hands out a node, so no caller
// can walk the list around its lock; a value a walk picked stays valid after the walk only while
// the caller keeps it from being unlinked (a pool's target is locked for its contexts, or
// referenced).
template <typename T>
class LockedList {
public:
    struct Node {
        template <typename... Args>
        explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {}
        T value;
        Node* next = nullptr;
    };

    LockedList() = default;
    ~LockedList() { clear(); }
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    bool empty() const {
        std::shared_lock walk(lock_);
        return head_.load(std::memory_order_acquire) == nullptr;
    }

    // Shared: the first value, from the front, that `pick` accepts; null when none does.
    template <typename Pick>
    T* findIf(Pick pick) const {
        std::shared_lock walk(lock_);
        return findUnderLock(pick);
    }

    // Shared: `visit` sees every value from the front; it returns false to stop the walk.
    template <typename Visit>
    void forEach(Visit visit) const {
        std::shared_lock walk(lock_);
        for (Node* node = head_.load(std::memory_order_acquire); node != nullptr; node = node->next) {
            if (!visit(node->value)) {
                return;
            }
        }
    }

    // Shared, one grower at a time: the first value `pick` accepts, or else `node`'s value, which
    // is published at the front (the node is complete before readers can see it). When a value
    // was picked, `node` stays with the caller.
    template <typename Pick>
    T& findOrPushFront(Pick pick, std::unique_ptr<Node>& node) const {
        std::shared_lock walk(lock_);
        std::lock_guard grow(growLock_);
        if (T* found = findUnderLock(pick)) {
            return *found;
        }
        Node* published = node.release();
        published->next = head_.load(std::memory_order_relaxed);
        head_.store(published, std::memory_order_release);
        return published->value;
    }

    // Exclusive: moves the nodes whose value `doomed` picks to `removed`; the others keep their
    // order.
    template <typename Predicate>
    void extractIf(Predicate doomed, std::vector<std::unique_ptr<Node>>& removed) {
        std::unique_lock unlink(lock_);
        Node* kept = nullptr;
        Node** keptTail = &kept;
        Node* node = head_.exchange(nullptr, std::memory_order_acq_rel);
        while (node != nullptr) {
            Node* next = node->next;
            node->next = nullptr;
            if (doomed(node->value)) {
                removed.emplace_back(node);
            } else {
                *keptTail = node;
                keptTail = &node->next;
            }
            node = next;
        }
        head_.store(kept, std::memory_order_release);
    }

    // Exclusive.
    void clear() {
        std::vector<std::unique_ptr<Node>> removed;
        extractIf([](const T&) { return true; }, removed);
    }

private:
    template <typename Pick>
    T* findUnderLock(Pick& pick) const {
        for (Node* node = head_.load(std::memory_order_acquire); node != nullptr; node = node->next) {
            if (pick(node->value)) {
                return &node->value;
            }
        }
        return nullptr;
    }

    mutable std::shared_mutex lock_;
    mutable std::mutex growLock_;
    mutable std::atomic<Node*> head_{nullptr};
};
} // namespace detail

// A render target owned by a pool: locked for every render command context whose bit is set in its
// context mask, and stamped with the frame it was last handed out in.
class CachedRenderTarget final : public RenderTarget {
public:
    // `fullTargetID` is the pool's id of its users; the resource id adds the target's address.
    CachedRenderTarget(std::string fullTargetID, uint64_t contextMask, Joining&& joining = {});
    // Fatal while a context holds the target.
    ~CachedRenderTarget() override;

    uint64_t activeContextMask() const noexcept { return m_activeContextMask.load(std::memory_order_acquire); }
    uint32_t lastUsedFrame() const noexcept { return m_lastUsedFrame.load(std::memory_order_relaxed); }

    // "<id or cached>/<address as sixteen upper-case hexadecimal digits>".
    static std::string makeResourceID(const std::string& fullTargetID, const void* address);

private:
    friend class RenderTargetPool;

    std::atomic<uint64_t> m_activeContextMask;
    // Two contexts holding one target stamp it at the same time, so the stamp is atomic too.
    std::atomic<uint32_t> m_lastUsedFrame{0};
};

// A pool's targets: each node holds the pool's own reference to its target, and dropping the node
// lets it go; the target is destroyed with its last reference, wherever that is.
using TargetList = detail::LockedList<SmartPointer<CachedRenderTarget>>;

// The link a pool has to its cache: published by the cache while it exists, borrowed by its pools.
using RenderTargetCacheLink = std::shared_ptr<BorrowedInstance<RenderTargetCache>>;

// The targets of one description. The cache and the pool's users share it through smart pointers
// (the cache's own reference is one of the count), whose count decides when garbage collection may
// erase it; one held past its cache's end goes with its last holder.
class RenderTargetPool : public SafeReferenceCountBase<StandardDeleter>, RenderTargetParams {
public:
    // Dropping it unlocks the target for the context it was handed to; the target stays in the
    // pool, which the handle keeps until then.
    using UnlockingUPtr = std::unique_ptr<CachedRenderTarget, std::function<void(CachedRenderTarget*)>>;

    RenderTargetPool(RenderTargetCacheLink cache, const RenderTargetParams& description);
    // Lets its targets go, on whichever thread lets it go last; a target referenced elsewhere stays
    // with that reference.
    ~RenderTargetPool() override;
    RenderTargetPool(const RenderTargetPool&) = delete;
    RenderTargetPool& operator=(const RenderTargetPool&) = delete;

    // A target not held by any context of `contextMask`, locked for them until the handle drops.
    UnlockingUPtr getTarget(uint64_t contextMask) const;
    // The same for one render command context (its id must be below 64).
    UnlockingUPtr getTarget(const RenderCommandContext& rcc) const;
    UnlockingUPtr makeUnlockingUPtr(CachedRenderTarget* rt, uint64_t contextMask) const;

    // The newest three user ids joined by "/", then "ex" when there are more.
    std::string makeFullTargetID() const;
    void setTargetID(std::string_view id) const;
    bool hasTargetID(std::string_view id) const;

    // Whether a context holds the target or it is referenced outside the pool.
    static bool isHeld(const CachedRenderTarget& target);
    // No target is handed out or referenced outside the pool.
    bool isUnreferenced() const;
    // Main thread: destroys every target that is not held.
    void clear();
    // Main thread: destroys the targets not held and not handed out in the current frame.
    void performGarbageCollection();

    // Targets taken out of the pool, let go by their owner's end.
    using TargetNodes = std::vector<std::unique_ptr<TargetList::Node>>;

    const RenderTargetParams& description() const noexcept { return *this; }
    bool hasTargets() const { return !m_targets.empty(); }
    size_t targetCount() const;

private:
    friend class RenderTargetCache;

    // The steps of `clear` and `performGarbageCollection` up to the destruction of the targets,
    // which the cache leaves until it has let its lock go.
    void unlinkAll(TargetNodes& removed);
    void unlinkUnused(TargetNodes& removed);
    // Unlinks the targets `doomed` picks among those not held: every collection goes through it.
    void unlinkIf(const std::function<bool(const CachedRenderTarget&)>& doomed, TargetNodes& removed);

    // A target none of the mask's contexts holds, locked for them; null when there is none.
    CachedRenderTarget* getReusableTarget(uint64_t contextMask) const;
    // A new target locked for the mask's contexts, published in the pool (or a target freed
    // meanwhile, locked for them instead).
    CachedRenderTarget* createNewTarget(uint64_t contextMask) const;
    // Takes the target for the mask's contexts when none of them holds it.
    static bool tryLockFor(CachedRenderTarget& target, uint64_t contextMask);

    // Found only while the cache exists (its end withdraws it).
    RenderTargetCacheLink m_cache;
    mutable TargetList m_targets;
    mutable detail::LockedList<std::string> m_targetIDs;
};

// A main-thread task that runs one function.
class CustomMainTheadTask : public BackgroundTask {
public:
    explicit CustomMainTheadTask(std::function<void()> function) : m_function(std::move(function)) {}
    ~CustomMainTheadTask() override = default;

    void doBackgroundTask(TaskManager&) override {}
    // An empty function throws std::bad_function_call.
    void doMainThreadTask(TaskManager&) override { m_function(); }

    void setName(const char* name) noexcept { m_name = name; }

private:
    std::function<void()> m_function;
};

class RenderTargetCache final : public DeviceCallback {
public:
    explicit RenderTargetCache(Joining&& joining = {});
    // Withdraws the pools' link, then lets every pool go: a pool still held stays with its holders,
    // with the targets it has handed out, and takes them down when its last holder lets it go.
    ~RenderTargetCache() override;
    RenderTargetCache(const RenderTargetCache&) = delete;
    RenderTargetCache& operator=(const RenderTargetCache&) = delete;

    // Completes `params` (the levels its texture has, back-buffer size for a relative size) and
    // returns the pool of that description, made on first request.
    ConstSmartPointer<RenderTargetPool> normalizeParamsAndGetPool(RenderTargetParams& params);
    // Main thread: every target not held goes, and every pool left empty that nobody but the cache
    // holds (fatal with `ensureUnreferenced` while a pool or a target is held).
    void clear(bool ensureUnreferenced);
    // No pool has a target handed out or referenced outside it.
    bool isUnreferenced() const;
    // Queues one garbage-collection pass on the main thread unless one is queued already.
    void scheduleGarbageCollection();
    // Main thread: every pool collects its targets; pools left empty that nobody holds go.
    void performGarbageCollection();

    bool garbageCollectionScheduled() const noexcept { return m_garbageCollectionScheduled.load() != 0; }
    size_t poolCount() const;

    void deleteUnmanagedObjects() override {}
    void deleteResolutionDependentObjects() override;

    // Whether the calling thread holds a borrow of the cache (through a pool), which its end waits for.
    bool borrowedByThisThread() const noexcept { return m_link->heldByThisThread(); }

private:
    // Whether only the cache holds the pool.
    static bool heldByTheCacheAlone(const RenderTargetPool& pool) { return pool.refCount() == 1; }

    mutable std::shared_mutex m_lock;
    std::unordered_map<RenderTargetParams::Key, SmartPointer<RenderTargetPool>, absl::Hash<RenderTargetParams::Key>>
        m_pools;
    // Published from the end of the constructor to the start of the destructor.
    const RenderTargetCacheLink m_link = std::make_shared<BorrowedInstance<RenderTargetCache>>();
    std::atomic<uint32_t> m_garbageCollectionScheduled{0};
    // Tells a queued pass whether the cache still exists when the task manager runs it.
    std::shared_ptr<RenderTargetCache*> m_self;
};

} // namespace Tavi
