// A program that runs with the memory tracker the way an application does: it allocates through
// the core allocator in guarded functions counted in memory groups, frees some blocks, keeps two
// on purpose (the leaks) and leaves the reports to the exit sequence. It prints its groups and its
// process id; the reports go to the working directory (leaks/leaks.txt, memStats.csv with
// "-memdumpstats"); the CacheGrind profile ("-memreportcachegrind") goes beside the executable.
// With "--churn-on-threads" it only makes, holds and frees blocks on four threads at once and says how many.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/memory/allocator.hpp"

// Outside any unnamed namespace, so that stack traces can name them.
void* g_keptBlocks[2];

__attribute__((noinline)) void* probeMakeLeak(std::size_t size) {
    ZQ_GUARD;
    void* block = ZQ::Allocator::heapAllocate(size, 0);
    asm volatile("" ::: "memory"); // no tail call: this frame stays on the stack
    return block;
}

__attribute__((noinline)) void probeChurn(int count) {
    ZQ_GUARD;
    for (int i = 0; i < count; ++i)
        ZQ::Allocator::heapFree(ZQ::Allocator::heapAllocate(64 + i, 0), 0);
    asm volatile("" ::: "memory");
}

// Each block is freed right after it is made, so every free is of a block the tracker handed out.
void churnOnThreads() {
    std::atomic<long> blocks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&blocks, t] {
            // Every block is held until the thread has made all of its own, so that the tracker's
            // tables hold 80,000 live records at once (more than a megabyte).
            std::vector<void*> held(20000);
            for (void*& block : held)
                block = ZQ::Allocator::heapAllocate(16 + t, 0);
            for (void* block : held) {
                ZQ::Allocator::heapFree(block, 0);
                ++blocks;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::printf("churned %ld blocks, tracker %s\n", blocks.load(),
                ZQ::Allocator::memoryDebug()->isInitialised() ? "live" : "not live");
}

int main(int argc, char** argv) {
    if (ZQ::Allocator::memoryDebug() == nullptr) {
        std::printf("no tracker\n");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--churn-on-threads") == 0) {
        churnOnThreads();
        return 0;
    }
    ZQ::Allocator::setMemoryDebugStage(1);
    ZQ::Allocator::setLeakReportPath("leaks/leaks.txt");

    probeChurn(3);
    const std::pair<const char*, const char*> groups[] = {{"Probe", "tests/probe/"}, {"Core", "lib/cstdrq/src/"}};
    ZQ::Allocator::memoryDebug()->enableMemGroups(groups, 2);
    g_keptBlocks[0] = probeMakeLeak(1000);
    g_keptBlocks[1] = probeMakeLeak(2000);
    probeChurn(2);
    ZQ::Allocator::memoryDebug()->forEachMemGroup([](std::size_t, const ZQ::MemGroups::Counter& counter) {
        std::printf("group %s: %llu bytes in %llu blocks\n", counter.name,
                    static_cast<unsigned long long>(counter.allocatedMemory),
                    static_cast<unsigned long long>(counter.allocationCount));
    });
    std::printf("pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    return 0;
}
