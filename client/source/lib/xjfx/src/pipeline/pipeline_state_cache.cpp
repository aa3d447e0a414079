// The effect's two pipeline-state caches: shared lookups, exclusive insertions where the first
// holder cached under a key wins, and the keys whose pass cannot be drawn or dispatched.
#include <mutex>
#include <shared_mutex>

#include "xjfx/effect.hpp"

namespace Xjfx {

namespace {

// Both the cache and the skip set are read under one shared lock, so the null result and `skipped`
// describe the same moment. A cached holder outranks a mark: `skipped` is true only when the key
// has no holder. The pointer returned is to the heap object the map's `unique_ptr` owns, so a
// later rehash of the map does not move it.
template <typename Holder>
const Holder* find(const std::unordered_map<uint64_t, std::unique_ptr<Holder>>& cache,
                   const std::unordered_set<uint64_t>& skippedKeys, std::shared_mutex& lock, uint64_t key,
                   bool& skipped) {
    const std::shared_lock guard(lock);
    const auto found = cache.find(key);
    skipped = found == cache.end() && skippedKeys.contains(key);
    return found == cache.end() ? nullptr : found->second.get();
}

// Takes the same lock that guards the matching cache, since `find` reads both containers under it.
// Marking a key twice changes nothing.
void markSkipped(std::unordered_set<uint64_t>& skippedKeys, std::shared_mutex& lock, uint64_t key) {
    const std::unique_lock guard(lock);
    skippedKeys.insert(key);
}

// The caller must go on with the returned pointer, not with the holder it passed in: when two
// threads miss key 7 and both build a holder, the second to arrive gets the first one's back and
// its own is destroyed.
template <typename Holder>
const Holder* insert(std::unordered_map<uint64_t, std::unique_ptr<Holder>>& cache, std::shared_mutex& lock,
                     uint64_t key, std::unique_ptr<Holder> holder) {
    std::unique_ptr<Holder> loser;
    const Holder* kept = nullptr;
    {
        const std::unique_lock guard(lock);
        // The entry is first made with a null holder, so `holder` is still whole when the key
        // turns out to be taken. The null is never seen by a reader, because the exclusive lock is
        // held until it is replaced.
        const auto [place, inserted] = cache.try_emplace(key, nullptr);
        if (inserted)
            place->second = std::move(holder);
        else
            loser = std::move(holder);
        kept = place->second.get();
    }
    // `loser` is destroyed outside the lock: its pipeline state goes to deferred deletion.
    return kept;
}

template <typename Holder>
std::size_t count(const std::unordered_map<uint64_t, std::unique_ptr<Holder>>& cache, std::shared_mutex& lock) {
    const std::shared_lock guard(lock);
    return cache.size();
}

} // namespace

// Drops the reason for a miss: null here means either a key not cached yet or one marked as
// skipped.
const GraphicsPipelineStateHolder* Effect::findGraphicsState(uint64_t key) const {
    bool skipped = false;
    return findGraphicsState(key, skipped);
}

const GraphicsPipelineStateHolder* Effect::findGraphicsState(uint64_t key, bool& skipped) const {
    return find(graphicsStates_, skippedGraphicsKeys_, graphicsStatesLock_, key, skipped);
}

// Marks the key before reporting, so later lookups of it come back with `skipped` set. The
// `nullptr_t` result lets a caller that returns a holder pointer return this call directly.
std::nullptr_t Effect::skippedGraphics(uint64_t key, const Technique& technique, const Pass& pass, const char* what) {
    markSkipped(skippedGraphicsKeys_, graphicsStatesLock_, key);
    return skipped(technique, pass, what);
}

const GraphicsPipelineStateHolder* Effect::insertGraphicsState(uint64_t key,
                                                               std::unique_ptr<GraphicsPipelineStateHolder> holder) {
    return insert(graphicsStates_, graphicsStatesLock_, key, std::move(holder));
}

const ComputePipelineStateHolder* Effect::findComputeState(uint64_t key) const {
    bool skipped = false;
    return findComputeState(key, skipped);
}

const ComputePipelineStateHolder* Effect::findComputeState(uint64_t key, bool& skipped) const {
    return find(computeStates_, skippedComputeKeys_, computeStatesLock_, key, skipped);
}

std::nullptr_t Effect::skippedCompute(uint64_t key, const Technique& technique, const Pass& pass, const char* what) {
    markSkipped(skippedComputeKeys_, computeStatesLock_, key);
    return skipped(technique, pass, what);
}

const ComputePipelineStateHolder* Effect::insertComputeState(uint64_t key,
                                                             std::unique_ptr<ComputePipelineStateHolder> holder) {
    return insert(computeStates_, computeStatesLock_, key, std::move(holder));
}

// Counts cached holders only; skipped keys live in their own set.
std::size_t Effect::graphicsStateCount() const { return count(graphicsStates_, graphicsStatesLock_); }

std::size_t Effect::computeStateCount() const { return count(computeStates_, computeStatesLock_); }

} // namespace Xjfx
