#include "tavi/render_targets/render_target_cache.hpp"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/swap_chain.hpp"

namespace Tavi {

using core::threading::MainThreadTracker;

namespace {

// The collection task. When the task manager does not take it (it is not running), the cache hears
// of it and may schedule again; otherwise no pass would ever be queued after that.
class GarbageCollectionTask final : public CustomMainTheadTask {
public:
    GarbageCollectionTask(std::function<void()> function, std::function<void()> dropped)
        : CustomMainTheadTask(std::move(function)), m_dropped(std::move(dropped)) {}

    void onDiscarded(TaskManager&) override { m_dropped(); }

private:
    std::function<void()> m_dropped;
};

} // namespace

// ---- Cached render targets ----

std::string CachedRenderTarget::makeResourceID(const std::string& fullTargetID, const void* address) {
    char addressText[17];
    std::snprintf(addressText, sizeof(addressText), "%016" PRIXPTR, reinterpret_cast<uintptr_t>(address));
    return (fullTargetID.empty() ? std::string("cached") : fullTargetID) + "/" + addressText;
}

CachedRenderTarget::CachedRenderTarget(std::string fullTargetID, uint64_t contextMask, Joining&& joining)
    : RenderTarget(makeResourceID(fullTargetID, this), std::move(joining)), m_activeContextMask(contextMask) {}

CachedRenderTarget::~CachedRenderTarget() { RQ_ASSERT(!m_activeContextMask); }

// ---- Pools ----

RenderTargetPool::RenderTargetPool(RenderTargetCacheLink cache, const RenderTargetParams& description)
    : RenderTargetParams(description), m_cache(std::move(cache)) {}

// Nobody reaches the pool any more (every handle of its targets holds it): its list lets its
// references go, on whichever thread this is; a target referenced elsewhere goes with that
// reference.
RenderTargetPool::~RenderTargetPool() = default;

RenderTargetPool::UnlockingUPtr RenderTargetPool::getTarget(uint64_t contextMask) const {
    ZQ_GUARD;
    CachedRenderTarget* target = getReusableTarget(contextMask);
    if (target == nullptr) {
        target = createNewTarget(contextMask);
        // Through the cache's link: after the cache's end the pool grows without a collection.
        if (const auto cache = m_cache->borrow()) {
            cache->scheduleGarbageCollection();
        }
    }
    // Locked for the mask's contexts: no unlinking takes it from here on. Stamped with the frame of
    // the render context borrowed here, on whichever thread; without one (before its publication,
    // from the start of its end) it keeps the stamp it has.
    if (const RenderContextUse context = borrowRenderContext()) {
        target->m_lastUsedFrame.store(context->frameTimestamp(), std::memory_order_relaxed);
    }
    return makeUnlockingUPtr(target, contextMask);
}

RenderTargetPool::UnlockingUPtr RenderTargetPool::getTarget(const RenderCommandContext& rcc) const {
    RQ_ASSERT_DEV_TEXT(static_cast<uint32_t>(rcc.id()) < std::numeric_limits<uint64_t>::digits,
                       "static_cast< uint32_t >( rcc.getId() ) < std::numeric_limits< uint64_t >::digits");
    return getTarget(uint64_t{1} << rcc.id());
}

bool RenderTargetPool::tryLockFor(CachedRenderTarget& target, uint64_t contextMask) {
    uint64_t mask = target.m_activeContextMask.load(std::memory_order_acquire);
    while ((mask & contextMask) == 0) {
        if (target.m_activeContextMask.compare_exchange_weak(mask, mask | contextMask, std::memory_order_acq_rel,
                                                             std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

CachedRenderTarget* RenderTargetPool::getReusableTarget(uint64_t contextMask) const {
    const SmartPointer<CachedRenderTarget>* found = m_targets.findIf(
        [contextMask](const SmartPointer<CachedRenderTarget>& target) { return tryLockFor(*target, contextMask); });
    return found != nullptr ? found->get() : nullptr;
}

CachedRenderTarget* RenderTargetPool::createNewTarget(uint64_t contextMask) const {
    ZQ_GUARD;
    // Made before any lock is taken: a target joins the device callbacks, whose walks take the
    // list's exclusive side while they hold their own lock. The target is complete before it is
    // published: another context's search may take it as soon as it is in the list. The node's
    // pointer is the pool's own reference.
    auto node = std::make_unique<TargetList::Node>(
        SmartPointer<CachedRenderTarget>(new CachedRenderTarget(makeFullTargetID(), contextMask)));
    CachedRenderTarget* const made = node->value.get();
    made->createWithParams(description());
    // Growth is serialised; a target freed meanwhile is taken instead of the new one.
    CachedRenderTarget* const target = m_targets
                                           .findOrPushFront(
                                               [contextMask](const SmartPointer<CachedRenderTarget>& listed) {
                                                   return tryLockFor(*listed, contextMask);
                                               },
                                               node)
                                           .get();
    if (target != made) {
        // The new target goes when `node` lets it go, after the list's locks are let go.
        made->m_activeContextMask.store(0, std::memory_order_release);
    }
    return target;
}

RenderTargetPool::UnlockingUPtr RenderTargetPool::makeUnlockingUPtr(CachedRenderTarget* rt,
                                                                    uint64_t contextMask) const {
    RQ_ASSERT(rt && contextMask);
    // The handle holds the pool, and so the target, until it has unlocked it; it lets the pool go
    // then, as a reset handle keeps its deleter.
    return UnlockingUPtr(
        rt, [contextMask, pool = ConstSmartPointer<RenderTargetPool>(this)](CachedRenderTarget* target) mutable {
            target->m_activeContextMask.fetch_and(~contextMask, std::memory_order_acq_rel);
            pool = ConstSmartPointer<RenderTargetPool>();
        });
}

std::string RenderTargetPool::makeFullTargetID() const {
    std::string id;
    int appended = 0;
    m_targetIDs.forEach([&id, &appended](const std::string& user) {
        if (!id.empty()) {
            id += '/';
        }
        if (appended == 3) {
            id += "ex";
            return false;
        }
        id += user;
        ++appended;
        return true;
    });
    return id;
}

void RenderTargetPool::setTargetID(std::string_view id) const {
    if (hasTargetID(id)) {
        return;
    }
    auto node = std::make_unique<detail::LockedList<std::string>::Node>(id);
    m_targetIDs.findOrPushFront([id](const std::string& user) { return user == id; }, node);
}

bool RenderTargetPool::hasTargetID(std::string_view id) const {
    return m_targetIDs.findIf([id](const std::string& user) { return user == id; }) != nullptr;
}

bool RenderTargetPool::isHeld(const CachedRenderTarget& target) {
    return target.refCount() >= 2 || target.activeContextMask() != 0;
}

bool RenderTargetPool::isUnreferenced() const {
    return m_targets.findIf([](const SmartPointer<CachedRenderTarget>& target) { return isHeld(*target); }) == nullptr;
}

size_t RenderTargetPool::targetCount() const {
    size_t count = 0;
    m_targets.forEach([&count](const SmartPointer<CachedRenderTarget>&) {
        ++count;
        return true;
    });
    return count;
}

void RenderTargetPool::unlinkAll(TargetNodes& removed) {
    RQ_ASSERT_DEV(MainThreadTracker::isCurrentThreadMain());
    unlinkIf([](const CachedRenderTarget&) { return true; }, removed);
}

void RenderTargetPool::unlinkUnused(TargetNodes& removed) {
    RQ_ASSERT_DEV(MainThreadTracker::isCurrentThreadMain());
    const uint32_t frame = rc().frameTimestamp();
    unlinkIf([frame](const CachedRenderTarget& target) { return target.lastUsedFrame() != frame; }, removed);
}

void RenderTargetPool::unlinkIf(const std::function<bool(const CachedRenderTarget&)>& doomed, TargetNodes& removed) {
    // A target a context holds, or that is referenced outside the pool, stays: destroying it would
    // pull it from under its holder. It goes at a later pass once it has been let go.
    // The list's exclusive side: no reader walks the nodes taken out here, nor publishes one beside it.
    m_targets.extractIf(
        [&doomed](const SmartPointer<CachedRenderTarget>& target) { return !isHeld(*target) && doomed(*target); },
        removed);
}

void RenderTargetPool::clear() {
    ZQ_GUARD;
    TargetNodes removed;
    unlinkAll(removed);
}

void RenderTargetPool::performGarbageCollection() {
    ZQ_GUARD;
    TargetNodes removed;
    unlinkUnused(removed);
}

// ---- The cache ----

RenderTargetCache::RenderTargetCache(Joining&& joining)
    : DeviceCallback(std::move(joining), JoiningAs<RenderTargetCache>()),
      m_self(std::make_shared<RenderTargetCache*>(this)) {
    m_link->publish(this);
}

RenderTargetCache::~RenderTargetCache() {
    // A pool growing on another thread meanwhile schedules its collection before this goes on, and
    // one growing afterwards finds no cache.
    m_link->withdraw();
    leaveDeviceCallbacks();
    // The pools nobody else holds go with their targets; a held one keeps what is handed out and
    // goes with its last holder. Destroyed after the lock is let go, as in `clear`.
    RenderTargetPool::TargetNodes removedTargets;
    decltype(m_pools) pools;
    std::unique_lock lock(m_lock);
    for (auto& [key, pool] : m_pools) {
        pool->unlinkAll(removedTargets);
    }
    pools.swap(m_pools);
    lock.unlock();
}

ConstSmartPointer<RenderTargetPool> RenderTargetCache::normalizeParamsAndGetPool(RenderTargetParams& params) {
    ZQ_GUARD;
    params.m_mipLevels = params.calculateMipLevel();
    // A size relative to the back buffer is made absolute at its current size. Without a back
    // buffer now (no reachable render context, a walk that made none, the device's objects
    // released) it stays relative, and the pool's targets are sized by the walk that makes one.
    // An extent that comes to 0 stays relative too (0 in a description is the full back buffer):
    // the pool's targets are unsized in it, as the target alone is, until a back buffer large
    // enough sizes them.
    if (!(params.m_origWidth > 0 && params.m_origHeight > 0)) {
        borrowedBackBuffer().answer<void>([](const BackBufferReading::Missing&) {},
                                          [&params](const BackBufferReading::Held& held) {
                                              const RenderTargetParams::Size size =
                                                  params.calculateSize(held.size.width, held.size.height);
                                              if (size.width_ > 0) {
                                                  params.m_origWidth = static_cast<int32_t>(size.width_);
                                              }
                                              if (size.height_ > 0) {
                                                  params.m_origHeight = static_cast<int32_t>(size.height_);
                                              }
                                          });
    }
    const RenderTargetParams::Key key = params.getKey();
    {
        std::shared_lock lock(m_lock);
        const auto found = m_pools.find(key);
        if (found != m_pools.end()) {
            return ConstSmartPointer<RenderTargetPool>(found->second.get());
        }
    }
    std::unique_lock lock(m_lock);
    // Another thread may have inserted the pool between the two locks; its pool is kept.
    auto inserted = m_pools.find(key);
    if (inserted == m_pools.end()) {
        inserted = m_pools.emplace(key, SmartPointer<RenderTargetPool>(new RenderTargetPool(m_link, params))).first;
    }
    return ConstSmartPointer<RenderTargetPool>(inserted->second.get());
}

void RenderTargetCache::clear(bool ensureUnreferenced) {
    ZQ_GUARD;
    RQ_ASSERT_DEV(MainThreadTracker::isCurrentThreadMain());
    // Targets and pools are destroyed after the lock is let go: a target leaves the device
    // callbacks, whose walks call into the cache while they hold their own lock.
    RenderTargetPool::TargetNodes removedTargets;
    std::vector<decltype(m_pools)::node_type> removedPools;
    std::unique_lock lock(m_lock);
    for (auto pool = m_pools.begin(); pool != m_pools.end();) {
        // Asked to find nothing held, nothing may still hold a pool or a target.
        if (!heldByTheCacheAlone(*pool->second)) {
            RQ_ASSERT(!ensureUnreferenced);
        }
        if (ensureUnreferenced) {
            RQ_ASSERT(pool->second->isUnreferenced());
        }
        pool->second->unlinkAll(removedTargets);
        if (heldByTheCacheAlone(*pool->second) && !pool->second->hasTargets()) {
            removedPools.push_back(m_pools.extract(pool++));
        } else {
            ++pool;
        }
    }
    lock.unlock();
}

bool RenderTargetCache::isUnreferenced() const {
    std::shared_lock lock(m_lock);
    for (const auto& [key, pool] : m_pools) {
        if (!pool->isUnreferenced()) {
            return false;
        }
    }
    return true;
}

size_t RenderTargetCache::poolCount() const {
    std::shared_lock lock(m_lock);
    return m_pools.size();
}

void RenderTargetCache::scheduleGarbageCollection() {
    ZQ_GUARD;
    // The pass runs at the main thread's tick of the general task manager; with none, nothing
    // ticks, and no pass is scheduled.
    const auto tasks = Singleton<BgTaskManager>::borrow();
    if (!tasks || m_garbageCollectionScheduled.exchange(1) == 1) {
        return;
    }
    // A pass still queued when the cache is gone finds it gone and does nothing.
    const std::weak_ptr<RenderTargetCache*> self = m_self;
    SmartPointer<CustomMainTheadTask> task(new GarbageCollectionTask(
        [self] {
            if (const std::shared_ptr<RenderTargetCache*> cache = self.lock()) {
                (*cache)->performGarbageCollection();
                (*cache)->m_garbageCollectionScheduled.store(0);
            }
        },
        [self] {
            if (const std::shared_ptr<RenderTargetCache*> cache = self.lock()) {
                (*cache)->m_garbageCollectionScheduled.store(0);
            }
        }));
    task->setName("RT garbage collection");
    tasks->addMainThreadTask(SmartPointer<BackgroundTask>(std::move(task)));
}

void RenderTargetCache::performGarbageCollection() {
    ZQ_GUARD;
    RQ_ASSERT_DEV(MainThreadTracker::isCurrentThreadMain());
    // Destroyed after the lock is let go, as in `clear`.
    RenderTargetPool::TargetNodes removedTargets;
    std::vector<decltype(m_pools)::node_type> removedPools;
    std::unique_lock lock(m_lock);
    for (auto pool = m_pools.begin(); pool != m_pools.end();) {
        pool->second->unlinkUnused(removedTargets);
        if (heldByTheCacheAlone(*pool->second) && !pool->second->hasTargets()) {
            removedPools.push_back(m_pools.extract(pool++));
        } else {
            ++pool;
        }
    }
    lock.unlock();
}

void RenderTargetCache::deleteResolutionDependentObjects() { clear(false); }

} // namespace Tavi
