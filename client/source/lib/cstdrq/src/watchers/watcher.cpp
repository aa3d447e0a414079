#include "cstdrq/watcher.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "cstdrq/guard.hpp"
#include "xj/logger.hpp"

namespace Watchers {
namespace {
// The first segment of a path and what follows its first '/' (null when there is no '/').
struct Split {
    std::string_view head;
    const char* rest = nullptr;
};

Split splitFirst(const char* path) {
    const char* slash = std::strchr(path, '/');
    if (slash == nullptr) {
        return Split{std::string_view(path), nullptr};
    }
    return Split{std::string_view(path, static_cast<size_t>(slash - path)), slash + 1};
}

template <typename... Args>
void logError(const char* format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "CStdRQ";
    ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::ERROR, format, args...);
}

// The root, changed and read under the tree's lock. The slot is never destroyed: a watcher removed
// by an exit job that runs after the static destructors still finds it.
RootPtr& rootSlot() {
    static RootPtr& root = *new RootPtr();
    return root;
}

// Constant-initialised and never destroyed in effect (its destructor does nothing), so a watcher
// removed at any point of the shut-down finds it.
constinit std::mutex g_treeMutex;
} // namespace

namespace detail {
std::mutex& treeMutex() { return g_treeMutex; }

bool textToBool(std::string_view text, bool& value) {
    auto equalsIgnoringCase = [text](std::string_view word) {
        return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
               });
    };
    if (equalsIgnoringCase("true")) {
        value = true;
        return true;
    }
    if (equalsIgnoringCase("false")) {
        value = false;
        return true;
    }
    int number = 0;
    if (!watcherStringToValue(std::string(text).c_str(), number) || (number != 0 && number != 1)) {
        return false;
    }
    value = number == 1;
    return true;
}
} // namespace detail

Watcher::~Watcher() = default;

std::string Watcher::getAsString(const void* base, const char* path) {
    std::string result;
    std::string description;
    Mode mode = WT_READ_ONLY;
    if (!getAsString(base, path, result, description, mode)) {
        return std::string();
    }
    return result;
}

bool Watcher::visitChildren(const void*, const char*, WatcherVisitor&) { return false; }

bool Watcher::addChild(const char*, WatcherPtr, bool) { return false; }

bool Watcher::removeChild(const char*) { return false; }

WatcherPtr Watcher::getChild(const char*) { return WatcherPtr(); }

std::size_t DirectoryWatcher::findChild(const char* path) const {
    if (path == nullptr) {
        return m_children.size();
    }
    const Split split = splitFirst(path);
    if (split.head.empty()) {
        return m_children.size();
    }
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].label == split.head) {
            return i;
        }
    }
    return m_children.size();
}

WatcherPtr DirectoryWatcher::childAt(const char* path) const {
    ZQ_GUARD;
    if (path != nullptr && splitFirst(path).head.empty()) {
        logError("DirectoryWatcher::findChild: Empty watcher path segment\n");
        return WatcherPtr();
    }
    const std::lock_guard<std::mutex> tree(g_treeMutex);
    const std::size_t at = findChild(path);
    return at < m_children.size() ? m_children[at].child : WatcherPtr();
}

void DirectoryWatcher::insert(WatcherPtr child, std::string label) {
    auto at = std::lower_bound(m_children.begin(), m_children.end(), label,
                               [](const Entry& entry, const std::string& wanted) { return entry.label < wanted; });
    m_children.insert(at, Entry{std::move(child), std::move(label)});
}

bool DirectoryWatcher::addChild(const char* path, WatcherPtr child, bool checkParent) {
    ZQ_GUARD;
    if (detail::isOwnPath(path)) {
        logError("DirectoryWatcher::addChild: tried to add unnamed child (no trailing slashes please)\n");
        return false;
    }
    const Split split = splitFirst(path);
    if (split.rest != nullptr) {
        WatcherPtr directory;
        {
            // Looked up by hand: an empty first segment names a directory too. The look-up and
            // the making of a missing directory are one step for the other threads.
            const std::lock_guard<std::mutex> tree(g_treeMutex);
            for (const Entry& candidate : m_children) {
                if (candidate.label == split.head) {
                    directory = candidate.child;
                    break;
                }
            }
            if (!directory) {
                directory = WatcherPtr(new DirectoryWatcher());
                insert(directory, std::string(split.head));
            }
        }
        return directory->addChild(split.rest, std::move(child), false);
    }
    if (checkParent) {
        logError(
            "DirectoryWatcher::addChild: ImGui Watchers panel cannot display watchers having no parent path, like %s\n",
            path);
        return false;
    }
    {
        const std::lock_guard<std::mutex> tree(g_treeMutex);
        if (findChild(path) == m_children.size()) {
            insert(std::move(child), std::string(split.head));
            return true;
        }
    }
    logError("DirectoryWatcher::addChild: tried to replace existing watcher %s\n", path);
    return false;
}

bool DirectoryWatcher::removeIfHeldLocked(std::string_view path, const WatcherPtr& child, WatcherPtr& removed) {
    const std::size_t slash = path.find('/');
    const std::string_view head = path.substr(0, slash);
    const auto at =
        std::find_if(m_children.begin(), m_children.end(), [head](const Entry& entry) { return entry.label == head; });
    if (at == m_children.end())
        return false;
    if (slash != std::string_view::npos) {
        auto* const below = dynamic_cast<DirectoryWatcher*>(at->child.get());
        return below != nullptr && below->removeIfHeldLocked(path.substr(slash + 1), child, removed);
    }
    if (at->child != child)
        return false;
    removed = std::move(at->child);
    m_children.erase(at);
    return true;
}

bool DirectoryWatcher::getAsString(const void* base, const char* path, std::string& result, std::string& description,
                                   Mode& mode) {
    if (detail::isOwnPath(path)) {
        result = "<DIR>";
        mode = WT_DIRECTORY;
        description = comment();
        return true;
    }
    // The child is held for the call: what it runs may remove it from this directory.
    const WatcherPtr child = childAt(path);
    return child && child->getAsString(base, splitFirst(path).rest, result, description, mode);
}

bool DirectoryWatcher::setFromString(void* base, const char* path, const char* value) {
    // The child is held for the call: an action may remove its own watcher.
    const WatcherPtr child = childAt(path);
    return child && child->setFromString(base, splitFirst(path).rest, value);
}

bool DirectoryWatcher::visitChildren(const void* base, const char* path, WatcherVisitor& visitor) {
    if (!detail::isOwnPath(path)) {
        // The child is held for the walk: a visitor may change the tree.
        const WatcherPtr child = childAt(path);
        return child && child->visitChildren(base, splitFirst(path).rest, visitor);
    }
    // A copy of the handles, taken under the tree's lock: a visitor may change the tree.
    std::vector<Entry> children;
    {
        const std::lock_guard<std::mutex> tree(g_treeMutex);
        children = m_children;
    }
    for (const Entry& entry : children) {
        std::string value;
        std::string description;
        Mode mode = WT_READ_ONLY;
        entry.child->getAsString(base, nullptr, value, description, mode);
        if (!visitor.visit(mode, entry.label, description, value, entry.child->displayHint())) {
            break;
        }
    }
    return true;
}

bool DirectoryWatcher::removeChild(const char* path) {
    if (detail::isOwnPath(path)) {
        return false;
    }
    const Split split = splitFirst(path);
    if (split.rest != nullptr) {
        const WatcherPtr child = childAt(path);
        return child && child->removeChild(split.rest);
    }
    // The removed child is let go after the lock: its end may end watchers below it.
    WatcherPtr removed;
    {
        const std::lock_guard<std::mutex> tree(g_treeMutex);
        const std::size_t at = findChild(path);
        if (at == m_children.size()) {
            return false;
        }
        removed = std::move(m_children[at].child);
        m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}

WatcherPtr DirectoryWatcher::getChild(const char* path) {
    if (detail::isOwnPath(path)) {
        return WatcherPtr();
    }
    const WatcherPtr child = childAt(path);
    if (!child) {
        return WatcherPtr();
    }
    const Split split = splitFirst(path);
    if (split.rest == nullptr) {
        return child;
    }
    return child->getChild(split.rest);
}

bool CallableWatcher::getAsString(const void*, const char* path, std::string& result, std::string& description,
                                  Mode& mode) {
    if (!detail::isOwnPath(path)) {
        return false;
    }
    result.clear();
    description = comment();
    mode = WT_CALLABLE;
    return true;
}

bool CallableWatcher::setFromString(void* base, const char* path, const char* value) {
    if (!detail::isOwnPath(path) || !m_function) {
        return false;
    }
    return m_link.whileLive([&] {
        m_function(base, path, value);
        return true;
    });
}

RootPtr rootWatcher() {
    const std::lock_guard<std::mutex> tree(g_treeMutex);
    RootPtr& root = rootSlot();
    if (!root) {
        root = RootPtr(new DirectoryWatcher());
    }
    return root;
}

LabelList valueNames(std::initializer_list<const char*> names) {
    LabelList labels;
    uint32_t value = 0;
    for (const char* name : names)
        labels.emplace_back(name, std::to_string(value++));
    return labels;
}

bool hasRootWatcher() {
    const std::lock_guard<std::mutex> tree(g_treeMutex);
    return rootSlot().exists();
}

void releaseRootWatcher() {
    // Let go after the lock: the root ends when the last handle a caller holds ends.
    RootPtr released;
    {
        const std::lock_guard<std::mutex> tree(g_treeMutex);
        released = std::move(rootSlot());
    }
}

Published::Published(std::string path, WatcherPtr watcher) : m_path(std::move(path)), m_watcher(std::move(watcher)) {}

bool Published::withdraw() {
    const Published taken = std::exchange(*this, Published());
    if (!taken.m_watcher)
        return false;
    // The removed watcher is let go after the lock: its end may end watchers below it.
    WatcherPtr removed;
    const std::lock_guard<std::mutex> tree(g_treeMutex);
    const RootPtr& root = rootSlot();
    return root && root->removeIfHeldLocked(taken.m_path, taken.m_watcher, removed);
}

Published addWatcher(const char* path, WatcherPtr watcher, const char* comment, DisplayHint hint, bool checkParent) {
    ZQ_GUARD;
    if (!watcher) {
        return Published();
    }
    // Its hint and comment are set before it is published: a reader on another thread may show it
    // from the moment it is in the tree.
    WatcherPtr kept = watcher;
    kept->setDisplayHint(std::move(hint));
    if (comment != nullptr) {
        kept->setComment(comment);
    }
    // The handle (its copy of the path) is made before the watcher enters the tree: nothing after
    // the insertion can fail, so a shortage leaves the tree as it was and no watcher in it without
    // the handle that alone takes it out.
    Published handle(path != nullptr ? path : "", std::move(kept));
    if (!rootWatcher()->addChild(path, std::move(watcher), checkParent)) {
        return Published();
    }
    return handle;
}
Published addCallableWatcher(const char* path, const WatcherLink& link, CallableWatcher::Function function,
                             const char* comment) {
    return addWatcher(path, WatcherPtr(new CallableWatcher(link, std::move(function))), comment);
}

void splitPath(std::string_view path, std::string& name, std::string& prefix) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        name = path;
        prefix.clear();
        return;
    }
    name = path.substr(slash + 1);
    prefix = path.substr(0, slash + 1);
}
} // namespace Watchers
