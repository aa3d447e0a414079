#include <gtest/gtest.h>

#include <string>

#include "xj/profiler_helpers.hpp"

// The resource manager registers its one profiler scope at start-up, before any test runs.
TEST(ProfilerScope, PrototypeRequestScopeIsRegistered) {
    int found = 0;
    for (const XJ::Profiler::ScopeInfo* scope = XJ::Profiler::firstScope(); scope != nullptr; scope = scope->next) {
        if (std::string(scope->name) == "LOAD_PrototypeDatabase_requestPrototype") {
            ++found;
            EXPECT_STREQ(scope->file, "<unresolved file>");
            EXPECT_EQ(scope->line, 0u);
            EXPECT_EQ(scope->value32, 0u);
            EXPECT_EQ(scope->value64, 0u);
        }
    }
    EXPECT_EQ(found, 1);
}
