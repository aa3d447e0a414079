// A seam for the tests of what a step does when memory runs out: while a FailingAllocation lives,
// the chosen allocation of its thread (through malloc, so the global operator new, tinyxml2's
// included, throws std::bad_alloc) fails; every other allocation is made as usual.
#pragma once

#include <cstddef>

#include <gtest/gtest.h>

class FailingAllocation {
public:
    // The allocation of index `index` (counting from 0) fails.
    explicit FailingAllocation(std::size_t index);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the chosen allocation of the thread's last FailingAllocation was asked for (and
    // failed); false before the first.
    static bool lastFailed();
    static void forget();
};

// Runs `step`, which makes a FailingAllocation of the index it is given around what it tries, with
// index 0, then 1, and so on, up to the first run that met no failure (or a fatal failure).
template <typename Step>
void forEachFailingAllocation(Step&& step) {
    for (std::size_t index = 0;; ++index) {
        FailingAllocation::forget();
        step(index);
        if (!FailingAllocation::lastFailed() || testing::Test::HasFatalFailure())
            return;
    }
}
