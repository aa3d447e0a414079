/*
 * Checks that a pointer-and-count view reads and writes the caller's own array, and that misusing
 * it ends the process with the failed condition on standard error. A separate test covers a bit
 * helper that accepts values with no more than one bit set.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <string>

#include "cstdrq/buffer_ptr.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq_test_support.hpp"

using cstdrq_test::literalPattern;
using cstdrq_test::logToStandardError;

TEST(BufferPtr, ViewsElementsInPlace) {
    int32_t values[4] = {1, 2, 3, 4};
    ZQ::BufferPtr<int32_t> view(values, 4);
    EXPECT_EQ(view.size(), 4u);
    EXPECT_FALSE(view.empty());
    view[2] = 30;
    EXPECT_EQ(values[2], 30);
    EXPECT_EQ(view.back(), 4);
    EXPECT_EQ(std::accumulate(view.begin(), view.end(), 0), 1 + 2 + 30 + 4);

    const ZQ::BufferPtr<const int32_t> constant = view;
    EXPECT_EQ(constant.data(), values);
    EXPECT_EQ(constant.size(), 4u);

    const ZQ::BufferPtr<int32_t> empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_TRUE(ZQ::BufferPtr<int32_t>(nullptr, 0).empty());
}

TEST(BufferPtrDeathTest, MisuseIsFatal) {
    // Static storage lets the lambdas below use the array without capturing it.
    static int32_t s_values[3] = {};
    const struct {
        const char* name;
        std::function<void()> use;
        const char* text;
    } cases[] = {
        {"null buffer with elements", [] { ZQ::BufferPtr<int32_t>(nullptr, 1); },
         "buffer_ || (bufferNumElements_ == 0)"},
        {"index at the size", [] { (void)ZQ::BufferPtr<int32_t>(s_values, 3)[3]; }, "index < size()"},
        {"back of an empty view", [] { (void)ZQ::BufferPtr<int32_t>().back(); }, "!empty()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the logging switch is made there, where the
        // matched standard error is written.
        EXPECT_EXIT(
            {
                logToStandardError();
                c.use();
            },
            testing::ExitedWithCode(255), literalPattern(std::string("ASSERTION FAILED: ") + c.text + "\n"));
    }
}

TEST(Flags, PowerOfTwoAllowsAtMostOneBit) {
    // Zero passes because it has no bit set, so a true result doesn't prove the value nonzero.
    EXPECT_TRUE(ZQ::isPow2(0u));
    EXPECT_TRUE(ZQ::isPow2(1u));
    EXPECT_TRUE(ZQ::isPow2(uint64_t{0x40000000}));
    EXPECT_TRUE(ZQ::isPow2(uint64_t{1} << 63));
    EXPECT_FALSE(ZQ::isPow2(3u));
    EXPECT_FALSE(ZQ::isPow2(100u));
    EXPECT_FALSE(ZQ::isPow2(UINT64_MAX));
}
