// HandleArray: a fixed-capacity array whose items are kept packed at positions 0 to count-1 and
// addressed by small integer handles (ids 1 to the capacity). Removing an item moves the last
// one into its place, so positions change while ids stay. The id freed last is the next one
// handed out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "cstdrq/rq_assert.hpp"

// The two tables behind a handle array: `idByPosition_` (the ids of the items at positions
// below count, then the free ids) and `positionById_` (indexed by id; INVALID_POSITION marks an
// unused id). The derived array owns the storage.
template <typename Handle>
class HandleArrayBase {
public:
    static constexpr Handle INVALID_POSITION = std::numeric_limits<Handle>::max();

    std::size_t size() const { return curSize_; }
    std::size_t capacity() const { return maxSize_; }
    bool empty() const { return curSize_ == 0; }
    bool full() const { return curSize_ == maxSize_; }

    bool isValidHandle(Handle itemID) const {
        return itemID != 0 && itemID <= maxSize_ && positionById_[itemID] != INVALID_POSITION;
    }

    // The id of the item at a position below size().
    Handle idAt(std::size_t position) const {
        RQ_ASSERT_DEV(position < curSize_);
        return idByPosition_[position];
    }

    // The position of a valid id.
    std::size_t positionOf(Handle itemID) const {
        // The assertion's text is the condition as written here, spaces included.
        // clang-format off
        RQ_ASSERT_DEV(isValidHandle( itemID ));
        // clang-format on
        return positionById_[itemID];
    }

protected:
    HandleArrayBase(Handle* idByPosition, Handle* positionById, std::size_t maxSize)
        : idByPosition_(idByPosition), positionById_(positionById), maxSize_(maxSize) {
        RQ_ASSERT(maxSize < INVALID_POSITION);
        for (std::size_t i = 0; i < maxSize_; ++i)
            idByPosition_[i] = static_cast<Handle>(i + 1);
        resetPositions();
    }

    // Over tables the derived array has copied from `other`'s: the same items at the same ids.
    HandleArrayBase(Handle* idByPosition, Handle* positionById, const HandleArrayBase& other)
        : idByPosition_(idByPosition), positionById_(positionById), maxSize_(other.maxSize_), curSize_(other.curSize_) {
    }

    // Takes the id for a new item at position size().
    Handle addHandle() {
        RQ_ASSERT(curSize_ < maxSize_);
        const Handle id = idByPosition_[curSize_];
        positionById_[id] = static_cast<Handle>(curSize_);
        ++curSize_;
        return id;
    }

    // Frees `itemID`. Returns the position the caller must fill with the item now at `last`
    // (the two are equal when the removed item was the last one).
    std::pair<std::size_t, std::size_t> removeHandle(Handle itemID) {
        // The assertion's text is the condition as written here, spaces included.
        // clang-format off
        RQ_ASSERT_DEV(isValidHandle( itemID ));
        // clang-format on
        const std::size_t position = positionById_[itemID];
        const std::size_t last = curSize_ - 1;
        const Handle movedId = idByPosition_[last];
        idByPosition_[position] = movedId;
        positionById_[movedId] = static_cast<Handle>(position);
        idByPosition_[last] = itemID;
        positionById_[itemID] = INVALID_POSITION;
        --curSize_;
        return {position, last};
    }

    void resetPositions() {
        curSize_ = 0;
        for (std::size_t i = 0; i <= maxSize_; ++i)
            positionById_[i] = INVALID_POSITION;
    }

private:
    Handle* idByPosition_;
    Handle* positionById_;
    std::size_t maxSize_;
    std::size_t curSize_ = 0;
};

namespace ZQ::Detail {
// The tables' storage, a base of the array so that it exists before HandleArrayBase fills it.
template <std::size_t Capacity>
struct HandleArrayTables {
    std::array<std::uint16_t, Capacity> idByPosition_{};
    std::array<std::uint16_t, Capacity + 1> positionById_{};
};
} // namespace ZQ::Detail

template <typename T, std::size_t Capacity>
class HandleArray : private ZQ::Detail::HandleArrayTables<Capacity>, public HandleArrayBase<std::uint16_t> {
    using Tables = ZQ::Detail::HandleArrayTables<Capacity>;

public:
    using Handle = std::uint16_t;

    HandleArray()
        : Tables(), HandleArrayBase<Handle>(Tables::idByPosition_.data(), Tables::positionById_.data(), Capacity) {}

    // A copy hands out and frees ids exactly as the original would from here on.
    HandleArray(const HandleArray& other)
        : Tables(static_cast<const Tables&>(other)), HandleArrayBase<Handle>(Tables::idByPosition_.data(),
                                                                             Tables::positionById_.data(), other),
          items_(other.items_) {}
    HandleArray& operator=(const HandleArray&) = delete;

    // Appends at position size() and returns the item's id. The array must not be full.
    Handle add(T item) {
        const Handle id = addHandle();
        items_[size() - 1] = std::move(item);
        return id;
    }

    // Removes the item of a valid id; the last item takes its position.
    void remove(Handle itemID) {
        const auto [position, last] = removeHandle(itemID);
        if (position != last)
            items_[position] = std::move(items_[last]);
        items_[last] = T();
    }

    // Releases every item; ids are handed out afresh from the free list.
    void clear() {
        for (std::size_t i = 0; i < size(); ++i)
            items_[i] = T();
        resetPositions();
    }

    T& operator[](Handle itemID) { return items_[positionOf(itemID)]; }
    const T& operator[](Handle itemID) const { return items_[positionOf(itemID)]; }

    // The item at a position below size(), in array order.
    T& at(std::size_t position) {
        RQ_ASSERT_DEV(position < size());
        return items_[position];
    }
    const T& at(std::size_t position) const {
        RQ_ASSERT_DEV(position < size());
        return items_[position];
    }

    T* begin() { return items_.data(); }
    T* end() { return items_.data() + size(); }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + size(); }

private:
    std::array<T, Capacity> items_{};
};
