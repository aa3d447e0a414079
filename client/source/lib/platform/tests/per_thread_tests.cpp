// A value of each thread: made on the thread's first use, ended with the thread (the last made
// first), and gone for every use after that end, the exit's own work on the exiting thread included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/ends_at_exit.hpp"
#include "platform/per_thread.hpp"

namespace per_thread_tests {
namespace {
// What the thread under test did, read after it was joined.
std::vector<std::string>& events() {
    static std::vector<std::string>& seen = *new std::vector<std::string>;
    return seen;
}

struct Counted {
    int uses = 0;
};
struct First {
    std::string text = "first";
    ~First() { events().push_back("first ends"); }
};
struct Third {
    ~Third() { events().push_back("third ends"); }
};
constinit thread_local platform::PerThread<First> t_first;
constinit thread_local platform::PerThread<Third> t_third;
constinit thread_local platform::PerThread<Counted> t_counted;

// Made after the first, so ended before it; the third is never made on the thread.
struct Second {
    ~Second() {
        events().push_back(t_first.get() != nullptr ? "second ends beside the first" : "second ends after the first");
        events().push_back(t_third.get() == nullptr ? "the third is gone" : "the third is made");
    }
};
constinit thread_local platform::PerThread<Second> t_second;

// A thread_local object of the thread made before its values, so destroyed after their end.
struct LateUser {
    LateUser() noexcept {}
    ~LateUser() {
        events().push_back(t_first.get() == nullptr ? "late: the first is gone" : "late: the first is there");
        t_counted.with(
            [](Counted& counted) { events().push_back("late: a fresh value, " + std::to_string(counted.uses)); });
    }
};
RQ_ENDS_AT_EXIT(thread_local LateUser t_lateUser);

static_assert(std::is_trivially_destructible_v<platform::PerThread<std::string>>);

TEST(PerThreadThreadTest, ValuesEndWithTheirThreadTheLastMadeFirstAndAreGoneAfterwards) {
    std::thread([] {
        static_cast<void>(&t_lateUser);
        events().push_back(t_first.get()->text);
        static_cast<void>(t_second.get());
        t_counted.with([](Counted& counted) { counted.uses = 7; });
        events().push_back("uses " + std::to_string(t_counted.get()->uses));
    }).join();
    const std::vector<std::string> expected = {
        "first",
        "uses 7",
        "second ends beside the first",
        "the third is gone",
        "first ends",
        "late: the first is gone",
        "late: a fresh value, 0",
    };
    EXPECT_EQ(events(), expected);

    // Another thread has values of its own.
    std::thread([] { EXPECT_EQ(t_counted.get()->uses, 0); }).join();
}

// The exit's work on the exiting thread runs after that thread's values have ended: it finds them
// gone, and `with` hands it a value of its own.
TEST(PerThreadDeathTest, TheExitsWorkFindsTheExitingThreadsValuesGone) {
    EXPECT_EXIT(
        {
            t_counted.get()->uses = 3;
            std::atexit([] {
                int uses = -1;
                t_counted.with([&uses](Counted& counted) { uses = counted.uses++; });
                std::_Exit(t_counted.get() == nullptr && uses == 0 ? 0 : 1);
            });
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
} // namespace per_thread_tests
