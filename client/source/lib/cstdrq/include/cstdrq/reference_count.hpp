// Intrusive reference counting for engine objects held through SmartPointer: the count lives in
// the object, starts at 0, and the object hands itself to its deleter policy when the release
// of the last reference takes the count from 1 to 0.
#pragma once

#include <atomic>
#include <cstdint>

// The core's deleter policy: destroys the object through its virtual destructor and frees it.
struct StandardDeleter {
    template <typename Object>
    static void destroy(const Object* object) noexcept {
        delete object;
    }
};

template <typename Deleter>
class ReferenceCountBase {
public:
    ReferenceCountBase() noexcept { count_.store(0); }
    // A copy is a new object: it starts unreferenced, and assignment keeps each count.
    ReferenceCountBase(const ReferenceCountBase&) noexcept { count_.store(0); }
    ReferenceCountBase& operator=(const ReferenceCountBase&) noexcept { return *this; }
    virtual ~ReferenceCountBase() = default;

    void incRef() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }

    // Only the release that takes the count from 1 to 0 destroys the object.
    void decRef() const noexcept {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Deleter::destroy(this);
    }

    int32_t refCount() const noexcept { return count_.load(std::memory_order_acquire); }

    // Takes a reference only while the count is not zero (an object on its way out stays so).
    bool incRefIfNotZero() const noexcept {
        int32_t count = count_.load(std::memory_order_relaxed);
        while (count != 0) {
            if (count_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

private:
    mutable std::atomic<int32_t> count_;
};

// The same counting for objects shared between threads; classes name the base they mean.
template <typename Deleter>
class SafeReferenceCountBase : private ReferenceCountBase<Deleter> {
    using Base = ReferenceCountBase<Deleter>;

public:
    using Base::decRef;
    using Base::incRef;
    using Base::incRefIfNotZero;
    using Base::refCount;
};
