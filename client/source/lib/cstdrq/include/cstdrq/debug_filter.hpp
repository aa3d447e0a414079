// The core's debug helpers: the debug filter (which message priorities and categories are wanted),
// the debug configuration (three switches of the debug output) and the assertion filter (the
// listeners the crash reporter tells). The three live together, made by DebugHelpers::init and
// ended by DebugHelpers::fini, and are reached only through a use: a counted borrow of all three
// that the end withdraws and waits for, so a message written, or a report told, on another thread
// while they end finds them whole or finds none, never their remains.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/debug_output.hpp"
#include "cstdrq/watcher.hpp"

class DebugFilter;
class DebugConfig;
namespace fatal_road {
class Taken;
}
class AssertionFilter;

namespace DebugHelpers {
struct Helpers;

// A use of one of the live helpers, or of none (before init, from the start of fini): it borrows
// them, and their end waits until every use that found them has ended. What it reaches is reached
// through it while it lives. Like its borrow it is neither copied nor moved nor made on the heap,
// so it ends on the thread that took it.
template <typename T>
class Use {
public:
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;
    static void* operator new(std::size_t, void*) = delete;

    T* operator->() const noexcept { return m_part; }
    explicit operator bool() const noexcept { return m_part != nullptr; }
    friend bool operator==(const Use& use, std::nullptr_t) noexcept { return use.m_part == nullptr; }

private:
    friend class ::DebugFilter;
    friend class ::DebugConfig;
    friend class ::AssertionFilter;
    // Borrows the helpers and takes the part `pick` answers for them (they may be null).
    template <typename Pick>
    Use(BorrowedInstance<Helpers>& slot, Pick pick) : m_borrow(slot.borrow()), m_part(pick(m_borrow.get())) {}
    // The same through a borrow of the calling process (see `BorrowedInstance::borrowOfThisProcess`).
    struct OfThisProcess {};
    template <typename Pick>
    Use(BorrowedInstance<Helpers>& slot, Pick pick, OfThisProcess)
        : m_borrow(slot.borrowOfThisProcess()), m_part(pick(m_borrow.get())) {}

    BorrowedInstance<Helpers>::Borrow m_borrow;
    T* m_part;
};

// Creates the filter, the configuration and the assertion filter; a second init is fatal.
void init();
// Withdraws the helpers, waits for the uses that found them, then destroys them; does nothing
// when they are not up (ended already, or never made). Fatal on a thread that holds a use.
void fini();
// Empties the storage when it is filled, as fini would, and says whether it was: tests start from
// a known state with it and put back what they found.
bool resetForTesting();
} // namespace DebugHelpers

// Decides from a message's priority and category whether it is wanted: a category listed in the
// map has its own threshold, every other category has the default one. The map is published as
// the watcher directory "logger/categoryFilter", one entry per category read and written as a
// number, when a root watcher exists.
class DebugFilter {
public:
    // Texts compared byte for byte, searched without building a string.
    using CategoryMap = std::map<std::string, DebugMessagePriority, std::less<>>;

    DebugFilter();
    ~DebugFilter();
    DebugFilter(const DebugFilter&) = delete;
    DebugFilter& operator=(const DebugFilter&) = delete;

    // The filter once it is set up; fatal before DebugHelpers::init or before a setup.
    static DebugHelpers::Use<DebugFilter> instance();
    // The filter when it exists and is set up, else a use of none; never fatal.
    static DebugHelpers::Use<const DebugFilter> findReady();

    // Makes the filter ready with `priority` as the default threshold; a second setup is fatal.
    static void setupBySeverity(DebugMessagePriority priority);
    // setupBySeverity(NOTICE) with the default category table.
    static void setupDefault();

    // Sets (or adds) the category's threshold; an empty category is ignored.
    void setCategoryPriority(std::string_view category, DebugMessagePriority priority);
    // Whether a message of the priority in the category (null or empty: none) passes; the category
    // map is read under the lock its writers take.
    bool shouldAccept(DebugMessagePriority priority, const char* category) const;

    // A copy of the category map, taken under its lock.
    CategoryMap categories() const;

private:
    // The category watcher is published under the root that exists at construction and removed
    // through the handle it was published with: only while the root holds that very watcher, so
    // a root released early, or made anew since, is left alone.
    void addWatchers();
    void removeWatchers();

    static constexpr const char* WATCHER_PATH = "logger/categoryFilter";

    // Set once by the setup, after the default threshold.
    std::atomic<bool> m_ready{false};
    DebugMessagePriority m_defaultThreshold = DebugMessagePriority::TRACE;
    CategoryMap m_categories;
    // The category watcher reaches the map only through this link, ended before the map goes.
    Watchers::MapLink<CategoryMap> m_categoryLink{m_categories};
    Watchers::Published m_published;
};

// Three switches of the debug output, all off unless changed.
class DebugConfig {
public:
    // The configuration; fatal before DebugHelpers::init.
    static DebugHelpers::Use<DebugConfig> instance();
    // The configuration, or a use of none outside DebugHelpers::init and fini; never fatal.
    static DebugHelpers::Use<const DebugConfig> find();

    // Read by nothing; kept with the other two.
    bool reserved = false;
    // The legacy debug output also writes each message to standard error.
    bool echoToStandardError = false;
    // DebugFilter::shouldAccept accepts every message.
    bool acceptAll = false;
};

// An object told of a fatal report: the crash reporter hands each one the report text so far.
class AssertionListener {
public:
    virtual void onReport(const char* text) = 0;

protected:
    ~AssertionListener() = default;
};

// Two lists of listeners that it does not own: the crash listeners, which the crash reporter
// tells in list order, and a second list kept the same way. Adding appends (duplicates allowed)
// and hands back the entry's handle; the entry stays on its list exactly as long as the handle,
// so a listener cannot be told after its owner ended it. The lists are reached only by a visit:
// no pointer to a listener leaves the filter, so none is kept past the listener's end.
//
// The lists are published whole, one immutable copy after another, and a visit reads the copy in
// force with atomics only, taking no lock: a process forked while another thread changes a list
// (whose writer holds the writers' lock for good in the child) still tells its crash listeners.
class AssertionFilter {
public:
    // One entry of a list, owned by whoever added the listener. Its end (or end()) takes the entry
    // off the list it went into, waiting out only the calls of its own listener under way on other
    // threads; an entry of helpers that have ended since is already gone. Empty when moved from or
    // ended.
    class [[nodiscard]] Entry {
    public:
        Entry() = default;
        Entry(Entry&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
        Entry& operator=(Entry&& other) noexcept;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() { end(); }

        explicit operator bool() const { return m_id != 0; }
        void end() noexcept;

    private:
        friend class AssertionFilter;
        explicit Entry(std::uint64_t id) : m_id(id) {}

        // Unique in the process, so an entry never takes off one a later init of the helpers made.
        std::uint64_t m_id = 0;
    };

    AssertionFilter() = default;
    ~AssertionFilter();
    AssertionFilter(const AssertionFilter&) = delete;
    AssertionFilter& operator=(const AssertionFilter&) = delete;

    // The assertion filter; fatal before DebugHelpers::init.
    static DebugHelpers::Use<AssertionFilter> instance();
    // The assertion filter, or a use of none outside DebugHelpers::init and fini; never fatal (the
    // crash reporter asks from the fatal road itself, and its use holds the end off while it tells).
    static DebugHelpers::Use<AssertionFilter> find();
    // The same for the crash report, whose use is the process's: the helpers' end in this process
    // waits for it, and their end in a fork child of it (which inherits the use but not the
    // reporting thread) does not.
    static DebugHelpers::Use<AssertionFilter> findForTheReport(const fatal_road::Taken& road);

    Entry addCrashListener(AssertionListener& listener);
    Entry addListener(AssertionListener& listener);

    // The two lists.
    enum class List : std::uint8_t { Crash, Other };

    // Visits each listener of `list` in list order, as the list stood when the visit began:
    // `visit(listener, context)`. The list is read with no lock held, and a listener is visited
    // only while its entry has not ended: an entry's end clears it first, so no visit calls its
    // listener after that, and then waits until the calls of that listener already under way on
    // other threads of the process have returned (as its owner ends the listener), never for a
    // visit elsewhere in the lists. An end on a thread inside that listener's own call (a listener
    // visited ending its own entry) does not wait for itself. The calls are counted with their
    // process, so in a fork child, which inherits the counts but not the visiting threads, an
    // entry's end goes on at once. What the visitor is handed lives for its call only.
    using Visit = void (*)(AssertionListener& listener, void* context);
    void visit(List list, Visit visit, void* context) const;

    // Hands `text` to each crash listener in list order, by a visit. The crash reporter calls it
    // before it stops the other threads, telling each listener through `tell` (each its own
    // guarded step); without one, each is called directly.
    using TellOne = void (*)(AssertionListener& listener, const char* text);
    void tellCrashListeners(const char* text, TellOne tell = nullptr) const;

private:
    // An entry as the lists hold it. Its listener is cleared when the entry ends, before the lists
    // without it are published, so an end never waits for memory: a visit passes a cleared one by.
    struct Listed {
        Listed(std::uint64_t entryId, AssertionListener& told) : id(entryId), listener(&told) {}
        const std::uint64_t id;
        std::atomic<AssertionListener*> listener;
        // The visits at this entry (counted before they read its listener, until its call has
        // returned), with their process: what the entry's end waits out.
        std::atomic<std::uint64_t> calls{0};
    };
    // One whole state of both lists, sharing their entries with the states before and after it;
    // never changed once published.
    struct Lists {
        std::vector<std::shared_ptr<Listed>> crash;
        std::vector<std::shared_ptr<Listed>> other;
        const std::vector<std::shared_ptr<Listed>>& of(List list) const;
        std::vector<std::shared_ptr<Listed>>& of(List list);
    };

    Entry add(List list, AssertionListener& listener);
    void remove(std::uint64_t id) noexcept;
    // Publishes the lists `change` makes of a copy of those in force (made with the writers' lock
    // held, published whole in one store) and keeps the replaced ones until no visit may read them.
    // `change` says whether it changed anything; nothing is published when it did not.
    template <typename Change>
    void publishChanged(Change&& change);
    // Frees the replaced lists when no visit of this process is under way (with the writers' lock).
    void freeReplacedWhenUnread() noexcept;

    // Taken by the writers only, never by a visit. Recursive: a failure inside a change (a copy's
    // allocation) reports on the same thread, whose crash listeners may end an entry.
    mutable std::recursive_mutex m_writers;
    // The lists in force (null: both empty).
    std::atomic<const Lists*> m_lists{nullptr};
    // Lists replaced while a visit of this process may still read them.
    std::vector<const Lists*> m_replaced;
    // The visits under way, with their process (as a borrow of the process is counted:
    // `borrowed_instance_detail::processBorrows`): lists replaced while one is under way are kept.
    mutable std::atomic<std::uint64_t> m_visits{0};
};

// The three helpers, made and ended together.
struct DebugHelpers::Helpers {
    DebugFilter filter;
    DebugConfig config;
    AssertionFilter assertionFilter;
};

// The watcher path of a per-source-file threshold: "logger/cppThresholds/", then "category/"
// when a category is given, then the source path's file name. The result lives in one static
// 128-byte buffer that the next call overwrites (not for concurrent callers).
const char* cppThresholdPath(const char* sourcePath, const char* category);
