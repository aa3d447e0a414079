// Watchers: named values of the running program that can be read as text and set from text,
// arranged in a tree of directories addressed by '/'-separated paths under one process-wide root.
// This holds the base watcher, the directory kind and the data kind over a variable; the tree
// has no locks and is meant to be built and inspected from one thread.
#pragma once

#include <cstdint>
#include <locale>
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

    // The entry named by the path's first segment, or null.
    Entry* findChild(const char* path);

    const std::vector<Entry>& children() const { return m_children; }

private:
    void insert(WatcherPtr child, std::string label);

    std::vector<Entry> m_children;
};

// Value texts: numbers and enumerations through a string stream in the C locale (extra characters
// after a number are ignored), bool as "true"/"false" (read without regard to case, or 0/1),
// strings as they are. Other types cannot be read.
template <typename T>
std::string watcherValueToString(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_enum_v<T>) {
        return watcherValueToString(static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value));
    } else {
        std::ostringstream stream;
        stream.imbue(std::locale::classic());
        stream << value;
        return stream.str();
    }
}

namespace detail {
bool textToBool(std::string_view text, bool& value);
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

// A variable of type T at base + address, in the mode given; only read-write mode writes.
template <typename T>
class DataWatcher : public Watcher {
public:
    DataWatcher(T& variable, Mode mode) : m_address(reinterpret_cast<uintptr_t>(&variable)), m_mode(mode) {}

    using Watcher::getAsString;
    bool getAsString(const void* base, const char* path, std::string& result, std::string& description,
                     Mode& mode) override {
        if (path != nullptr && *path != '\0') {
            return false;
        }
        result = watcherValueToString(*at(base));
        description = comment();
        mode = m_mode;
        return true;
    }

    bool setFromString(void* base, const char* path, const char* value) override {
        if ((path != nullptr && *path != '\0') || m_mode != WT_READ_WRITE) {
            return false;
        }
        return watcherStringToValue(value, *at(base));
    }

private:
    T* at(const void* base) const { return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) + m_address); }

    uintptr_t m_address;
    Mode m_mode;
};

// The process-wide root directory, created on first use.
DirectoryWatcher& rootWatcher();
bool hasRootWatcher();
// Releases the core's reference to the root; a later rootWatcher() starts a new, empty one.
void releaseRootWatcher();

// Enters the watcher under the path of the root; on success sets its display hint and, when one
// is given, its comment, and returns it. An empty handle when the root refused it.
WatcherPtr addWatcher(const char* path, WatcherPtr watcher, const char* comment = nullptr, DisplayHint hint = NoHint{},
                      bool checkParent = true);
} // namespace Watchers
