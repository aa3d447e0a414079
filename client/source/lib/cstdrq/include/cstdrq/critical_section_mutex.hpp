// ZQ::CriticalSectionMutex: the core library's simple mutex. The owning thread may enter again
// (as a critical section allows); that is a programming error, reported without stopping as
// "Reentering by the same thread", and the lock goes on working.
#pragma once

#include <mutex>

namespace ZQ {
class CriticalSectionMutex {
public:
    CriticalSectionMutex() = default;
    CriticalSectionMutex(const CriticalSectionMutex&) = delete;
    CriticalSectionMutex& operator=(const CriticalSectionMutex&) = delete;

    void lock();
    void unlock();

    // Locks on construction and unlocks on destruction.
    using ScopedLock = std::lock_guard<CriticalSectionMutex>;

private:
    std::recursive_mutex m_mutex;
    bool m_acquired = false;
};
} // namespace ZQ
