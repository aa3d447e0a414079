#include "cstdrq/names_provider.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <tuple>

#include "cstdrq/rq_assert.hpp"

namespace {
std::atomic<NamesProvider*> g_namesProvider{nullptr};

// Whether the provider may still be released: a crash report that has started holds it for the
// rest of the process's life, and one that starts after the release goes on without names.
enum ProviderHold : uint32_t { kReleasable, kHeldByReport, kReleased };
std::atomic<uint32_t> g_providerHold{kReleasable};

// Uses under way: fini frees the provider only once none is left.
std::atomic<uint32_t> g_uses{0};
// A provider a use outlasted fini's wait for: kept for the rest of the process.
std::atomic<NamesProvider*> g_kept{nullptr};
// How long fini waits for the uses under way to end.
constexpr auto USES_WAIT = std::chrono::milliseconds(1000);

constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;
// A run interns a few hundred names (the guarded functions it enters and their files); the
// map grows past that on its own. A large first table would be zeroed at every process start
// and again at its end for nothing.
constexpr std::size_t INITIAL_BUCKETS = 1024;
constexpr unsigned SPINS_BEFORE_YIELD = 256;
} // namespace

NamesProvider::NamesProvider()
    : names_(static_cast<char**>(std::calloc(MAX_SIZE, sizeof(char*)))), currentSize_(0), lock_(0) {
    RQ_ASSERT(names_ != nullptr);
    indexByHash_.max_load_factor(1.0f);
    indexByHash_.rehash(INITIAL_BUCKETS);
}

NamesProvider::~NamesProvider() {
    const uint32_t size = currentSize_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < size; ++i)
        std::free(names_[i]);
    std::free(names_);
}

void NamesProvider::init() {
    RQ_ASSERT_DEV(g_namesProvider == NULL);
    g_providerHold.store(kReleasable);
    g_namesProvider.store(new NamesProvider());
}

NamesProvider::Use::Use() noexcept {
    // Counted before the provider is looked at, and fini takes the provider away before it looks
    // at the count: either fini sees this use, or this use finds no provider.
    g_uses.fetch_add(1);
    m_provider = g_namesProvider.load();
}

NamesProvider::Use::~Use() { g_uses.fetch_sub(1); }

void NamesProvider::fini() {
    // The pointer goes first, before the hold is settled: a report that starts after the hold was
    // taken from it finds no provider, and one that took the hold first keeps the provider. (Taken
    // the other way round, a report starting between the two steps found a provider being freed.)
    NamesProvider* const provider = g_namesProvider.exchange(nullptr);
    uint32_t hold = kReleasable;
    if (!g_providerHold.compare_exchange_strong(hold, kReleased)) {
        g_namesProvider.store(provider); // a crash report uses the names until the process ends
        return;
    }
    // Other threads may still be inside a use (exit runs while they do): the provider goes only
    // once they have left it, and stays for good when one does not leave in time.
    const auto deadline = std::chrono::steady_clock::now() + USES_WAIT;
    while (g_uses.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            g_kept.store(provider);
            return;
        }
        std::this_thread::yield();
    }
    delete provider;
}

bool NamesProvider::isInitialised() noexcept { return g_namesProvider.load(std::memory_order_acquire) != nullptr; }

uint64_t NamesProvider::hashName(const char* name) noexcept {
    uint64_t hash = FNV_OFFSET_BASIS;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        hash ^= *p;
        hash *= FNV_PRIME;
    }
    return hash;
}

namespace {
std::atomic<bool> g_boundedWaits{false};
// Set when a registration on the fatal road waited the whole bound: the lock's holder is a
// stopped thread, which never lets go, so no later registration waits for it again. (A report
// registers a few dozen names; a full wait for each held the process's end up for half a minute.)
std::atomic<bool> g_lockLost{false};
// How long a registration on the fatal road waits for the lock.
constexpr auto FATAL_ROAD_LOCK_WAIT = std::chrono::milliseconds(1000);
} // namespace

void NamesProvider::boundWaitsForTheFatalRoad() noexcept {
    uint32_t hold = kReleasable;
    g_providerHold.compare_exchange_strong(hold, kHeldByReport);
    g_boundedWaits.store(true, std::memory_order_release);
}

bool NamesProvider::onTheFatalRoad() noexcept { return g_boundedWaits.load(std::memory_order_acquire); }

bool NamesProvider::lock() noexcept {
    if (g_lockLost.load(std::memory_order_acquire))
        return false;
    unsigned attempts = 0;
    std::chrono::steady_clock::time_point deadline{};
    while (lock_.exchange(1, std::memory_order_acquire) == 1) {
        if (++attempts == SPINS_BEFORE_YIELD) {
            attempts = 0;
            if (g_boundedWaits.load(std::memory_order_acquire)) {
                if (g_lockLost.load(std::memory_order_acquire))
                    return false;
                const auto now = std::chrono::steady_clock::now();
                if (deadline == std::chrono::steady_clock::time_point{}) {
                    deadline = now + FATAL_ROAD_LOCK_WAIT;
                } else if (now >= deadline) {
                    g_lockLost.store(true, std::memory_order_release);
                    return false;
                }
            }
            std::this_thread::yield();
        }
    }
    return true;
}

void NamesProvider::unlock() noexcept { lock_.exchange(0, std::memory_order_release); }

class NamesProvider::SpinLockScope {
public:
    explicit SpinLockScope(NamesProvider& provider) noexcept : provider_(provider), taken_(provider_.lock()) {}
    ~SpinLockScope() {
        if (taken_)
            provider_.unlock();
    }
    SpinLockScope(const SpinLockScope&) = delete;
    SpinLockScope& operator=(const SpinLockScope&) = delete;
    bool taken() const noexcept { return taken_; }

private:
    NamesProvider& provider_;
    bool taken_;
};

uint32_t NamesProvider::getIdForName(const char* name) noexcept {
    RQ_ASSERT_DEV(currentSize_ < MAX_SIZE);

    const uint64_t hash = hashName(name);
    SpinLockScope scope(*this);
    if (!scope.taken())
        return 0;
    // A shortage leaves the text without a name (id 0) and the table as it was: the caller, a
    // guard site among them, asks again on a later pass.
    std::unordered_map<uint64_t, uint32_t>::iterator it;
    try {
        bool inserted = false;
        std::tie(it, inserted) = indexByHash_.try_emplace(hash, 0u);
        if (!inserted)
            return it->second + 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }

    const std::size_t length = std::strlen(name);
    char* const copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        indexByHash_.erase(it);
        return 0;
    }
    std::memcpy(copy, name, length + 1);
    const uint32_t index = currentSize_.load(std::memory_order_relaxed);
    it->second = index;
    names_[index] = copy;
    // Publish the entry before the size that makes its id readable without the lock.
    currentSize_.store(index + 1, std::memory_order_release);
    return index + 1;
}

const char* NamesProvider::getNameForId(uint32_t id) const noexcept {
    if (id == 0 || id > currentSize_.load(std::memory_order_acquire))
        return nullptr;
    return names_[id - 1];
}
