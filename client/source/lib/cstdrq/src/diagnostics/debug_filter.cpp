#include "cstdrq/debug_filter.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "xj/string_builder.hpp"

namespace {
using DebugHelpers::Helpers;

// The live helpers, published whole by init and withdrawn by fini; constant-initialised and never
// destroyed, so a message written during the process's own end finds none.
constinit BorrowedInstance<Helpers> g_helpers;
// Orders init, fini and the tests' reset among themselves.
constinit std::mutex g_lifeLock;

// Whether the helpers are up: made by init, and not ended since.
enum class HelpersState { Empty, Live };

HelpersState stateOf(const Helpers* helpers) { return helpers != nullptr ? HelpersState::Live : HelpersState::Empty; }

// Withdraws the helpers, waits for their uses with the life lock let go, and destroys them under
// it before the next init may publish others; says whether there were any.
bool endHelpers() {
    bool ended = false;
    g_helpers.withdrawThen(g_lifeLock, [&ended](Helpers* helpers) {
        switch (stateOf(helpers)) {
        case HelpersState::Live:
            delete helpers;
            ended = true;
            return;
        case HelpersState::Empty: // ended already, or never made: a late end does nothing
            return;
        }
    });
    return ended;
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

// A count of visits kept in one word with the process that made them (as a borrow of the process
// is counted: `borrowed_instance_detail::processBorrows`): a fork child inherits the word but not the
// visiting threads, so a word of its parent counts none in it, and a count its parent took is never
// taken off the child's. Counted while it lives; those waiting on the word are woken at its end.
class CountedWithItsProcess {
public:
    explicit CountedWithItsProcess(std::atomic<std::uint64_t>& word) noexcept : m_word(word) {
        using borrowed_instance_detail::processBorrows;
        using borrowed_instance_detail::thisProcessBorrows;
        std::uint64_t seen = m_word.load(std::memory_order_seq_cst);
        while (!m_word.compare_exchange_weak(seen, processBorrows(m_process, thisProcessBorrows(seen) + 1),
                                             std::memory_order_seq_cst))
            ;
    }
    ~CountedWithItsProcess() {
        using borrowed_instance_detail::processBorrows;
        using borrowed_instance_detail::thisProcessBorrows;
        if (ThisProcess::id() != m_process)
            return; // counted in the parent of this fork child, whose word counts none of it here
        std::uint64_t seen = m_word.load(std::memory_order_seq_cst);
        while (thisProcessBorrows(seen) != 0 &&
               !m_word.compare_exchange_weak(seen, processBorrows(m_process, thisProcessBorrows(seen) - 1),
                                             std::memory_order_seq_cst))
            ;
        m_word.notify_all();
    }
    CountedWithItsProcess(const CountedWithItsProcess&) = delete;
    CountedWithItsProcess& operator=(const CountedWithItsProcess&) = delete;

private:
    std::atomic<std::uint64_t>& m_word;
    const std::uint32_t m_process = ThisProcess::id();
};

// The list entries whose listeners the calling thread is in the call of, innermost first, each
// noted on the stack of the visit that called it (with its process: a fork child inherits the
// note but is in no call of its parent's). An entry's end on this thread does not wait for these.
struct InTheCall {
    const void* entry;
    std::uint32_t process;
    const InTheCall* outer;
};
thread_local const InTheCall* t_inTheCall = nullptr;

// How many calls of the entry's listener the calling thread is in, in this process.
std::uint32_t callsOnThisThread(const void* entry) noexcept {
    std::uint32_t calls = 0;
    const std::uint32_t self = ThisProcess::id();
    for (const InTheCall* call = t_inTheCall; call != nullptr; call = call->outer)
        if (call->entry == entry && call->process == self)
            ++calls;
    return calls;
}

// The ids of list entries; 0 is an empty handle's.
std::atomic<std::uint64_t> g_nextEntryId{1};
} // namespace

namespace DebugHelpers {
void init() {
    g_helpers.publish(g_lifeLock, [] {
        RQ_ASSERT(!g_helpers.published() && "double init");
        return new Helpers();
    });
}

void fini() { endHelpers(); }

bool resetForTesting() { return endHelpers(); }
} // namespace DebugHelpers

DebugFilter::DebugFilter() { addWatchers(); }

DebugFilter::~DebugFilter() { removeWatchers(); }

DebugHelpers::Use<DebugFilter> DebugFilter::instance() {
    return DebugHelpers::Use<DebugFilter>(g_helpers, [](DebugHelpers::Helpers* helpers) {
        RQ_ASSERT_DEV(helpers && "before debug filters init");
        RQ_ASSERT(helpers->filter.m_ready.load() && "attempt to use before setup");
        return &helpers->filter;
    });
}

DebugHelpers::Use<const DebugFilter> DebugFilter::findReady() {
    return DebugHelpers::Use<const DebugFilter>(g_helpers, [](DebugHelpers::Helpers* helpers) -> const DebugFilter* {
        return helpers && helpers->filter.m_ready.load(std::memory_order_acquire) ? &helpers->filter : nullptr;
    });
}

void DebugFilter::setupBySeverity(DebugMessagePriority priority) {
    const auto helpers = g_helpers.borrow();
    RQ_ASSERT_DEV(helpers && "before debug helpers init");
    DebugFilter& self = helpers->filter;
    RQ_ASSERT(!self.m_ready.load() && "double setup");
    self.m_defaultThreshold = priority;
    self.m_ready.store(true, std::memory_order_release);
}

void DebugFilter::setupDefault() {
    const auto helpers = g_helpers.borrow();
    RQ_ASSERT_DEV(helpers && "before debug helpers init");
    DebugFilter& self = helpers->filter;
    RQ_ASSERT(!self.m_ready.load() && "double setup");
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
    // The configuration of the same helpers: the caller's use of this filter holds them, so it is
    // found unless their end has begun, and then no switch is on.
    if (const auto config = DebugConfig::find(); config && config->acceptAll) {
        return true;
    }
    DebugMessagePriority threshold = m_defaultThreshold;
    if (category != nullptr && *category != '\0') {
        const auto hold = m_categoryLink.hold();
        auto found = m_categories.find(std::string_view(category));
        if (found != m_categories.end()) {
            threshold = found->second;
        }
    }
    return priority >= threshold;
}

DebugFilter::CategoryMap DebugFilter::categories() const {
    const auto hold = m_categoryLink.hold();
    return m_categories;
}

void DebugFilter::addWatchers() {
    if (!Watchers::hasRootWatcher()) {
        return;
    }
    auto* const categories = new Watchers::MapWatcher<CategoryMap>(m_categoryLink);
    Watchers::WatcherPtr pCategoryFilterWatcher(categories);
    pCategoryFilterWatcher->setComment("Adjust the minimum priority level for output of a message in each category");

    Watchers::LabelList labels;
    for (size_t value = 0; value < std::size(kThresholdLabels); ++value) {
        labels.emplace_back(kThresholdLabels[value], std::to_string(value));
    }
    // The map watcher reads each entry's priority through it.
    categories->addEntryWatcher(Watchers::WT_READ_WRITE, std::move(labels));

    // The tree refuses a path another part of the program has taken: the filter then works without
    // its watcher, as it does without a root, and its end removes nothing of the other's.
    m_published = Watchers::addWatcher(WATCHER_PATH, std::move(pCategoryFilterWatcher));
}

void DebugFilter::removeWatchers() {
    m_published.withdraw();
    // A reader that took the watcher before it left the tree is waited for here and reads
    // nothing after: the map is cut off before it is emptied.
    m_categoryLink.end();
    m_categories.clear();
}

DebugHelpers::Use<DebugConfig> DebugConfig::instance() {
    ZQ_GUARD;
    return DebugHelpers::Use<DebugConfig>(g_helpers, [](DebugHelpers::Helpers* helpers) {
        RQ_ASSERT_DEV(helpers && "before debug helpers init");
        return &helpers->config;
    });
}

DebugHelpers::Use<const DebugConfig> DebugConfig::find() {
    return DebugHelpers::Use<const DebugConfig>(g_helpers, [](DebugHelpers::Helpers* helpers) -> const DebugConfig* {
        return helpers ? &helpers->config : nullptr;
    });
}

DebugHelpers::Use<AssertionFilter> AssertionFilter::instance() {
    return DebugHelpers::Use<AssertionFilter>(g_helpers, [](DebugHelpers::Helpers* helpers) {
        RQ_ASSERT_DEV(helpers && "before debug helpers init");
        return &helpers->assertionFilter;
    });
}

DebugHelpers::Use<AssertionFilter> AssertionFilter::find() {
    return DebugHelpers::Use<AssertionFilter>(g_helpers, [](DebugHelpers::Helpers* helpers) -> AssertionFilter* {
        return helpers ? &helpers->assertionFilter : nullptr;
    });
}

DebugHelpers::Use<AssertionFilter> AssertionFilter::findForTheReport(const fatal_road::Taken& /*road*/) {
    return DebugHelpers::Use<AssertionFilter>(
        g_helpers,
        [](DebugHelpers::Helpers* helpers) -> AssertionFilter* {
            return helpers ? &helpers->assertionFilter : nullptr;
        },
        DebugHelpers::Use<AssertionFilter>::OfThisProcess{});
}

AssertionFilter::Entry& AssertionFilter::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        end();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void AssertionFilter::Entry::end() noexcept {
    const std::uint64_t id = std::exchange(m_id, 0);
    if (id == 0)
        return;
    if (const auto filter = AssertionFilter::find())
        filter->remove(id);
}

const std::vector<std::shared_ptr<AssertionFilter::Listed>>& AssertionFilter::Lists::of(List list) const {
    switch (list) {
    case List::Crash:
        return crash;
    case List::Other:
        return other;
    }
    return crash; // not reached: every list is answered above
}

std::vector<std::shared_ptr<AssertionFilter::Listed>>& AssertionFilter::Lists::of(List list) {
    return const_cast<std::vector<std::shared_ptr<Listed>>&>(static_cast<const Lists&>(*this).of(list));
}

AssertionFilter::~AssertionFilter() {
    // The helpers' end waited for every use, and so for every visit of this process.
    delete m_lists.load(std::memory_order_seq_cst);
    for (const Lists* replaced : m_replaced)
        delete replaced;
}

template <typename Change>
void AssertionFilter::publishChanged(Change&& change) {
    const std::lock_guard<std::recursive_mutex> lock(m_writers);
    const Lists* const inForce = m_lists.load(std::memory_order_seq_cst);
    auto changed = inForce != nullptr ? std::make_unique<Lists>(*inForce) : std::make_unique<Lists>();
    if (!change(*changed))
        return;
    m_replaced.reserve(m_replaced.size() + 1);
    // Nothing between the copy and this store runs code of another writer: a failure inside the
    // copy's allocation reports on this thread and never comes back here.
    m_lists.store(changed.release(), std::memory_order_seq_cst);
    if (inForce != nullptr)
        m_replaced.push_back(inForce);
    freeReplacedWhenUnread();
}

void AssertionFilter::freeReplacedWhenUnread() noexcept {
    // A visit counts itself before it reads the lists in force: one that is not counted now reads
    // lists published before this load, none of those replaced.
    if (borrowed_instance_detail::thisProcessBorrows(m_visits.load(std::memory_order_seq_cst)) != 0)
        return;
    for (const Lists* replaced : m_replaced)
        delete replaced;
    m_replaced.clear();
}

AssertionFilter::Entry AssertionFilter::add(List list, AssertionListener& listener) {
    const std::uint64_t id = g_nextEntryId.fetch_add(1, std::memory_order_relaxed);
    publishChanged([list, id, &listener](Lists& lists) {
        lists.of(list).push_back(std::make_shared<Listed>(id, listener));
        return true;
    });
    return Entry(id);
}

AssertionFilter::Entry AssertionFilter::addCrashListener(AssertionListener& listener) {
    return add(List::Crash, listener);
}

AssertionFilter::Entry AssertionFilter::addListener(AssertionListener& listener) { return add(List::Other, listener); }

void AssertionFilter::remove(std::uint64_t id) noexcept {
    // Kept here past the lists without it, for the wait below.
    std::shared_ptr<Listed> ended;
    {
        const std::lock_guard<std::recursive_mutex> lock(m_writers);
        // Cleared first, with no memory asked for: a visit's next step passes it by.
        if (const Lists* inForce = m_lists.load(std::memory_order_seq_cst))
            for (const List list : {List::Crash, List::Other})
                for (const std::shared_ptr<Listed>& listed : inForce->of(list))
                    if (listed->id == id) {
                        listed->listener.store(nullptr, std::memory_order_seq_cst);
                        ended = listed;
                    }
        if (ended == nullptr)
            return; // an entry of helpers ended since, or ended already
        // The lists without it; a shortage leaves the cleared entry listed, passed by.
        try {
            publishChanged([id](Lists& lists) {
                for (const List list : {List::Crash, List::Other}) {
                    auto& listed = lists.of(list);
                    listed.erase(std::remove_if(listed.begin(), listed.end(),
                                                [id](const std::shared_ptr<Listed>& one) { return one->id == id; }),
                                 listed.end());
                }
                return true;
            });
        } catch (const std::bad_alloc&) {
        }
    }
    // Waits out only the calls of this entry's listener under way on other threads of this process.
    // A visit that has not reached the entry reads the cleared listener and never calls it; one that
    // is elsewhere in the lists, or on another entry, is none of this end's business. The calling
    // thread's own calls of it (a listener ending its own entry) are not waited for, nor the calls
    // of another process (this fork child's parent's, whose threads the child does not have).
    const std::uint32_t own = callsOnThisThread(ended.get());
    for (std::uint64_t calls = ended->calls.load(std::memory_order_seq_cst);
         borrowed_instance_detail::thisProcessBorrows(calls) > own;
         calls = ended->calls.load(std::memory_order_seq_cst))
        ended->calls.wait(calls, std::memory_order_seq_cst);
    const std::lock_guard<std::recursive_mutex> lock(m_writers);
    freeReplacedWhenUnread();
}

void AssertionFilter::visit(List list, Visit visitOne, void* context) const {
    // Counted, with its process, before the first read of the lists, so lists replaced since are
    // kept for it until it ends, however it ends.
    const CountedWithItsProcess visiting(m_visits);
    // The lists in force as the visit begins. An entry ended since is passed by; one added since is
    // not visited.
    const Lists* const inForce = m_lists.load(std::memory_order_seq_cst);
    if (inForce == nullptr)
        return;
    for (const std::shared_ptr<Listed>& listed : inForce->of(list)) {
        // Counted on the entry before its listener is read: an end that clears it after that read
        // waits for this call, and one that cleared it before leaves nothing to call.
        const CountedWithItsProcess inside(listed->calls);
        const InTheCall call{listed.get(), ThisProcess::id(), t_inTheCall};
        t_inTheCall = &call;
        struct Left {
            const InTheCall& call;
            ~Left() { t_inTheCall = call.outer; }
        } const left{call};
        if (AssertionListener* const listener = listed->listener.load(std::memory_order_seq_cst))
            visitOne(*listener, context);
    }
}

void AssertionFilter::tellCrashListeners(const char* text, TellOne tell) const {
    struct Telling {
        const char* text;
        TellOne tell;
    } telling{text, tell};
    visit(
        List::Crash,
        [](AssertionListener& listener, void* context) {
            const Telling& told = *static_cast<const Telling*>(context);
            if (told.tell != nullptr)
                told.tell(listener, told.text);
            else
                listener.onReport(told.text);
        },
        &telling);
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
