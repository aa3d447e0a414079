// core::threading::AddressLock: a scoped lock on one of 271 process-wide stripes chosen from an
// object's address, for objects too many or too small to carry a mutex each. Unrelated objects
// may share a stripe; a thread that already holds a stripe passes through it again without
// locking, so nesting on one stripe cannot deadlock.
#pragma once

#include <cstdint>

namespace core::threading {
class AddressLock {
public:
    static constexpr uint32_t STRIPE_COUNT = 271;

    explicit AddressLock(const void* address);
    ~AddressLock();
    AddressLock(const AddressLock&) = delete;
    AddressLock& operator=(const AddressLock&) = delete;

    // ((address * address, modulo 2^64) >> 3) mod 271.
    static constexpr uint32_t stripeIndex(uintptr_t address) noexcept {
        const uint64_t a = address;
        return static_cast<uint32_t>(((a * a) >> 3) % STRIPE_COUNT);
    }

    uint32_t stripe() const noexcept { return m_index; }
    // False for an inner lock on a stripe this thread already held.
    bool entered() const noexcept { return m_entered; }

private:
    uint32_t m_index;
    bool m_entered;
};
} // namespace core::threading
