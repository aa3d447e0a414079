// Interns texts (file paths and function names of guard scopes) once per process and hands out
// small integer ids for them, so the per-thread guard stack stores three words per scope.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>

class NamesProvider {
public:
    static constexpr uint32_t MAX_SIZE = 0x20000;

    // The one way to the provider: while a Use lives the provider is not freed. Null (false)
    // before init and after fini, when a caller goes on without names (a name's id is then 0).
    class Use {
    public:
        Use() noexcept;
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const noexcept { return m_provider != nullptr; }
        NamesProvider* operator->() const noexcept { return m_provider; }
        NamesProvider& operator*() const noexcept { return *m_provider; }

    private:
        NamesProvider* m_provider;
    };

    // Creates the provider; the core start-up calls it before any other static object is built.
    static void init();
    // Takes the provider away from new uses and frees every interned text and the provider once
    // the uses under way have ended. Threads may still run at exit: a use that outlasts a bounded
    // wait keeps the provider, which is then never freed. Once a crash report has started
    // (boundWaitsForTheFatalRoad) it frees nothing: the report keeps the names until it ends the
    // process.
    static void fini();
    // True between init and fini.
    static bool isInitialised() noexcept;

    // The id (at least 1) of `name`, interning a copy on first sight. Texts are told apart by
    // their 64-bit FNV-1a hash. Fatal when the table is full. 0 (no name) when the text cannot be
    // interned now: under a shortage, or on the fatal road when the lock is lost; the table is then
    // left as it was and a later call may intern it.
    uint32_t getIdForName(const char* name) noexcept;
    // The interned text of `id`, or null for 0 and for ids never handed out. Takes no lock. The
    // text lives until fini frees the provider.
    const char* getNameForId(uint32_t id) const noexcept;

    // FNV-1a 64-bit over the bytes of a NUL-terminated text.
    static uint64_t hashName(const char* name) noexcept;

    // Called by the crash reporter before it stops the other threads: from then on a name whose
    // registration cannot take the lock within a bounded wait (a stopped thread holds it) gets
    // the id 0 (no name) instead of waiting for ever. The first wait that runs out marks the lock
    // as lost for good: every later registration gets 0 at once instead of waiting again. It also
    // holds the provider for the report: fini frees nothing from then on, and a report that
    // starts after fini goes on without guard names.
    static void boundWaitsForTheFatalRoad() noexcept;
    // True once boundWaitsForTheFatalRoad has been called.
    static bool onTheFatalRoad() noexcept;

    NamesProvider(const NamesProvider&) = delete;
    NamesProvider& operator=(const NamesProvider&) = delete;

private:
    NamesProvider();
    ~NamesProvider();

    class SpinLockScope;
    // Tests hold the lock as a stopped thread would.
    friend struct NamesProviderTestAccess;
    // False only on the fatal road, when the lock could not be had within the bound.
    bool lock() noexcept;
    void unlock() noexcept;

    std::unordered_map<uint64_t, uint32_t> indexByHash_;
    char** names_;
    std::atomic<uint32_t> currentSize_;
    std::atomic<uint32_t> lock_;
};
