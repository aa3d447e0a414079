#include "cstdrq/concurrency/address_lock.hpp"

#include <atomic>
#include <cstdint>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/string_utils.hpp"
#include "platform/ends_at_exit.hpp"
#include "startup/core_statics.hpp"

namespace core::threading {
namespace {
// The address-lock stripes with the thread holding each (0 when none; read without the stripe's
// lock by the test that lets the owner pass through). Constant-initialised, so a lock taken by a
// static made before the core's start-up finds them, and never destroyed.
struct AddressStripes {
    ZQ::CriticalSectionMutex stripes[AddressLock::STRIPE_COUNT];
    std::atomic<uint32_t> owners[AddressLock::STRIPE_COUNT] = {};
};
RQ_NEVER_DESTROYED(constinit platform::NeverDestroyed<AddressStripes> g_stripes);

// The thread layer's other statics, made after the core's other statics and never destroyed: the
// main-thread flag of the initialising thread, and the "C" locale the core's text conversions use.
struct ThreadingStatics {
    ThreadingStatics() { getClassicLocale(); }

    MainThreadTracker mainThreadTracker;
};
RQ_NEVER_DESTROYED(__attribute__((init_priority(CSTDRQ_THREADING_STATICS_PRIORITY)))
                   platform::NeverDestroyed<ThreadingStatics>
                       g_threading);
} // namespace

// Named by the core start-up, so every program that links the core gets the statics above.
extern "C" __attribute__((used)) const char cstdrq_threadingStaticsAnchor = 0;

AddressLock::AddressLock(const void* address)
    : m_index(stripeIndex(reinterpret_cast<uintptr_t>(address))), m_entered(false) {
    const uint32_t self = getCurrentThreadId();
    if (g_stripes.value.owners[m_index].load(std::memory_order_relaxed) == self)
        return;
    g_stripes.value.stripes[m_index].lock();
    g_stripes.value.owners[m_index].store(self, std::memory_order_relaxed);
    m_entered = true;
}

AddressLock::~AddressLock() {
    if (!m_entered)
        return;
    g_stripes.value.owners[m_index].store(INVALID_WIN_THREAD_ID, std::memory_order_relaxed);
    g_stripes.value.stripes[m_index].unlock();
}
} // namespace core::threading
