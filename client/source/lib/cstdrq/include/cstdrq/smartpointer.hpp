// Owning handles of reference-counted objects (reference_count.hpp). A handle takes a reference
// when it is made from an object or copied, and releases it when it is reset, reassigned or
// destroyed. ConstSmartPointer gives const access, SmartPointer full access.
#pragma once

#include <compare>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "cstdrq/rq_assert.hpp"

template <typename T>
class ConstSmartPointer {
public:
    using element_type = T;

    constexpr ConstSmartPointer() noexcept = default;
    constexpr ConstSmartPointer(std::nullptr_t) noexcept {}

    // Takes a new reference on `object`; with `alreadyIncremented` adopts the one the caller holds,
    // which requires a non-zero count. A null object is kept and counts nothing.
    ConstSmartPointer(const T* object, bool alreadyIncremented = false) : object_(object) {
        if (object_ == nullptr)
            return;
        if (!alreadyIncremented) {
            object_->incRef();
        } else if (object_->refCount() == 0) {
            RQ_ASSERT_DEV(0 && "ConstSmartPointer::ConstSmartPointer - The reference "
                               "count should not be zero\nfor objects that already "
                               "have their reference incremented");
        }
    }

    ConstSmartPointer(const ConstSmartPointer& other) noexcept : object_(other.object_) { acquire(); }
    ConstSmartPointer(ConstSmartPointer&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<const U*, const T*>>>
    ConstSmartPointer(const ConstSmartPointer<U>& other) noexcept : object_(other.get()) {
        acquire();
    }

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<const U*, const T*>>>
    ConstSmartPointer(ConstSmartPointer<U>&& other) noexcept : object_(other.release()) {}

    ~ConstSmartPointer() { reset(); }

    // Copy and swap: assigning a pointer to itself takes and drops one reference.
    ConstSmartPointer&
    operator=(const ConstSmartPointer& other) noexcept { // NOLINT(bugprone-unhandled-self-assignment)
        ConstSmartPointer(other).swap(*this);
        return *this;
    }

    ConstSmartPointer& operator=(ConstSmartPointer&& other) noexcept {
        ConstSmartPointer(std::move(other)).swap(*this);
        return *this;
    }

    ConstSmartPointer& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Releases the reference, if any, and becomes null.
    void reset() noexcept {
        if (const T* object = std::exchange(object_, nullptr))
            object->decRef();
    }

    void swap(ConstSmartPointer& other) noexcept { std::swap(object_, other.object_); }

    const T* get() const noexcept { return object_; }
    const T& operator*() const noexcept { return *object_; }
    const T* operator->() const noexcept { return object_; }

    bool exists() const noexcept { return object_ != nullptr; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Hands the reference over to the caller and becomes null, without counting.
    const T* release() noexcept { return std::exchange(object_, nullptr); }

    template <typename U>
    bool operator==(const ConstSmartPointer<U>& other) const noexcept {
        return object_ == other.get();
    }
    bool operator==(const T* object) const noexcept { return object_ == object; }
    bool operator==(std::nullptr_t) const noexcept { return object_ == nullptr; }

    template <typename U>
    std::strong_ordering operator<=>(const ConstSmartPointer<U>& other) const noexcept {
        return std::compare_three_way{}(object_, other.get());
    }

protected:
    void acquire() const noexcept {
        if (object_ != nullptr)
            object_->incRef();
    }

    const T* object_ = nullptr;
};

template <typename T>
class SmartPointer : public ConstSmartPointer<T> {
    using Base = ConstSmartPointer<T>;

public:
    constexpr SmartPointer() noexcept = default;
    constexpr SmartPointer(std::nullptr_t) noexcept {}
    SmartPointer(T* object, bool alreadyIncremented = false) : Base(object, alreadyIncremented) {}

    SmartPointer(const SmartPointer&) noexcept = default;
    SmartPointer(SmartPointer&&) noexcept = default;

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPointer(const SmartPointer<U>& other) noexcept : Base(other) {}

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPointer(SmartPointer<U>&& other) noexcept : Base(std::move(other)) {}

    SmartPointer& operator=(const SmartPointer&) noexcept = default;
    SmartPointer& operator=(SmartPointer&&) noexcept = default;
    SmartPointer& operator=(std::nullptr_t) noexcept {
        this->reset();
        return *this;
    }

    T* get() const noexcept { return const_cast<T*>(this->object_); }
    T& operator*() const noexcept { return *get(); }
    T* operator->() const noexcept { return get(); }
    T* release() noexcept { return const_cast<T*>(Base::release()); }
};
