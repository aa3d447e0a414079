// Watchers: named values of the running program that can be read as text and set from text,
// arranged in a tree of directories addressed by '/'-separated paths under one process-wide root.
// Kinds: directories, data over a variable, members and free functions with a getter and a setter,
// callable actions and maps keyed by text. A directory's children change and are looked up under the
// tree's one lock; the root is handed out as a counted handle, and every watcher that reaches an
// object (a variable, a member, an action's captures, a map) reaches it only through a link its owner
// ends, so nothing that has ended is read or written through a watcher still held.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <locale>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"

namespace Watchers {
// What a watcher allows.
enum Mode : int32_t {
    WT_READ_ONLY = 1,
    WT_WRITE_ONLY = 2,
    WT_READ_WRITE = 3,
    WT_DIRECTORY = 4,
    WT_CALLABLE = 5,
};

// How an inspecting panel may show a value; the watchers only store it and pass it on.
struct NoHint {
    bool operator==(const NoHint&) const = default;
};
struct MarkerHint {
    bool operator==(const MarkerHint&) const = default;
};
using LabelList = std::vector<std::pair<std::string, std::string>>;
using DisplayHint = std::variant<NoHint, MarkerHint, double, int64_t, LabelList>;

class WatcherVisitor {
public:
    virtual ~WatcherVisitor() = default;
    // One child of a directory; false stops the walk.
    virtual bool visit(Mode mode, const std::string& label, const std::string& description, const std::string& value,
                       const DisplayHint& hint) = 0;
};

class Watcher;
using WatcherPtr = SmartPointer<Watcher>;
class DirectoryWatcher;
class Published;

// A watcher reads its data at `base` plus the address it stores: the tree passes a null base,
// so stored addresses are absolute there.
class Watcher : public SafeReferenceCountBase<StandardDeleter> {
public:
    virtual ~Watcher();

    // The value text, or empty when the watcher cannot be read at that path.
    std::string getAsString(const void* base, const char* path);

    virtual bool getAsString(const void* base, const char* path, std::string& result, std::string& description,
                             Mode& mode) = 0;
    virtual bool setFromString(void* base, const char* path, const char* value) = 0;
    virtual bool visitChildren(const void* base, const char* path, WatcherVisitor& visitor);
    // Takes the child over; the base watcher refuses it.
    virtual bool addChild(const char* path, WatcherPtr child, bool checkParent = false);
    virtual bool removeChild(const char* path);
    virtual WatcherPtr getChild(const char* path);

    const std::string& comment() const { return m_comment; }
    void setComment(std::string comment) { m_comment = std::move(comment); }
    const DisplayHint& displayHint() const { return m_displayHint; }
    void setDisplayHint(DisplayHint hint) { m_displayHint = std::move(hint); }

protected:
    Watcher() = default;

private:
    std::string m_comment;
    DisplayHint m_displayHint;
};

// Children sorted by label (byte order, shorter first on equal prefixes); reads as "<DIR>".
class DirectoryWatcher : public Watcher {
public:
    struct Entry {
        WatcherPtr child;
        std::string label;
    };

    using Watcher::getAsString;
    bool getAsString(const void* base, const char* path, std::string& result, std::string& description,
                     Mode& mode) override;
    bool setFromString(void* base, const char* path, const char* value) override;
    bool visitChildren(const void* base, const char* path, WatcherVisitor& visitor) override;
    bool addChild(const char* path, WatcherPtr child, bool checkParent = false) override;
    bool removeChild(const char* path) override;
    WatcherPtr getChild(const char* path) override;

private:
    friend class Published;
    // Takes out the entry the path names only while it holds `child`, looking down the path and
    // removing in one step, with the tree's lock held by the caller; the entry is moved into
    // `removed`, to be let go after the lock.
    bool removeIfHeldLocked(std::string_view path, const WatcherPtr& child, WatcherPtr& removed);
    // The place of the entry named by the path's first segment, or the number of children; called
    // with the tree's lock held.
    std::size_t findChild(const char* path) const;
    void insert(WatcherPtr child, std::string label);
    // A handle to the child named by the path's first segment (empty when there is none), so that
    // the child outlives a call into it even when the call removes it from this directory.
    WatcherPtr childAt(const char* path) const;

    // Every directory's children, and a map watcher's entry watcher, change and are looked up
    // under the tree's one lock (detail::treeMutex()); a child is called through a handle taken
    // under it, with the lock free, so a value read never holds the tree.
    std::vector<Entry> m_children;
};

namespace detail {
bool textToBool(std::string_view text, bool& value);

// The lock of the watcher tree: held only to change or look up a directory's children (or a map
// watcher's entry watcher), never while a watcher is called.
std::mutex& treeMutex();

template <typename T>
struct IsAtomic : std::false_type {};
template <typename T>
struct IsAtomic<std::atomic<T>> : std::true_type {};
} // namespace detail

// Value texts: numbers and enumerations through a string stream in the C locale (extra characters
// after a number are ignored), bool as "true"/"false" (read without regard to case, or 0/1),
// strings as they are. Other types cannot be read.
template <typename T>
std::string watcherValueToString(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        return value != nullptr ? std::string(value) : std::string();
    } else if constexpr (detail::IsAtomic<T>::value) {
        return watcherValueToString(value.load());
    } else if constexpr (std::is_enum_v<T>) {
        return watcherValueToString(static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value));
    } else {
        std::ostringstream stream;
        stream.imbue(std::locale::classic());
        stream << value;
        return stream.str();
    }
}

template <typename T>
bool watcherStringToValue(const char* text, T& value) {
    if (text == nullptr) {
        return false;
    }
    if constexpr (std::is_same_v<T, bool>) {
        return detail::textToBool(text, value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        value = text;
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        std::make_unsigned_t<std::underlying_type_t<T>> number{};
        if (!watcherStringToValue(text, number)) {
            return false;
        }
        value = static_cast<T>(number);
        return true;
    } else if constexpr (detail::IsAtomic<T>::value) {
        typename T::value_type read{};
        if (!watcherStringToValue(text, read)) {
            return false;
        }
        value.store(read);
        return true;
    } else if constexpr (std::is_arithmetic_v<T>) {
        std::istringstream stream{std::string(text)};
        stream.imbue(std::locale::classic());
        T read{};
        stream >> read;
        if (stream.fail() || stream.bad()) {
            return false;
        }
        value = read;
        return true;
    } else {
        return false;
    }
}

namespace detail {
// Whether a path addresses the watcher itself: leaf watchers accept nothing else.
inline bool isOwnPath(const char* path) { return path == nullptr || *path == '\0'; }

// The object at base + address: a null base makes the address absolute.
template <typename T>
T* relocate(const void* base, uintptr_t address) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) + address);
}
} // namespace detail

namespace detail {
// The word of a link that names its shared state: read and replaced under a lock of its own, and
// never destroyed (its destructor leaves both the lock and the pointer in place), so a reader that
// loads it while the link's destructor runs, or after it, meets a whole word. The link's destructor
// leaves the ended state in it, which holds no count, so nothing leaks.
template <typename State>
class LinkWord {
public:
    explicit LinkWord(std::shared_ptr<State> first) {
        new (&m_lock.lock) std::mutex;
        new (&m_value.pointer) std::shared_ptr<State>(std::move(first));
    }
    ~LinkWord() {}
    LinkWord(const LinkWord&) = delete;
    LinkWord& operator=(const LinkWord&) = delete;

    std::shared_ptr<State> load() const {
        const std::lock_guard<std::mutex> guard(m_lock.lock);
        return m_value.pointer;
    }
    // The state replaced is let go after the lock is.
    void store(std::shared_ptr<State> next) {
        {
            const std::lock_guard<std::mutex> guard(m_lock.lock);
            m_value.pointer.swap(next);
        }
    }

private:
    union Lock {
        Lock() {}
        ~Lock() {}
        std::mutex lock;
    };
    union Value {
        Value() {}
        ~Value() {}
        std::shared_ptr<State> pointer;
    };
    mutable Lock m_lock;
    Value m_value;
};
} // namespace detail

// How the reaches of one link stand to each other. ONE_AT_A_TIME: a reach holds the link's lock, so
// the reaches of one owner never overlap (a watcher over a plain variable relies on it).
// SIDE_BY_SIDE: reaches only count themselves in, so they overlap and none waits for another; it is
// for an owner whose getters and setters order their own work and may wait for another thread (a
// read handed to the main thread waits for its answer there): under the lock, that wait would hold
// every other reach of the owner, the main thread's own among them, behind the thread it waits for.
enum class Reaches { ONE_AT_A_TIME, SIDE_BY_SIDE };

namespace detail {
struct LinkGate;
// A side-by-side reach under way on this thread, noted on its stack, innermost first.
struct ReachOnThisThread {
    const LinkGate* gate;
    const ReachOnThisThread* outer;
};
inline thread_local const ReachOnThisThread* t_reaches = nullptr;

// The state every reach of a linked watcher passes: the lock or count that a reach holds and the
// end waits for, and the end's flag, raised before the end waits. A reach reads the flag before it
// takes the lock (or after it counted itself in), so once an end has begun no new reach gets ahead
// of it: the end waits only for the reaches that began before it, however many readers keep asking.
struct LinkGate {
    explicit LinkGate(Reaches kind, bool ended = false) : closed(ended), reaches(kind) {}

    // Recursive: an action may reach another watcher of the same object.
    std::recursive_mutex lock;
    std::atomic<bool> closed;
    // The side-by-side reaches under way.
    std::atomic<uint32_t> inside{0};
    const Reaches reaches;

    // Runs `reach` and gives its answer; false, with nothing run, once the end has begun.
    template <typename Reach>
    bool pass(Reach&& reach) {
        switch (reaches) {
        case Reaches::ONE_AT_A_TIME: {
            if (closed.load(std::memory_order_acquire))
                return false;
            const std::lock_guard<std::recursive_mutex> guard(lock);
            return !closed.load(std::memory_order_relaxed) && std::forward<Reach>(reach)();
        }
        case Reaches::SIDE_BY_SIDE: {
            // Counted in before the flag is read, and the end raises the flag before it reads the
            // count (both sequentially consistent): either this reach sees the end, or the end sees
            // this reach and waits for it. Noted on this thread's stack too, so an end asked inside
            // it (the exit, wherever the program ends) does not wait for it.
            inside.fetch_add(1);
            const ReachOnThisThread here{this, t_reaches};
            t_reaches = &here;
            // The end waits for the count to come down to its own thread's reaches: once it has
            // begun, every leaving reach wakes it.
            struct Leave {
                LinkGate& gate;
                const ReachOnThisThread& here;
                ~Leave() {
                    t_reaches = here.outer;
                    if (gate.inside.fetch_sub(1) == 1 || gate.closed.load())
                        gate.inside.notify_all();
                }
            } leave{*this, here};
            return !closed.load() && std::forward<Reach>(reach)();
        }
        }
        return false;
    }

    // The end: raises the flag, waits for the reaches under way on other threads, and runs `cut`
    // under the lock. A reach of the calling thread's own (an end asked inside it, as the exit is
    // wherever the program ends) is not waited for: the recursive lock lets it through, and the
    // side-by-side count leaves out the calling thread's own reaches.
    template <typename Cut>
    void close(Cut&& cut) {
        closed.store(true);
        switch (reaches) {
        case Reaches::ONE_AT_A_TIME:
            break;
        case Reaches::SIDE_BY_SIDE: {
            uint32_t own = 0;
            for (const ReachOnThisThread* reach = t_reaches; reach != nullptr; reach = reach->outer)
                own += reach->gate == this ? 1 : 0;
            for (uint32_t under = inside.load(); under > own; under = inside.load())
                inside.wait(under);
            break;
        }
        }
        const std::lock_guard<std::recursive_mutex> guard(lock);
        std::forward<Cut>(cut)();
    }
};
} // namespace detail

// The link of watchers to the object they read or write. The object's owner holds the link beside
// the object (declared after what the watchers reach, so that it ends first), and the link ends
// before the object goes: its destructor ends it, or the owner calls `end` first. Every watcher
// made over the object keeps a counted share of the link and reaches the object only through the
// link and only while it is live (one reach at a time under the link's lock, or side by side where
// the owner says so): the end waits for every read, write or action under way, and a
// watcher still held by a reader afterwards answers nothing. The owner ends the link holding none of
// the locks its getters, setters or actions take.
// A link of static storage is ended by the exit, while another thread may still make watchers
// over it: its destructor leaves it naming the process's one ended state, so such a watcher answers
// nothing and takes no share of a state the link let go. The word naming the state is never
// destroyed (a reader's load may hold it at the exit); the ended state holds no count, so leaving
// it there lets nothing leak.
class WatcherLink {
public:
    explicit WatcherLink(Reaches reaches = Reaches::ONE_AT_A_TIME) : m_shared(std::make_shared<Shared>(reaches)) {}
    ~WatcherLink() {
        end();
        m_shared.store(ended());
    }
    WatcherLink(const WatcherLink&) = delete;
    WatcherLink& operator=(const WatcherLink&) = delete;

    // Waits for a call under way, then cuts the watchers off the object; a second end does nothing.
    void end() {
        m_shared.load()->close([] {});
    }

private:
    friend class LinkShare;
    using Shared = detail::LinkGate;
    // An ended state that is never destroyed (nothing to destroy), shared without a count.
    static std::shared_ptr<Shared> ended() noexcept {
        static_assert(std::is_trivially_destructible_v<Shared>, "the ended state outlives every exit work");
        static Shared s_ended(Reaches::ONE_AT_A_TIME, true);
        return std::shared_ptr<Shared>(std::shared_ptr<Shared>(), &s_ended);
    }
    // Never destroyed: the destructor leaves the ended state in it.
    detail::LinkWord<Shared> m_shared;
};

// A watcher's share of its link: the only way a linked watcher reaches its object.
class LinkShare {
public:
    explicit LinkShare(const WatcherLink& link) : m_shared(link.m_shared.load()) {}

    // Runs `reach` under the link's lock while the link is live and gives its answer; false, with
    // nothing run, once the link has ended.
    template <typename Reach>
    bool whileLive(Reach&& reach) const {
        return m_shared->pass(std::forward<Reach>(reach));
    }

private:
    std::shared_ptr<WatcherLink::Shared> m_shared;
};

template <typename Map>
class MapWatcher;

// An address relative to the base a watcher is read with.
struct RelativeAddress {
    uintptr_t offset = 0;
};

// A variable of type T at base + address, in the mode given; only read-write mode writes.
template <typename T>
class DataWatcher : public Watcher {
public:
    // Over a variable, reached through the link its owner ends: its address is absolute, so the
    // watcher is read with a null base.
    DataWatcher(T& variable, const WatcherLink& link, Mode mode)
        : m_address(reinterpret_cast<uintptr_t>(&variable)), m_link(std::in_place, link), m_mode(mode) {}

    using Watcher::getAsString;
    bool getAsString(const void* base, const char* path, std::string& result, std::string& description,
                     Mode& mode) override {
        if (!detail::isOwnPath(path)) {
            return false;
        }
        return reach([&] {
            result = watcherValueToString(*detail::relocate<T>(base, m_address));
            description = comment();
            mode = m_mode;
            return true;
        });
    }

    bool setFromString(void* base, const char* path, const char* value) override {
        if (!detail::isOwnPath(path) || m_mode != WT_READ_WRITE) {
            return false;
        }
        return reach([&] { return watcherStringToValue(value, *detail::relocate<T>(base, m_address)); });
    }

private:
    // Over an address relative to the base it is read with, made only by a map watcher as its
    // entry watcher (offset 0): it reads the entry's value itself, which the map hands it under
    // the map's link, and is never a child of a directory, which would read it with a null base.
    template <typename>
    friend class MapWatcher;
    DataWatcher(RelativeAddress address, Mode mode) : m_address(address.offset), m_mode(mode) {}

    template <typename Reach>
    bool reach(Reach&& work) const {
        return m_link ? m_link->whileLive(std::forward<Reach>(work)) : work();
    }

    uintptr_t m_address;
    // Present for a variable; a relative watcher reads only what its base names.
    std::optional<LinkShare> m_link;
    Mode m_mode;
};

namespace detail {
// Shared reading of the getter-and-setter kinds: read-only with a getter alone, read-write with
// both, write-only (and an empty value) without a getter.
template <typename Read>
bool readAccessor(bool hasGetter, bool hasSetter, const Watcher& self, const char* path, Read read, std::string& result,
                  std::string& description, Mode& mode) {
    if (!isOwnPath(path)) {
        return false;
    }
    if (hasGetter) {
        result = read();
        mode = hasSetter ? WT_READ_WRITE : WT_READ_ONLY;
    } else {
        result.clear();
        mode = WT_WRITE_ONLY;
    }
    description = self.comment();
    return true;
}

// Shared writing: only with a setter, and only a value whose text converts.
template <typename Value, typename Write>
bool writeAccessor(bool hasSetter, const char* path, const char* text, Write write) {
    if (!isOwnPath(path) || !hasSetter) {
        return false;
    }
    Value value{};
    if (!watcherStringToValue(text, value)) {
        return false;
    }
    write(std::move(value));
    return true;
}
} // namespace detail

// A value published through a getter and an optional setter of an owner object at base + address.
template <typename GetT, typename Owner, typename SetT = GetT>
class MemberWatcher : public Watcher {
public:
    using Getter = GetT (Owner::*)() const;
    using Setter = void (Owner::*)(SetT);

    // Over an owner reached through the link it ends before it goes.
    MemberWatcher(Owner& owner, const WatcherLink& link, Getter getter, Setter setter = nullptr)
        : m_address(reinterpret_cast<uintptr_t>(&owner)), m_link(link), m_getter(getter), m_setter(setter) {}

    using Watcher::getAsString;
    bool getAsString(const void* base, const char* path, std::string& result, std::string& description,
                     Mode& mode) override {
        return m_link.whileLive([&] {
            const Owner* owner = detail::relocate<const Owner>(base, m_address);
            return detail::readAccessor(
                m_getter != nullptr, m_setter != nullptr, *this, path,
                [&] { return watcherValueToString(std::invoke(m_getter, *owner)); }, result, description, mode);
        });
    }

    bool setFromString(void* base, const char* path, const char* value) override {
        return m_link.whileLive([&] {
            Owner* owner = detail::relocate<Owner>(base, m_address);
            return detail::writeAccessor<std::decay_t<SetT>>(
                m_setter != nullptr, path, value,
                [&](std::decay_t<SetT> v) { std::invoke(m_setter, *owner, std::move(v)); });
        });
    }

private:
    uintptr_t m_address;
    LinkShare m_link;
    Getter m_getter;
    Setter m_setter;
};

// A value published through free functions: a getter and an optional setter.
template <typename GetT, typename SetT = GetT>
class FunctionWatcher : public Watcher {
public:
    using Getter = GetT (*)();
    using Setter = void (*)(SetT);

    FunctionWatcher(Getter getter, Setter setter = nullptr) : m_getter(getter), m_setter(setter) {}

    using Watcher::getAsString;
    bool getAsString(const void*, const char* path, std::string& result, std::string& description,
                     Mode& mode) override {
        return detail::readAccessor(
            m_getter != nullptr, m_setter != nullptr, *this, path, [&] { return watcherValueToString(m_getter()); },
            result, description, mode);
    }

    bool setFromString(void*, const char* path, const char* value) override {
        return detail::writeAccessor<std::decay_t<SetT>>(m_setter != nullptr, path, value,
                                                         [&](std::decay_t<SetT> v) { m_setter(std::move(v)); });
    }

private:
    Getter m_getter;
    Setter m_setter;
};

// An action: writing any text calls the function object with the base, the path and the text.
// It reads as an empty value in mode 5. What the function reaches is reached through the link its
// owner ends: once the link has ended the action is not called and the write gives false.
class CallableWatcher : public Watcher {
public:
    using Function = std::function<void(void* base, const char* path, const char* value)>;

    CallableWatcher(const WatcherLink& link, Function function) : m_link(link), m_function(std::move(function)) {}

    using Watcher::getAsString;
    bool getAsString(const void* base, const char* path, std::string& result, std::string& description,
                     Mode& mode) override;
    bool setFromString(void* base, const char* path, const char* value) override;

private:
    LinkShare m_link;
    Function m_function;
};

// The link of a map watcher to its map. The map's owner holds the link beside the map (declared
// after it) and the link ends before the map goes: its destructor ends it, or the owner calls
// `end` first. Every read, write and walk of the watcher runs under the link's lock, so a watcher
// still held by a reader after the end finds no map and answers nothing.
// A link of static storage ended by the exit is left naming one ended state, in a word never
// destroyed, as a WatcherLink is.
template <typename Map>
class MapLink {
public:
    explicit MapLink(Map& map) : m_shared(std::make_shared<Shared>(&map, false)) {}
    ~MapLink() {
        end();
        m_shared.store(ended());
    }
    MapLink(const MapLink&) = delete;
    MapLink& operator=(const MapLink&) = delete;

    // Held by the owner while it adds or removes entries: a watcher's look-up never meets a map
    // being rebuilt.
    std::unique_lock<std::recursive_mutex> hold() const {
        return std::unique_lock<std::recursive_mutex>(m_shared.load()->lock);
    }

    // Waits for a read under way, then cuts the watchers off the map; a second end does nothing.
    void end() {
        const std::shared_ptr<Shared> shared = m_shared.load();
        shared->close([&] { shared->map = nullptr; });
    }

private:
    friend class MapWatcher<Map>;
    // An entry watcher's action may read the same map again (the gate's lock is recursive).
    struct Shared : detail::LinkGate {
        Shared(Map* map, bool ended) : LinkGate(Reaches::ONE_AT_A_TIME, ended), map(map) {}
        Map* map;
    };
    // An ended state that is never destroyed (nothing to destroy), shared without a count.
    static std::shared_ptr<Shared> ended() noexcept {
        static_assert(std::is_trivially_destructible_v<Shared>, "the ended state outlives every exit work");
        static Shared s_ended(nullptr, true);
        return std::shared_ptr<Shared>(std::shared_ptr<Shared>(), &s_ended);
    }
    // Never destroyed: the destructor leaves the ended state in it.
    detail::LinkWord<Shared> m_shared;
};

// A map keyed by text, shown as a directory with one entry per key. One entry watcher, added as
// a child with any single name, serves every entry: it is read with the entry's value as base.
// A key that is not in the map reads and writes nothing and gives false, and so does every key once
// the map's link has ended. The map is reached through its link only (its address is absolute).
template <typename Map>
class MapWatcher : public Watcher {
public:
    explicit MapWatcher(const MapLink<Map>& link) : m_link(link.m_shared.load()) {}

    using Watcher::getAsString;
    bool getAsString(const void*, const char* path, std::string& result, std::string& description,
                     Mode& mode) override {
        if (detail::isOwnPath(path)) {
            result = "<DIR>";
            mode = WT_DIRECTORY;
            description = comment();
            return true;
        }
        return m_link->pass([&] {
            const Lookup entry = lookup(path);
            return entry.value != nullptr &&
                   entry.watcher->getAsString(entry.value, entry.rest, result, description, mode);
        });
    }

    bool setFromString(void*, const char* path, const char* value) override {
        return m_link->pass([&] {
            const Lookup entry = lookup(path);
            return entry.value != nullptr && entry.watcher->setFromString(entry.value, entry.rest, value);
        });
    }

    bool visitChildren(const void*, const char* path, WatcherVisitor& visitor) override {
        if (!detail::isOwnPath(path)) {
            return m_link->pass([&] {
                const Lookup entry = lookup(path);
                return entry.value != nullptr && entry.watcher->visitChildren(entry.value, entry.rest, visitor);
            });
        }
        // The map's own directory is listed empty once the link has ended.
        m_link->pass([&] {
            const WatcherPtr entryWatcher = this->entryWatcher();
            if (!entryWatcher || m_link->map == nullptr) {
                return true;
            }
            for (auto& [key, value] : *m_link->map) {
                std::string text;
                std::string description;
                Mode mode = WT_READ_ONLY;
                entryWatcher->getAsString(&value, nullptr, text, description, mode);
                if (!visitor.visit(mode, std::string(key), description, text, entryWatcher->displayHint())) {
                    break;
                }
            }
            return true;
        });
        return true;
    }

    // Makes the watcher of every entry: it reads and writes the entry's value (of the map's mapped
    // type) in the mode given and shows the hint given. False when the map has one already. It is
    // the map's one child, and this is its one maker: the entry watcher reads at the entry's
    // address, which only a watcher relative to its base does soundly.
    bool addEntryWatcher(Mode mode, DisplayHint hint = {}) {
        WatcherPtr entry(new DataWatcher<typename Map::mapped_type>(RelativeAddress{}, mode));
        entry->setDisplayHint(std::move(hint));
        const std::lock_guard<std::mutex> tree(detail::treeMutex());
        if (m_entryWatcher) {
            return false;
        }
        m_entryWatcher = std::move(entry);
        return true;
    }

    // A map takes no child from outside (its entry watcher is made by addEntryWatcher, and has no
    // children): an absolute watcher there would be read at the entry's address plus its own.
    bool addChild(const char*, WatcherPtr, bool = false) override { return false; }

private:
    struct Lookup {
        void* value = nullptr;
        const char* rest = nullptr;
        WatcherPtr watcher; // the entry watcher, held for the call
    };

    WatcherPtr entryWatcher() const {
        const std::lock_guard<std::mutex> tree(detail::treeMutex());
        return m_entryWatcher;
    }

    // The value of the entry named by the path's first segment, and the rest of the path; called
    // with the link's lock held, and empty once the link has ended.
    Lookup lookup(const char* path) const {
        WatcherPtr watcher = entryWatcher();
        if (detail::isOwnPath(path) || !watcher || m_link->map == nullptr) {
            return Lookup{};
        }
        const char* slash = std::strchr(path, '/');
        const std::string key = slash != nullptr ? std::string(path, static_cast<size_t>(slash - path)) : path;
        Map& entries = *m_link->map;
        auto found = entries.find(key);
        if (found == entries.end()) {
            return Lookup{};
        }
        return Lookup{&found->second, slash != nullptr ? slash + 1 : nullptr, std::move(watcher)};
    }

    const std::shared_ptr<typename MapLink<Map>::Shared> m_link;
    WatcherPtr m_entryWatcher;
};

// Value names of an enumerated setting whose values count from 0: each name with the decimal text
// of its position.
LabelList valueNames(std::initializer_list<const char*> names);

// A counted handle to the root directory: the root it names stays whole for as long as the handle
// lives, even when the root is released meanwhile on another thread (a call such as
// `rootWatcher()->addChild(...)` holds it for the call).
using RootPtr = SmartPointer<DirectoryWatcher>;

// The process-wide root directory, created on first use, taken under the tree's lock.
RootPtr rootWatcher();
bool hasRootWatcher();
// The root teardown: releases the core's reference to the root; handles taken before keep the old
// root until they end, and a later rootWatcher() starts a new, empty one.
void releaseRootWatcher();

// A watcher as it was entered into the tree, with its path. It is taken out only through this
// handle, in one step under the tree's lock and only while the path still holds this very
// watcher, so a watcher another part published under the same path since, or the entry of a root
// that replaced the one it went into, is never taken out in its place. An owner keeps the handle of
// what it published and withdraws it at its end. Empty when nothing was entered.
class Published {
public:
    Published() = default;

    explicit operator bool() const { return static_cast<bool>(m_watcher); }
    const WatcherPtr& watcher() const { return m_watcher; }

    // Takes the watcher out of its directory when it is still there (true then); the handle is
    // empty afterwards, so a second withdraw does nothing.
    bool withdraw();

private:
    friend Published addWatcher(const char* path, WatcherPtr watcher, const char* comment, DisplayHint hint,
                                bool checkParent);
    Published(std::string path, WatcherPtr watcher);

    std::string m_path;
    WatcherPtr m_watcher;
};

// Enters the watcher under the path of the root; on success sets its display hint and, when one
// is given, its comment, and returns its handle. An empty handle when the root refused it.
Published addWatcher(const char* path, WatcherPtr watcher, const char* comment = nullptr, DisplayHint hint = NoHint{},
                     bool checkParent = true);

// One helper per kind: builds the watcher and enters it with addWatcher, the parent path checked.
// The kinds that reach an object take the link its owner ends.
template <typename T>
Published addDataWatcher(const char* path, T& variable, const WatcherLink& link, Mode mode,
                         const char* comment = nullptr) {
    return addWatcher(path, WatcherPtr(new DataWatcher<T>(variable, link, mode)), comment);
}

template <typename GetT, typename Owner, typename SetT = GetT>
Published addMemberWatcher(const char* path, Owner& owner, const WatcherLink& link, GetT (Owner::*getter)() const,
                           void (Owner::*setter)(SetT) = nullptr, const char* comment = nullptr) {
    return addWatcher(path, WatcherPtr(new MemberWatcher<GetT, Owner, SetT>(owner, link, getter, setter)), comment);
}

template <typename GetT, typename SetT = GetT>
Published addFunctionWatcher(const char* path, GetT (*getter)(), void (*setter)(SetT) = nullptr,
                             const char* comment = nullptr) {
    return addWatcher(path, WatcherPtr(new FunctionWatcher<GetT, SetT>(getter, setter)), comment);
}

Published addCallableWatcher(const char* path, const WatcherLink& link, CallableWatcher::Function function,
                             const char* comment = nullptr);

// The last segment of a path and everything before it, its '/' included; without '/', the whole
// path is the name and the prefix is empty.
void splitPath(std::string_view path, std::string& name, std::string& prefix);
} // namespace Watchers
