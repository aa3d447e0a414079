/*
 * Checks how the global allocation operators and the XJ::Memory functions behave at their edges:
 * zero sizes, requests that cannot be served, odd alignments and short buffers. The failure test
 * shares a counter with its new handler, and since that handler is process-wide state, it must be
 * null again when the test ends.
 */
#include "xj/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

// Lets a failed huge allocation return null under AddressSanitizer instead of ending the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {
// Large enough that no heap can serve it, small enough that malloc is asked.
const std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 4;

TEST(Memory, NewOfZeroGivesDistinctFreeablePointers) {
    void* a = ::operator new(0);
    void* b = ::operator new[](0);
    void* c = ::operator new(0, std::nothrow);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(c, nullptr);
    // Asking msize about a block from operator new works only if both use the same heap.
    EXPECT_GE(XJ::Memory::msize(a), 1u);
    ::operator delete(a);
    ::operator delete[](b);
    ::operator delete(c, std::nothrow);
}

int s_handlerCalls = 0;
// Frees nothing, so operator new would retry forever if the third call did not remove the handler.
void countingHandler() {
    if (++s_handlerCalls == 3)
        std::set_new_handler(nullptr);
}

TEST(Memory, FailedNewRetriesThroughTheHandlerThenThrows) {
    s_handlerCalls = 0;
    std::set_new_handler(&countingHandler);
    // Attempts one to three each fail and call the handler; the fourth fails with none installed,
    // which ends the loop with bad_alloc.
    EXPECT_THROW((void)::operator new(kHuge), std::bad_alloc);
    EXPECT_EQ(s_handlerCalls, 3);

    s_handlerCalls = 0;
    std::set_new_handler(&countingHandler);
    EXPECT_EQ(::operator new[](kHuge, std::nothrow), nullptr);
    // The nothrow form gives up without calling the handler, so the handler is still installed
    // here and has to be removed by hand.
    EXPECT_EQ(s_handlerCalls, 0);
    std::set_new_handler(nullptr);
}

TEST(Memory, PlainAndAlignedBlocks) {
    EXPECT_EQ(XJ::Memory::msize(nullptr), 0u);

    auto* p = static_cast<char*>(XJ::Memory::malloc(10));
    ASSERT_NE(p, nullptr);
    EXPECT_GE(XJ::Memory::msize(p), 10u);
    // Ten bytes are nine letters and the terminating zero, so the string comparison after realloc
    // also covers the last byte.
    std::memcpy(p, "abcdefghi", 10);
    p = static_cast<char*>(XJ::Memory::realloc(p, 4000));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefghi");
    XJ::Memory::free(p);
    XJ::Memory::free(nullptr);

    for (std::size_t alignment : {1u, 2u, 16u, 64u, 4096u}) {
        void* a = XJ::Memory::alignedMalloc(100, alignment);
        ASSERT_NE(a, nullptr) << alignment;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % alignment, 0u) << alignment;
        XJ::Memory::alignedFree(a);
    }
    EXPECT_EQ(XJ::Memory::alignedMalloc(100, 0), nullptr);
    // 48 is a multiple of 16 but not a power of two, and is refused with null just as 0 is.
    EXPECT_EQ(XJ::Memory::alignedMalloc(100, 48), nullptr);
    XJ::Memory::alignedFree(nullptr);
}

TEST(Memory, DescribeIsCutToTheBuffer) {
    const std::pair<std::size_t, const char*> cases[] = {{1, ""},
                                                         {8, "Generic"},
                                                         {19, "Generic XJ::Memory"},
                                                         {20, "Generic XJ::Memory\n"},
                                                         {64, "Generic XJ::Memory\n"}};
    // The size counts the terminating zero: the text has 18 characters before its newline, so 19
    // loses only the newline and 20 holds everything. The '#' fill makes a missing zero show up as
    // extra text.
    for (const auto& [size, expected] : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof(buffer));
        XJ::Memory::describe(buffer, size);
        EXPECT_STREQ(buffer, expected) << size;
    }
    char untouched = '#';
    XJ::Memory::describe(&untouched, 0);
    EXPECT_EQ(untouched, '#');
}
} // namespace
