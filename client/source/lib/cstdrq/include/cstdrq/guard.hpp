// The guard stack: ZQ_GUARD at the top of an engine function records, on a per-thread stack,
// which guarded functions are active and the line each was entered at. Crash reports print that
// chain ("Stack trace") with a fingerprint of the function names. Entering and leaving a scope is
// a store and an increment on thread-local memory; the texts are interned once per site.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cstdrq/function_name.hpp"

namespace XJ {
class StringBuilder;
}

namespace ZQ {
// Interns a text with the names provider and returns its id; 0 when it cannot now (no names, a
// shortage, the lock lost on the fatal road).
uint32_t guardNameId(const char* text) noexcept;

struct GuardEntry {
    uint32_t fileId;
    uint32_t functionId;
    uint32_t line;
};

struct GuardContext {
    uint32_t nameId;
    uint32_t level; // index of the guard entry the context belongs to
};

// One thread's guard state. Every field is zero when a thread starts.
struct GuardStack {
    static constexpr int32_t MAX_ENTRIES = 1024;
    static constexpr int32_t MAX_CONTEXTS = 256;
    static constexpr std::size_t TEXT_SIZE = 4096;
    static constexpr std::size_t SNAPSHOT_SIZE = 15360;

    GuardEntry entries[MAX_ENTRIES];
    // Live scopes. Scopes nested beyond MAX_ENTRIES are counted but not stored.
    int32_t count;
    GuardContext contexts[MAX_CONTEXTS];
    int32_t contextCount;
    char fingerprintText[TEXT_SIZE];
    char guardText[TEXT_SIZE];

    // The calling thread's state.
    static GuardStack& current() noexcept;

    static void push(uint32_t fileId, uint32_t functionId, uint32_t line) noexcept;
    static void pop() noexcept;

    // Writes the guard text of `state`, innermost scope first, then its fingerprint line, into
    // `buffer`; never more than `capacity` bytes including the terminator.
    static void print(char* buffer, std::size_t capacity, const GuardStack& state) noexcept;
    // Prints `state` into the calling thread's guard-text buffer and returns it.
    static const char* text(const GuardStack& state) noexcept;
    // The same for the calling thread's own state.
    static const char* currentText() noexcept;

    // Process-wide snapshot for the crash report (written only on the crash path).
    static void takeSnapshot() noexcept;
    static void clearSnapshot() noexcept;
    static void appendSnapshot(XJ::StringBuilder& builder) noexcept;
    static const char* snapshotText() noexcept;
    static bool isSnapshotTaken() noexcept;
};

// One guard site: the ids of its file and function texts, interned on the first pass that can get
// them. A pass that cannot pushes 0 (no name) for that text and a later pass tries again, so a
// guard never throws and never changes the road of the code it marks.
class GuardSite {
public:
    constexpr GuardSite(const char* file, const char* function) noexcept : m_file(file), m_function(function) {}
    GuardSite(const GuardSite&) = delete;
    GuardSite& operator=(const GuardSite&) = delete;

    uint32_t fileId() const noexcept { return idOf(m_file, m_fileId); }
    uint32_t functionId() const noexcept { return idOf(m_function, m_functionId); }

private:
    static uint32_t idOf(const char* text, std::atomic<uint32_t>& id) noexcept {
        uint32_t known = id.load(std::memory_order_relaxed);
        if (known == 0) {
            // Threads racing here intern the same text and get the same id.
            known = guardNameId(text);
            if (known != 0)
                id.store(known, std::memory_order_relaxed);
        }
        return known;
    }

    const char* m_file;
    const char* m_function;
    mutable std::atomic<uint32_t> m_fileId{0};
    mutable std::atomic<uint32_t> m_functionId{0};
};

// Pushes the site on construction and pops it when the scope ends, also when an exception
// leaves it, so the stack never keeps stale frames.
class GuardScope {
public:
    GuardScope(const GuardSite& site, uint32_t line) noexcept {
        GuardStack::push(site.fileId(), site.functionId(), line);
    }
    ~GuardScope() { GuardStack::pop(); }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;
};
} // namespace ZQ

#define ZQ_GUARD_JOIN2(a, b) a##b
#define ZQ_GUARD_JOIN(a, b) ZQ_GUARD_JOIN2(a, b)

// Marks the enclosing function's scope on the calling thread's guard stack: `ZQ_GUARD;`.
#define ZQ_GUARD                                                                                                       \
    static constexpr auto ZQ_GUARD_JOIN(zqGuardName_, __LINE__) = ::ZQ::makeFunctionNameText(__PRETTY_FUNCTION__);     \
    static const ::ZQ::GuardSite ZQ_GUARD_JOIN(zqGuardSite_, __LINE__){__FILE__,                                       \
                                                                       ZQ_GUARD_JOIN(zqGuardName_, __LINE__).text};    \
    const ::ZQ::GuardScope ZQ_GUARD_JOIN(zqGuardScope_, __LINE__) {                                                    \
        ZQ_GUARD_JOIN(zqGuardSite_, __LINE__), static_cast<uint32_t>(__LINE__)                                         \
    }
