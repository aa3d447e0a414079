#include "cstdrq/debug_filter.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "xj/string_builder.hpp"

namespace {
struct Helpers {
    DebugFilter filter;
    DebugConfig config;
    AssertionFilter assertionFilter;
};

// Made on first use; its exit-time destructor destroys whatever fini left in it.
std::optional<Helpers>& helperStorage() {
    static std::optional<Helpers> storage;
    return storage;
}

// Whether the helpers are up: made by init, and not ended since.
enum class HelpersState { Empty, Live };

HelpersState stateOf(const std::optional<Helpers>& storage) {
    return storage.has_value() ? HelpersState::Live : HelpersState::Empty;
}

// Threshold labels of the category watchers: the nine priorities and "Nothing", above them all.
const char* const kThresholdLabels[] = {"Trace", "Debug",    "Info", "Notice", "Warning",
                                        "Error", "Critical", "Hack", "Asset",  "Nothing"};

const struct {
    const char* category;
    DebugMessagePriority threshold;
} kDefaultCategories[] = {
    {"Script", DebugMessagePriority::INFO},          {"Print", DebugMessagePriority::INFO},
    {"Screenshot", DebugMessagePriority::INFO},      {"Scaleform Trace", DebugMessagePriority::INFO},
    {"Tessik", DebugMessagePriority::INFO},          {"Gameface", DebugMessagePriority::INFO},
    {"Localization", DebugMessagePriority::INFO},    {"XmppChat", DebugMessagePriority::INFO},
    {"Gloox", DebugMessagePriority::INFO},           {"Vivox", DebugMessagePriority::TRACE},
    {"EmbeddedTexture", DebugMessagePriority::INFO},
};

void removeAll(std::vector<AssertionListener*>& list, AssertionListener* listener) {
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}
} // namespace

namespace DebugHelpers {
void init() {
    std::optional<Helpers>& storage = helperStorage();
    RQ_ASSERT(!storage.has_value() && "double init");
    storage.emplace();
}

void fini() {
    std::optional<Helpers>& storage = helperStorage();
    switch (stateOf(storage)) {
    case HelpersState::Live:
        storage.reset();
        break;
    case HelpersState::Empty: // ended already, or never made: a late end does nothing
        break;
    }
}

bool resetForTesting() {
    std::optional<Helpers>& storage = helperStorage();
    const bool filled = storage.has_value();
    storage.reset();
    return filled;
}
} // namespace DebugHelpers

DebugFilter::DebugFilter() { addWatchers(); }

DebugFilter::~DebugFilter() { removeWatchers(); }

DebugFilter& DebugFilter::instance() {
    std::optional<Helpers>& storage = helperStorage();
    RQ_ASSERT_DEV(storage.has_value() && "before debug filters init");
    DebugFilter& self = storage->filter;
    RQ_ASSERT(self.m_ready && "attempt to use before setup");
    return self;
}

const DebugFilter* DebugFilter::findReady() {
    std::optional<Helpers>& storage = helperStorage();
    return storage.has_value() && storage->filter.m_ready ? &storage->filter : nullptr;
}

void DebugFilter::setupBySeverity(DebugMessagePriority priority) {
    std::optional<Helpers>& storage = helperStorage();
    RQ_ASSERT_DEV(storage.has_value() && "before debug helpers init");
    DebugFilter& self = storage->filter;
    RQ_ASSERT(!self.m_ready && "double setup");
    self.m_ready = true;
    self.m_defaultThreshold = priority;
}

void DebugFilter::setupDefault() {
    std::optional<Helpers>& storage = helperStorage();
    RQ_ASSERT_DEV(storage.has_value() && "before debug helpers init");
    DebugFilter& self = storage->filter;
    RQ_ASSERT(!self.m_ready && "double setup");
    setupBySeverity(DebugMessagePriority::NOTICE);
    for (const auto& entry : kDefaultCategories) {
        self.setCategoryPriority(entry.category, entry.threshold);
    }
}

void DebugFilter::setCategoryPriority(std::string_view category, DebugMessagePriority priority) {
    if (category.empty()) {
        return;
    }
    // The map's shape changes under its link's lock: a reader of the category watcher may look up.
    const auto hold = m_categoryLink.hold();
    auto found = m_categories.find(category);
    if (found == m_categories.end()) {
        m_categories.emplace(std::string(category), priority);
    } else {
        found->second = priority;
    }
}

bool DebugFilter::shouldAccept(DebugMessagePriority priority, const char* category) const {
    ZQ_GUARD;
    if (DebugConfig::instance().acceptAll) {
        return true;
    }
    DebugMessagePriority threshold = m_defaultThreshold;
    if (category != nullptr && *category != '\0') {
        auto found = m_categories.find(std::string_view(category));
        if (found != m_categories.end()) {
            threshold = found->second;
        }
    }
    return priority >= threshold;
}

void DebugFilter::addWatchers() {
    if (!Watchers::hasRootWatcher()) {
        return;
    }
    Watchers::WatcherPtr pCategoryFilterWatcher(new Watchers::MapWatcher<CategoryMap>(m_categoryLink));
    pCategoryFilterWatcher->setComment("Adjust the minimum priority level for output of a message in each category");

    Watchers::LabelList labels;
    for (size_t value = 0; value < std::size(kThresholdLabels); ++value) {
        labels.emplace_back(kThresholdLabels[value], std::to_string(value));
    }
    // Relative address 0: the map watcher reads each entry's priority through it.
    Watchers::WatcherPtr entryWatcher(
        new Watchers::DataWatcher<DebugMessagePriority>(Watchers::RelativeAddress{}, Watchers::WT_READ_WRITE));
    entryWatcher->setDisplayHint(std::move(labels));
    pCategoryFilterWatcher->addChild("*", std::move(entryWatcher));

    // clang-format off
    RQ_ASSERT(Watchers::rootWatcher()->addChild( "logger/categoryFilter", pCategoryFilterWatcher ));
    // clang-format on
    m_published = std::move(pCategoryFilterWatcher);
}

void DebugFilter::removeWatchers() {
    if (m_published && Watchers::hasRootWatcher() && Watchers::rootWatcher()->getChild(WATCHER_PATH) == m_published)
        Watchers::rootWatcher()->removeChild(WATCHER_PATH);
    m_published = Watchers::WatcherPtr();
    // A reader that took the watcher before it left the tree is waited for here and reads
    // nothing after: the map is cut off before it is emptied.
    m_categoryLink.end();
    m_categories.clear();
}

DebugConfig& DebugConfig::instance() {
    ZQ_GUARD;
    std::optional<Helpers>& storage = helperStorage();
    RQ_ASSERT_DEV(storage.has_value() && "before debug helpers init");
    return storage->config;
}

const DebugConfig* DebugConfig::find() {
    std::optional<Helpers>& storage = helperStorage();
    return storage.has_value() ? &storage->config : nullptr;
}

AssertionFilter& AssertionFilter::instance() {
    std::optional<Helpers>& storage = helperStorage();
    RQ_ASSERT_DEV(storage.has_value() && "before debug helpers init");
    return storage->assertionFilter;
}

AssertionFilter* AssertionFilter::find() {
    std::optional<Helpers>& storage = helperStorage();
    return storage.has_value() ? &storage->assertionFilter : nullptr;
}

void AssertionFilter::addCrashListener(AssertionListener* listener) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_crashListeners.push_back(listener);
}

void AssertionFilter::removeCrashListener(AssertionListener* listener) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    removeAll(m_crashListeners, listener);
}

void AssertionFilter::addListener(AssertionListener* listener) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_listeners.push_back(listener);
}

void AssertionFilter::removeListener(AssertionListener* listener) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    removeAll(m_listeners, listener);
}

std::vector<AssertionListener*> AssertionFilter::crashListeners() const {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_crashListeners;
}

std::vector<AssertionListener*> AssertionFilter::listeners() const {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_listeners;
}

void AssertionFilter::tellCrashListeners(const char* text) const {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    // By index: a listener told may change the list.
    for (std::size_t i = 0; i < m_crashListeners.size(); ++i)
        m_crashListeners[i]->onReport(text);
}

const char* cppThresholdPath(const char* sourcePath, const char* category) {
    static char s_path[128];
    XJ::StringBuilder path(s_path);
    path.append("logger/cppThresholds/");
    if (category != nullptr && *category != '\0') {
        path.append(category).append('/');
    }
    const char* name = sourcePath != nullptr ? sourcePath : "";
    if (const char* backslash = std::strrchr(name, '\\')) {
        name = backslash + 1;
    }
    if (const char* slash = std::strrchr(name, '/')) {
        name = slash + 1;
    }
    path.append(name);
    return s_path;
}
