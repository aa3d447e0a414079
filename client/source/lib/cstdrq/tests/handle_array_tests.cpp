/*
 * Checks an array that keeps its items packed while each keeps a stable id from 1 up to the
 * capacity. Removal fills the gap with the last item, so positions change but ids do not, and a
 * caller must hold on to ids. The tests follow positions and ids side by side through removal,
 * clearing and copying. The death tests pin what happens on an unused id and on a full array.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cstdrq/handle_array.hpp"
#include "cstdrq_test_support.hpp"

using cstdrq_test::literalRegex;
using cstdrq_test::logToStandardError;

namespace {
template <typename Array>
std::vector<std::string> itemsInOrder(const Array& array) {
    return std::vector<std::string>(array.begin(), array.end());
}
} // namespace

TEST(HandleArray, RemovalMovesTheLastItemAndFreesItsIdForTheNextAdd) {
    HandleArray<std::string, 4> array;
    EXPECT_EQ(array.add("a"), 1);
    EXPECT_EQ(array.add("b"), 2);
    EXPECT_EQ(array.add("c"), 3);

    array.remove(1);
    // "a" was at position 0, so "c" moves there from the end and keeps its id 3; "b" is not
    // touched.
    EXPECT_EQ(itemsInOrder(array), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(array.idAt(0), 3);
    EXPECT_EQ(array.idAt(1), 2);
    EXPECT_FALSE(array.isValidHandle(1));
    EXPECT_EQ(array[3], "c");
    EXPECT_EQ(array.positionOf(3), 0u);

    EXPECT_EQ(array.add("d"), 1);
    EXPECT_EQ(itemsInOrder(array), (std::vector<std::string>{"c", "b", "d"}));

    // Removing the last item leaves the others in place.
    array.remove(1);
    EXPECT_EQ(itemsInOrder(array), (std::vector<std::string>{"c", "b"}));
    // The freed id 1 is handed out before 4, which has never been used.
    EXPECT_EQ(array.add("e"), 1);
    EXPECT_EQ(array.add("f"), 4);
    EXPECT_TRUE(array.full());
}

TEST(HandleArray, IdsRunFromOneToTheCapacityAndClearFreesThemAll) {
    HandleArray<int, 3> array;
    EXPECT_FALSE(array.isValidHandle(0));
    EXPECT_FALSE(array.isValidHandle(4));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array.add(i), i + 1);
    array.clear();
    EXPECT_TRUE(array.empty());
    // The range takes in 0 and 4, which are out of bounds for a capacity of 3, besides the three
    // ids just freed.
    for (uint16_t id = 0; id <= 4; ++id)
        EXPECT_FALSE(array.isValidHandle(id));
    EXPECT_EQ(array.add(7), 1);
    EXPECT_EQ(array[1], 7);
}

// A copy holds the same items under the same ids and goes on handing out and freeing ids as the
// original would, apart from it.
TEST(HandleArray, ACopyKeepsTheIdsAndTheFreeOrderAndLeavesTheOriginalAlone) {
    HandleArray<std::string, 4> array;
    array.add("a");
    array.add("b");
    array.add("c");
    array.remove(1);

    HandleArray<std::string, 4> copy(array);
    EXPECT_EQ(itemsInOrder(copy), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(copy.idAt(0), 3);
    EXPECT_EQ(copy[2], "b");
    EXPECT_FALSE(copy.isValidHandle(1));
    // The copy took over the free ids in their order: first the returned 1, then the unused 4.
    EXPECT_EQ(copy.add("d"), 1);
    EXPECT_EQ(copy.add("e"), 4);
    EXPECT_TRUE(copy.full());
    copy.remove(3);

    EXPECT_EQ(itemsInOrder(array), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(array.size(), 2u);
    EXPECT_EQ(array[3], "c");
    // The original still has its own free id 1, though the copy has given its 1 away.
    EXPECT_EQ(array.add("x"), 1);
}

TEST(HandleArrayDeathTest, UnusedIdsAndAFullArrayAreProgrammingErrors) {
    using PairArray = HandleArray<int, 2>;
    using SingleArray = HandleArray<int, 1>;
    // Id 2 lies within the capacity but was never given out, so a range check alone would not
    // catch it. The aliases keep the comma of the template arguments out of the macro call.
    EXPECT_EXIT(
        {
            logToStandardError();
            PairArray array;
            array.add(1);
            array.remove(2);
        },
        testing::ExitedWithCode(255), literalRegex("RQ_ASSERT_DEV FAILED: isValidHandle( itemID )"));
    EXPECT_EXIT(
        {
            logToStandardError();
            SingleArray array;
            array.add(1);
            array.add(2);
        },
        testing::ExitedWithCode(255), literalRegex("ASSERTION FAILED: curSize_ < maxSize_"));
}
