// A worker thread that drops a test's held objects while the test ends their owner: the objects'
// last references then go on another thread, during the end.
#pragma once

#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace meshfold::testing {

// Starts a thread that drops `held` from the back, one object at a time, and returns once the
// first is gone, so the caller's next step meets drops under way. `held` must not be empty and
// must outlive the thread, which the caller joins.
template <typename T>
std::thread dropOnAWorker(std::vector<T>& held) {
    std::promise<void> first;
    std::future<void> firstDropped = first.get_future();
    std::thread worker([&held, first = std::move(first)]() mutable {
        held.pop_back();
        first.set_value();
        while (!held.empty())
            held.pop_back();
    });
    firstDropped.wait();
    return worker;
}

} // namespace meshfold::testing
