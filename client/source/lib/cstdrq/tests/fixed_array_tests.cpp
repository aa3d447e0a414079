/*
 * Checks a container whose storage is reserved once and then filled in place, and features that
 * share the reference count of their owner. Tracked writes its construction and destruction to a
 * log, which shows that elements are neither copied nor moved and in which order they die. The
 * death tests pin the assertions that guard the capacity and the index. The last test drops the
 * owner's pointer before the feature's to show which of them ends the owner's life.
 */
#include "cstdrq/fixed_array.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cstdrq/feature.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "cstdrq_test_support.hpp"

namespace {

// Records its construction and destruction; neither copyable nor movable.
struct Tracked {
    // The member must be read through `this->name`: the plain name means the parameter, which has
    // already been moved from.
    Tracked(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {
        log.push_back("+" + this->name);
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { log.push_back("-" + name); }

    std::vector<std::string>& log;
    std::string name;
};

TEST(FixedArray, ElementsAreBuiltInPlaceAndDestroyedInOrder) {
    std::vector<std::string> log;
    {
        FixedArray<Tracked> array;
        EXPECT_TRUE(array.empty());
        array.create(2);
        EXPECT_EQ(array.capacity(), 2u);
        // The address is kept to show that adding "b" leaves "a" where it was built.
        const Tracked* first = &array.emplace_back(log, "a");
        array.emplace_back(log, "b");
        EXPECT_EQ(&array[0], first);
        EXPECT_EQ(array.at(1).name, "b");
        EXPECT_EQ(array.size(), 2u);
        // A smaller capacity changes nothing.
        array.create(1);
        EXPECT_EQ(array.capacity(), 2u);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"+a", "+b", "-a", "-b"}));
}

TEST(FixedArray, AssigningARangeReplacesTheElements) {
    FixedArray<int> array;
    const int first[] = {1, 2};
    array.assign(std::begin(first), std::end(first));
    const int second[] = {3, 4, 5};
    array.assign(std::begin(second), std::end(second));
    EXPECT_EQ(std::vector<int>(array.begin(), array.end()), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(array.capacity(), 3u);
}

TEST(FixedArrayDeathTest, MisuseIsFatal) {
    FixedArray<int> array;
    array.create(1);
    array.push_back(1);
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            array.push_back(2);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: curSize_ < maxSize_"));
    // The array holds one element, so asking for more room than its capacity of 1 is fatal; a
    // request that is not larger is ignored even when elements exist.
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            array.create(4);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: empty()"));
    // Index 1 is within reach of a careless loop but one past the single element, so the check is
    // against the size.
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            array.at(1);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: index < curSize_"));
}

struct Owner;
struct Part : ZQ::Feature<Owner> {
    using Feature::Feature;
};
struct Owner : SafeReferenceCountBase<StandardDeleter> {
    // `part` gets a reference to an owner that is still being built, so it may be stored here but
    // not used yet.
    explicit Owner(bool& destroyed) : part(*this), destroyed(destroyed) {}
    ~Owner() override { destroyed = true; }
    Part part;
    bool& destroyed;
};

// A reference on a feature is one on its owner: the owner lives while only the feature is held.
TEST(Feature, ReferencesOnAFeatureKeepItsOwnerAlive) {
    bool destroyed = false;
    SmartPointer<Owner> owner(new Owner(destroyed));
    SmartPointer<Part> part(&owner->part);
    // One count comes from `owner` and one from `part`; clearing `owner` leaves 1, and clearing
    // `part` then destroys the object that contains the part itself.
    EXPECT_EQ(owner->refCount(), 2);
    EXPECT_EQ(&part->owner(), owner.get());
    owner = nullptr;
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(part->refCount(), 1);
    part = nullptr;
    EXPECT_TRUE(destroyed);
}

} // namespace
