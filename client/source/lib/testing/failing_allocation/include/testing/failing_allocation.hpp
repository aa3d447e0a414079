// A seam for the tests of what a step does when memory runs out: while a FailingAllocation lives,
// the chosen allocation of its thread fails; every other allocation is made as usual. The seam
// stands in front of malloc (a program that links testing_failing_allocation has its malloc calls
// wrapped at the link), so whatever allocates through it fails there: the global operator new
// (the project's, which the libraries' containers and tinyxml2 go through) throws std::bad_alloc,
// and the core's heap and the memory tracker's pools answer null.
#pragma once

#include <cstddef>

#include <gtest/gtest.h>

namespace meshfold::testing {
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
        if (!FailingAllocation::lastFailed() || ::testing::Test::HasFatalFailure())
            return;
    }
}
} // namespace meshfold::testing
