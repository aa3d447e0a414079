/*
 * Checks a write-only view over a byte buffer from two sides. Writes that fit must change exactly
 * the bytes asked for, and misuse must end the process with the text of the condition that failed.
 * The misuse cases therefore run as death tests, each in a child process, driven by one table.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

#include "cstdrq/write_only_array_view.hpp"
#include "cstdrq_test_support.hpp"

using cstdrq_test::literalPattern;
using cstdrq_test::logToStandardError;

TEST(WriteOnlyArrayView, CopiesInsideTheViewOnly) {
    // Guard bytes frame the viewed 10 bytes; only the copied range may change.
    std::array<uint8_t, 14> bytes{};
    bytes.fill(0xAB);
    ZQ::WriteOnlyArrayView view(bytes.data() + 2, 10);
    EXPECT_EQ(view.size(), 10);
    const uint8_t source[4] = {1, 2, 3, 4};
    // The view begins at bytes[2], so offset 6 lands on bytes[8] to bytes[11]; 6 + 4 equals the
    // size of 10 and is still allowed.
    view.memcpy(6, source, 4); // ends exactly at the view's end
    view.memcpy(0, source, 0);
    const std::array<uint8_t, 14> expected = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 1, 2, 3, 4, 0xAB, 0xAB};
    EXPECT_EQ(bytes, expected);
    ZQ::WriteOnlyArrayView empty(nullptr, 0);
    EXPECT_EQ(empty.size(), 0);
}

TEST(WriteOnlyArrayViewDeathTest, MisuseIsFatal) {
    // Static storage lets the lambdas below name both arrays without capturing them.
    static uint8_t s_bytes[10];
    static const uint8_t s_source[4] = {};
    const struct {
        const char* name;
        std::function<void()> use;
        const char* text;
    } cases[] = {
        {"negative size", [] { ZQ::WriteOnlyArrayView(s_bytes, -1); }, "size_ >= 0"},
        {"null buffer", [] { ZQ::WriteOnlyArrayView(nullptr, 4); }, "( size_ == 0 ) || buffer_"},
        {"null source", [] { ZQ::WriteOnlyArrayView(s_bytes, 10).memcpy(0, nullptr, 1); }, "src"},
        {"negative count", [] { ZQ::WriteOnlyArrayView(s_bytes, 10).memcpy(0, s_source, -1); }, "size >= 0"},
        {"negative offset", [] { ZQ::WriteOnlyArrayView(s_bytes, 10).memcpy(-1, s_source, 1); }, "offset >= 0"},
        {"one byte past the end", [] { ZQ::WriteOnlyArrayView(s_bytes, 10).memcpy(7, s_source, 4); },
         "( offset + size ) <= size_"},
        // The 32-bit sum would wrap negative and pass.
        {"wrapping end",
         [] { ZQ::WriteOnlyArrayView(s_bytes, 10).memcpy(std::numeric_limits<int32_t>::max(), s_source, 4); },
         "( offset + size ) <= size_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the child's standard error is matched, so it first sends its log there. The
        // conditions contain parentheses, which a regular expression would read as groups;
        // literalPattern is applied to the whole text for that reason.
        EXPECT_EXIT(
            {
                logToStandardError();
                c.use();
            },
            testing::ExitedWithCode(255), literalPattern(std::string("ASSERTION FAILED: ") + c.text + "\n"));
    }
}
