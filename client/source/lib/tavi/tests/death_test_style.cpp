// Every death test of the renderer's tests runs its statement in a freshly started process (the
// thread-safe style) instead of a fork of this one. The fixtures start threads (a render context's
// background task thread, streaming and file-I/O workers) and threads of earlier tests may still
// run; a fork copies a lock such a thread held at that moment, and the child, which lacks the
// thread, then waits for that lock forever.
#include <gtest/gtest.h>

namespace {

class ThreadSafeDeathTests final : public ::testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[maybe_unused]] ::testing::Environment* const threadSafeDeathTests =
    ::testing::AddGlobalTestEnvironment(new ThreadSafeDeathTests);

} // namespace
