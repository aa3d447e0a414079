/*
 * Checks that the string builder cuts text to its buffer, keeps it terminated and reports misuse
 * through checks that do not stop the program. A table of cases runs chains of appends on buffers
 * of different capacities, and an AssertionRecorder collects the expressions of failed checks so
 * that the calls after them can be tested too.
 */
#include "assertion_recorder.hpp"

#include "xj/string_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {
struct BuilderCase {
    const char* name;
    std::size_t capacity;
    std::function<void(XJ::StringBuilder&)> steps;
    std::string text;
};

TEST(StringBuilder, CutsSilentlyAndStaysTerminated) {
    // The capacity includes the terminating zero. With 8 bytes and "ab" inside, 8 - 2 - 1 = 5
    // characters are free, so "long-12345" is cut to "long-".
    const BuilderCase cases[] = {
        {"oneByteBufferStaysEmpty", 1, [](auto& b) { b.append("abc").append('x').appendf("%d", 42); }, ""},
        {"threeCharactersFillFourBytes", 4, [](auto& b) { b.append("abc").append("d").append('e'); }, "abc"},
        {"appendfCutToFreeMinusOne", 8, [](auto& b) { b.append("ab").appendf("%s-%d", "long", 12345); }, "ablong-"},
        {"appendfOfNothingChangesNothing", 8, [](auto& b) { b.append("ab").appendf("%s", ""); }, "ab"},
        {"charactersAndFormats", 32, [](auto& b) { b.append('<').appendf("%03d|%x", 7, 255u).append(">"); },
         "<007|ff>"},
        {"appendAfterFullDoesNothing", 5, [](auto& b) { b.appendf("%s", "1234567").append("z").appendf("q"); }, "1234"},
    };
    for (const BuilderCase& c : cases) {
        char buffer[64];
        // The marker makes any stray write visible, so a case's capacity must stay below the 64
        // bytes of the real buffer.
        std::memset(buffer, '#', sizeof(buffer));
        XJ::StringBuilder builder(buffer, c.capacity);
        c.steps(builder);
        EXPECT_EQ(builder.c_str(), c.text) << c.name;
        EXPECT_EQ(builder.pos_, c.text.size()) << c.name;
        EXPECT_EQ(std::strlen(buffer), builder.pos_) << c.name;
        EXPECT_EQ(buffer[c.capacity], '#') << c.name; // nothing written past the buffer
    }
}

TEST(StringBuilder, IndexReachesOnlyTheText) {
    AssertionRecorder recorder;
    char buffer[8];
    XJ::StringBuilder builder(buffer);
    builder.append("abc");
    builder[1] = 'B';
    EXPECT_STREQ(builder.c_str(), "aBc");
    EXPECT_THAT(recorder.expressions(), testing::IsEmpty());
    (void)builder[builder.pos_];
    // The index 3 equals pos_, where the terminator stands, and already fails the check; the
    // earlier index 1 recorded nothing.
    EXPECT_THAT(recorder.expressions(), testing::ElementsAre("index < pos_"));
}

TEST(StringBuilder, NullBufferFailsTheCheckAndStaysInert) {
    AssertionRecorder recorder;
    XJ::StringBuilder builder(nullptr, 16);
    builder.append("abc").append('d').appendf("%d", 1);
    EXPECT_STREQ(builder.c_str(), "");
    EXPECT_EQ(builder.pos_, 0u);
    char buffer[4];
    // A real buffer of no bytes fails the same check as a null one, which is why the expression is
    // expected twice.
    XJ::StringBuilder empty(buffer, 0);
    EXPECT_THAT(recorder.expressions(),
                testing::ElementsAre("buffer != nullptr && bufferSize_ > 0", "buffer != nullptr && bufferSize_ > 0"));
}
} // namespace
