/*
 * Runs red::data::destroyArrays over a small heap-built Owner, which the Field tables describe and
 * the TypeOf specialisation ties to its struct. makeOwner allocates the arrays with matching
 * counts; a test may then spoil a count or a pointer, run the pass, and check the Traceback text
 * and which pointers became null. After a pass that is expected to fail, releaseRest frees the
 * remainder, which works only because released pointers are set to null.
 */
#include "red/data/destroy_arrays.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using red::ppa::Field;
using red::ppa::FieldKind;
using red::ppa::Traceback;
using red::ppa::TypeInfo;
using Text = red::types::String;

// A record that owns its arrays: an array of items that own arrays of their own, a text and bytes.
struct Item {
    std::int32_t count = 0;
    std::uint32_t reserved = 0;
    std::uint32_t* values = nullptr;
};

struct Owner {
    std::int32_t itemCount = 0;
    std::uint32_t reserved = 0;
    Item* items = nullptr;
    Text name;
    std::int32_t dataSize = 0;
    std::uint32_t reserved2 = 0;
    std::uint8_t* data = nullptr;
};

// The tables below state sizes and offsets as plain numbers, so a member added to either struct
// has to be carried into them too.
static_assert(sizeof(Item) == 16 && sizeof(Owner) == 48);

constexpr TypeInfo kU32Type{"unsigned int", 4, {}};
constexpr Field kItemFields[] = {{"values", FieldKind::Array, 8, 0, &kU32Type}};
constexpr TypeInfo kItemType{"test::Item", 16, kItemFields};
// An array entry gives the offset of the pointer, then that of its count. For data: name starts at
// 16 and takes 16 bytes, so dataSize lies at 32 and, after 4 reserved bytes, the pointer at 40.
constexpr Field kOwnerFields[] = {{"items", FieldKind::Array, 8, 0, &kItemType},
                                  {"name", FieldKind::Embedded, 16, 0, &red::ppa::kStringType},
                                  {"data", FieldKind::Array, 40, 32, &red::ppa::kByteType}};
constexpr TypeInfo kOwnerType{"test::Owner", 48, kOwnerFields};
} // namespace

// The unnamed namespace is closed around this because a red::ppa template cannot be specialised
// inside it. The specialisation must come before the first use of TypeOf<Owner>.
template <>
struct red::ppa::TypeOf<Owner> {
    static constexpr const TypeInfo& info = kOwnerType;
};

namespace {

// Returning by value hands over plain pointers: Owner has no destructor, so its arrays live until
// the pass or releaseRest deletes them.
Owner makeOwner() {
    Owner owner;
    owner.itemCount = 2;
    owner.items = new Item[2];
    for (int i = 0; i < owner.itemCount; ++i) {
        owner.items[i].count = 3;
        owner.items[i].values = new std::uint32_t[3]{1, 2, 3};
    }
    owner.name.size = 4;
    owner.name.text = new char[4]{'a', 'b', 'c', '\0'};
    owner.dataSize = 5;
    owner.data = new std::uint8_t[5]{};
    return owner;
}

// Gives back what a failed pass left, so that the leak checker sees only the pass's own faults.
void releaseRest(Owner& owner) {
    // itemCount bounds the loop, so a case must not spoil it. The text and bytes are deleted by
    // pointer alone, whatever their counts say.
    if (owner.items != nullptr) {
        for (int i = 0; i < owner.itemCount; ++i)
            delete[] owner.items[i].values;
        delete[] owner.items;
    }
    delete[] owner.name.text;
    delete[] owner.data;
}

TEST(DestroyArrays, FreesEveryArrayAtEveryDepthAndKeepsTheCounts) {
    Owner owner = makeOwner();
    Traceback tb;
    EXPECT_TRUE(red::data::destroyArrays(tb, owner)) << tb.text();
    EXPECT_EQ(owner.items, nullptr);
    EXPECT_EQ(owner.name.text, nullptr);
    EXPECT_EQ(owner.data, nullptr);
    EXPECT_EQ(owner.itemCount, 2);
    EXPECT_EQ(owner.name.size, 4u);
    EXPECT_EQ(owner.dataSize, 5);

    // Zero counts with null pointers agree, so having nothing to free is a success.
    Owner empty;
    EXPECT_TRUE(red::data::destroyArrays(tb, empty));
}

TEST(DestroyArrays, ACountThatDisagreesWithItsPointerIsReportedAndEveryOtherArrayFreed) {
    struct Case {
        const char* what;
        void (*spoil)(Owner&);
        const char* expected;
        bool itemsFreed; // an array holding an element that kept an array is left
        bool nameFreed;
        bool dataFreed;
    };
    // The expected text names the fault, then the path from the innermost field outwards, with the
    // element's index. A negative count gives the same message as a zero one.
    const Case cases[] = {
        {"an element's array missing",
         [](Owner& o) {
             // The count stays 3 while the pointer becomes null, which makes the mismatch;
             // deleting first avoids a leak of the test's own.
             delete[] o.items[1].values;
             o.items[1].values = nullptr;
         },
         "Non-zero count with null array\n\t-> unsigned int::values\n\t-> test::Item::items[1]\n", false, true, true},
        {"a text with no size", [](Owner& o) { o.name.size = 0; },
         "Zero count with non-null array\n\t-> char::text\n\t-> red::types::String::name\n", true, false, true},
        {"bytes with a negative count", [](Owner& o) { o.dataSize = -1; },
         "Zero count with non-null array\n\t-> unsigned char::data\n", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Owner owner = makeOwner();
        c.spoil(owner);
        Traceback tb;
        // The checks are EXPECT, not ASSERT, so that a failing one still reaches releaseRest.
        EXPECT_FALSE(red::data::destroyArrays(tb, owner));
        EXPECT_EQ(tb.text(), c.expected);
        EXPECT_EQ(owner.items == nullptr, c.itemsFreed);
        EXPECT_EQ(owner.name.text == nullptr, c.nameFreed);
        EXPECT_EQ(owner.data == nullptr, c.dataFreed);
        if (!c.itemsFreed) {
            EXPECT_EQ(owner.items[0].values, nullptr) << "the other elements are released";
        }
        releaseRest(owner);
    }
}

TEST(DestroyArrays, OnlyTheFirstOfSeveralFaultsIsReported) {
    Owner owner = makeOwner();
    // Both name and data now disagree with their pointers; name comes first in kOwnerFields, so
    // its fault is the one in the text.
    owner.name.size = 0;
    owner.dataSize = 0;
    Traceback tb;
    EXPECT_FALSE(red::data::destroyArrays(tb, owner));
    EXPECT_EQ(tb.text(), "Zero count with non-null array\n\t-> char::text\n\t-> red::types::String::name\n");
    EXPECT_EQ(owner.items, nullptr);
    releaseRest(owner);
}

} // namespace
