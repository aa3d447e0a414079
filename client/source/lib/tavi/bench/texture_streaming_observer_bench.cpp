// The observer's per-frame merges against the number of instances: n instances of one texture are
// associated in one frame and cleared in the next (in a scene's order, not the order of their
// handles), as a scene does when it replaces what its objects draw with; or they go again in the
// frame they came, their associations cancelled before any merge. Each benchmark times one of the
// three; the counter is the time per pending entry, which stays flat from 2,048 to 32,768
// instances when each costs what is pending rather than the whole table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tavi/streaming/texture_streaming_observer.hpp"

namespace {

using Tavi::TextureStreamingObserver;

constexpr uint16_t kTexture = 1;

enum class Merge { Associations, Dissociations, Cancellations };

template <Merge timed>
void BM_MergeOfInstancesOfOneTexture(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    TextureStreamingObserver observer;
    std::vector<uint16_t> fronts;
    for (uint32_t i = 0; i < n; ++i)
        fronts.push_back(observer.registerStaticUsage({{0.0f, 0.0f, static_cast<float>(i)}, 1.0f}));
    observer.createBackInstances();
    std::mt19937 random(103);
    std::shuffle(fronts.begin(), fronts.end(), random);
    std::vector<uint16_t> backs;
    for (const uint16_t front : fronts)
        backs.push_back(observer.frontInstance(front).backHandle);
    std::shuffle(backs.begin(), backs.end(), random);
    std::vector<uint16_t> cancelled = fronts;
    std::shuffle(cancelled.begin(), cancelled.end(), random);
    for (auto _ : state) {
        if (timed != Merge::Associations)
            state.PauseTiming();
        for (const uint16_t front : fronts)
            observer.addPendingAssociation(kTexture, front, 1.0f);
        if (timed == Merge::Cancellations) {
            state.ResumeTiming();
            for (const uint16_t front : cancelled)
                observer.cancelPendingAssociations(front);
            continue;
        }
        observer.flushPendingAssociation();
        if (timed == Merge::Associations)
            state.PauseTiming();
        else
            state.ResumeTiming();
        for (const uint16_t back : backs)
            observer.addPendingDissociation(back);
        observer.flushPendingDissociation();
        if (timed == Merge::Associations)
            state.ResumeTiming();
    }
    benchmark::DoNotOptimize(observer.textureUsages(kTexture).size());
    state.counters["per_entry"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    for (const uint16_t front : fronts)
        observer.unregisterUsage(front);
    observer.removeBackInstances();
}
BENCHMARK_TEMPLATE(BM_MergeOfInstancesOfOneTexture, Merge::Associations)
    ->RangeMultiplier(2)
    ->Range(2048, 32768)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MergeOfInstancesOfOneTexture, Merge::Dissociations)
    ->RangeMultiplier(2)
    ->Range(2048, 32768)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MergeOfInstancesOfOneTexture, Merge::Cancellations)
    ->RangeMultiplier(2)
    ->Range(2048, 32768)
    ->Unit(benchmark::kMillisecond);

} // namespace
