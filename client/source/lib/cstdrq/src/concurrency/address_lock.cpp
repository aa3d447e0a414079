#include "cstdrq/concurrency/address_lock.hpp"

#include <atomic>
#include <cstdint>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/string_utils.hpp"
#include "startup/core_statics.hpp"

namespace core::threading {
namespace {
// The thread layer's statics, made after the core's other statics and gone after every object
// made later: the main-thread flag of the initialising thread, the address-lock stripes with their
// owners, and the "C" locale the core's text conversions use.
struct ThreadingStatics {
    ThreadingStatics() { getClassicLocale(); }

    MainThreadTracker mainThreadTracker;
    ZQ::CriticalSectionMutex stripes[AddressLock::STRIPE_COUNT];
    // The thread holding each stripe, 0 when none; read without the stripe's lock by the test
    // that lets the owner pass through.
    std::atomic<uint32_t> owners[AddressLock::STRIPE_COUNT] = {};
};

// Made at its priority and never destroyed: a thread the exit does not join may still take or
// leave a stripe while the exit runs the static destructors.
struct ThreadingStaticsSlot {
    ThreadingStatics& statics = *new ThreadingStatics;
};
__attribute__((init_priority(CSTDRQ_THREADING_STATICS_PRIORITY))) ThreadingStaticsSlot g_threading;
} // namespace

// Named by the core start-up, so every program that links the core gets the statics above.
extern "C" __attribute__((used)) const char cstdrq_threadingStaticsAnchor = 0;

AddressLock::AddressLock(const void* address)
    : m_index(stripeIndex(reinterpret_cast<uintptr_t>(address))), m_entered(false) {
    const uint32_t self = getCurrentThreadId();
    if (g_threading.statics.owners[m_index].load(std::memory_order_relaxed) == self)
        return;
    g_threading.statics.stripes[m_index].lock();
    g_threading.statics.owners[m_index].store(self, std::memory_order_relaxed);
    m_entered = true;
}

AddressLock::~AddressLock() {
    if (!m_entered)
        return;
    g_threading.statics.owners[m_index].store(INVALID_WIN_THREAD_ID, std::memory_order_relaxed);
    g_threading.statics.stripes[m_index].unlock();
}
} // namespace core::threading
