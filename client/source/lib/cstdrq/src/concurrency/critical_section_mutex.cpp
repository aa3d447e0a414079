/*
 * Locks a mutex, keeping a flag that exposes re-entry.
 */
#include "cstdrq/critical_section_mutex.hpp"

#include "cstdrq/rq_assert.hpp"

namespace ZQ {
void CriticalSectionMutex::lock() {
    m_mutex.lock();
    RQ_LIGHTWEIGHT_ASSERT(m_acquired == false && "Reentering by the same thread");
    m_acquired = true;
}

void CriticalSectionMutex::unlock() {
    // Cleared before release, or the next owner could assert.
    m_acquired = false;
    m_mutex.unlock();
}
} // namespace ZQ
