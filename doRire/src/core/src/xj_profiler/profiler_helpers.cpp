/*
 * Keeps lists of scopes, descriptors and modules and reports their entries to the installed hooks.
 * A scope is reported when constructed and a descriptor when registered, if the hook is set by
 * then; announceAll reports the ones already listed. Modules wait for announceModules, after which
 * each registration reports itself. The command line fills the options, the options decide which
 * modules are enabled, and installHooks then hands a module either the hooks or an empty table, so
 * the enabled flags must be settled before it runs.
 */
#include "xj/profiler_helpers.hpp"

#include <cstring>
#include <mutex>

#include "platform/ends_at_exit.hpp"
#include "platform/process_command_line.hpp"
#include "xj/hooks.hpp"

namespace XJ::Profiler {
namespace {
// The name table lives in static storage so that scopes can be named during start-up.
char s_names[kNameTableBytes];
// Offset of the first free byte in s_names, and so also the number of bytes taken, terminators
// included.
std::atomic<uint64_t> s_namesUsed{0};

struct Registry {
    // Used without the mutex below, so descriptors must be registered while no other thread walks
    // or changes this list.
    DescriptorInfo* descriptors = nullptr;
    std::mutex mutex; // guards the scope list
    ScopeInfo* scopes = nullptr;
};

Registry& registry() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static Registry& instance = *new Registry();
    return instance;
}

// Both under the registry mutex.
void linkAtHead(Registry& r, ScopeInfo& scope) {
    scope.previous = nullptr;
    scope.next = r.scopes;
    if (r.scopes != nullptr) {
        r.scopes->previous = &scope;
    }
    r.scopes = &scope;
}

// A scope with no previous link is either the head or not in the list at all, and only the
// comparison with the head tells the two apart. The early return lets a moved-from scope be
// destroyed without touching the list.
void unlink(Registry& r, ScopeInfo& scope) {
    if (scope.previous != nullptr) {
        scope.previous->next = scope.next;
    } else if (r.scopes == &scope) {
        r.scopes = scope.next;
    } else {
        return; // not in the list (moved from)
    }
    if (scope.next != nullptr) {
        scope.next->previous = scope.previous;
    }
    // Cleared last, because the neighbours are joined through these links. Null links also make a
    // second unlink of the same scope do nothing.
    scope.next = nullptr;
    scope.previous = nullptr;
}

// Copies everything except the list links, which belong to the object's own place in the list.
void takeFields(ScopeInfo& target, const ScopeInfo& source) {
    target.name = source.name;
    target.id = source.id;
    target.value64 = source.value64;
    target.file = source.file;
    target.line = source.line;
    target.value32 = source.value32;
    target.reserved = source.reserved;
}

struct ThreadState {
    bool suppressed = false;
    bool registered = false;
    bool endCallbackArmed = false;

    // The end-of-thread callback: runs when the thread's locals are destroyed.
    ~ThreadState() {
        // A thread that did not get through registerThread has no end to report.
        if (!endCallbackArmed) {
            return;
        }
        if (ThreadEndedHook ended = globalHooks().get<ThreadEndedHook>(Hooks::THREAD_ENDED)) {
            ended();
        }
        suppressed = false;
    }
};

ThreadState& threadState() {
    // Each thread's own; its destructor is the thread's end-of-thread callback.
    RQ_ENDS_AT_EXIT(thread_local ThreadState state);
    return state;
}

// Whether `name` is one of the pieces of `list` split at '|' and ','.
bool listNames(std::string_view list, std::string_view name) {
    size_t start = 0;
    // The bound is inclusive so that a separator at the very end still yields a last, empty piece:
    // "a|b," splits into "a", "b" and "".
    while (start <= list.size()) {
        const size_t end = list.find_first_of("|,", start);
        const std::string_view piece = list.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece == name) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// The value of `--option=value` (up to the next space), or empty when the option is missing or
// not followed directly by '='.
std::string optionValue(std::string_view commandLine, std::string_view option) {
    const size_t at = commandLine.find(option);
    if (at == std::string_view::npos) {
        return std::string();
    }
    const size_t after = at + option.size();
    if (after >= commandLine.size() || commandLine[after] != '=') {
        return std::string();
    }
    const size_t valueStart = after + 1;
    const size_t space = commandLine.find(' ', valueStart);
    return std::string(commandLine.substr(valueStart, space == std::string_view::npos ? space : space - valueStart));
}

// Decimal digits after "--profiler-snapshot-frames=", up to the first other character; false
// when there is none or the number does not fit.
bool snapshotFrames(std::string_view commandLine, uint64_t& frames) {
    constexpr std::string_view option = "--profiler-snapshot-frames";
    const size_t at = commandLine.find(option);
    if (at == std::string_view::npos) {
        return false;
    }
    size_t position = at + option.size();
    if (position >= commandLine.size() || commandLine[position] != '=') {
        return false;
    }
    ++position;
    uint64_t value = 0;
    size_t digits = 0;
    for (; position < commandLine.size() && commandLine[position] >= '0' && commandLine[position] <= '9'; ++position) {
        const uint64_t digit = static_cast<uint64_t>(commandLine[position] - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, a next digit 5
        // gives exactly UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160 and
        // is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    // Written only on success, so after a false return the caller's earlier number still stands.
    frames = value;
    return true;
}

// The action is a plain function pointer, so the lambdas passed in cannot capture; names and
// enabled carry their arguments instead.
void forEachModule(void (*action)(ModuleInfo&, std::string_view, bool), std::string_view names, bool enabled) {
    for (ModuleInfo* module = moduleList().head; module != nullptr; module = module->next) {
        action(*module, names, enabled);
    }
}
} // namespace

// Reserves space by moving the offset with compare-exchange, then copies into a range no other
// caller can get. With 10 bytes used, "abc" takes bytes 10 to 13 and leaves the offset at 14. A
// failed exchange reloads `used`, so the room is checked again on each try. A name that does not
// fit gets the shared kOverflowName and takes no space.
const char* internName(const char* name) {
    const uint64_t length = std::strlen(name);
    uint64_t used = s_namesUsed.load();
    do {
        if (used + length + 1 >= kNameTableBytes) {
            return kOverflowName;
        }
    } while (!s_namesUsed.compare_exchange_weak(used, used + length + 1));
    std::memcpy(s_names + used, name, length + 1);
    return s_names + used;
}

uint64_t nameTableUsed() { return s_namesUsed.load(); }

// Names handed out earlier are not protected after this: new names are written over the same
// bytes.
void resetNameTableForTesting() { s_namesUsed.store(0); }

ScopeInfo::ScopeInfo(const char* scopeName, uint32_t creatorValue32, uint64_t creatorValue64, const char* fileName,
                     uint32_t lineNumber)
    : name(internName(scopeName)), value64(creatorValue64), file(fileName), line(lineNumber), value32(creatorValue32) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        linkAtHead(r, *this);
    }
    // Called after the mutex is released, so a hook may create scopes itself without deadlock.
    if (ScopeHook hook = globalHooks().get<ScopeHook>(Hooks::SCOPE)) {
        hook(this);
    }
}

// The new object takes the other's place as a listed scope, at the head, and the hook is not
// called again. The source keeps its field values but is no longer listed.
ScopeInfo::ScopeInfo(ScopeInfo&& other) noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    unlink(r, other);
    takeFields(*this, other);
    linkAtHead(r, *this);
}

ScopeInfo& ScopeInfo::operator=(ScopeInfo&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    unlink(r, other);
    // The target may be listed already, and linking it a second time would corrupt the list.
    unlink(r, *this);
    takeFields(*this, other);
    linkAtHead(r, *this);
    return *this;
}

ScopeInfo::~ScopeInfo() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    unlink(r, *this);
}

const ScopeInfo* firstScope() { return registry().scopes; }

const DescriptorInfo* firstDescriptor() { return registry().descriptors; }

void registerDescriptor(DescriptorInfo& descriptor) {
    // The hook receives the address of the id, so it can store its own value there.
    if (DescriptorHook hook = globalHooks().get<DescriptorHook>(Hooks::DESCRIPTOR)) {
        hook(descriptor.pointer, &descriptor.id, descriptor.values[0], descriptor.values[1]);
    }
    Registry& r = registry();
    descriptor.next = r.descriptors;
    r.descriptors = &descriptor;
}

ModuleList& moduleList() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ModuleList& list = *new ModuleList();
    return list;
}

void registerModule(ModuleInfo& module) {
    ModuleList& list = moduleList();
    // Once modules have been announced, a late one must be filtered and reported here. The filter
    // comes first because `enabled` also decides which hooks the module gets below.
    if (list.announced) {
        applyFilter(module);
        if (ModuleHook hook = globalHooks().get<ModuleHook>(Hooks::MODULE)) {
            hook(&module);
        }
    }
    if (list.mode != InstallMode::NOT_INSTALLED && module.hooks != nullptr) {
        if (list.mode != InstallMode::ALL_MODULES && !module.enabled) {
            *module.hooks = Hooks{};
        } else {
            *module.hooks = globalHooks();
        }
    }
    module.next = list.head;
    list.head = &module;
}

void unregisterModule(ModuleInfo& module) {
    // `link` is the address of the pointer that leads to pCur, so removing the head needs no
    // special case. The module must be in the list.
    ModuleInfo** link = &moduleList().head;
    ModuleInfo* pCur = *link;
    while (pCur != nullptr && pCur != &module) {
        link = &pCur->next;
        pCur = *link;
    }
    XJ_INLINE_ASSERT(pCur);
    *link = module.next;
    module.next = nullptr;
}

// A module is checked against one list only: disableList if it is on by default, otherwise
// enableList. Being named there, or a list starting with '*', flips the default. With enableList
// "a|b", a module "b" that is off by default becomes enabled, while one that is on by default
// ignores that list.
void applyFilter(ModuleInfo& module) {
    const bool byDefault = (module.flags & ModuleInfo::ENABLED_BY_DEFAULT) != 0;
    module.enabled = byDefault;
    const std::string& list = byDefault ? options().disableList : options().enableList;
    if ((!list.empty() && list[0] == '*') || listNames(list, module.name != nullptr ? module.name : "")) {
        module.enabled = !byDefault;
    }
}

// The process command line is read once, on first use; readOptions can replace the values later.
Options& options() {
    static Options& instance = *new Options([] {
        Options read;
        const std::string commandLine = platform::processCommandLine();
        read.enableList = optionValue(commandLine, "--profiler-enable-modules");
        read.disableList = optionValue(commandLine, "--profiler-disable-modules");
        snapshotFrames(commandLine, read.snapshotFrames);
        return read;
    }());
    return instance;
}

// Missing module options empty their lists, but a missing or invalid frame count keeps the earlier
// number. Only the enabled flags are recomputed; hook tables already handed to modules stay as
// they are until installHooks runs again.
void readOptions(std::string_view commandLine) {
    Options& current = options();
    current.enableList = optionValue(commandLine, "--profiler-enable-modules");
    current.disableList = optionValue(commandLine, "--profiler-disable-modules");
    for (ModuleInfo* module = moduleList().head; module != nullptr; module = module->next) {
        applyFilter(*module);
    }
    snapshotFrames(commandLine, current.snapshotFrames);
}

void setAllModulesEnabled(bool enabled) {
    forEachModule([](ModuleInfo& module, std::string_view, bool on) { module.enabled = on; }, {}, enabled);
}

// Does not stop at the first match, so modules that share a name all change together.
void setModuleEnabled(std::string_view name, bool enabled) {
    forEachModule(
        [](ModuleInfo& module, std::string_view wanted, bool on) {
            if (module.name != nullptr && wanted == module.name) {
                module.enabled = on;
            }
        },
        name, enabled);
}

// Splits at '|' only, unlike the option lists, which also split at ',': "a|b" is two names, "a,b"
// is one.
void setModulesEnabled(std::string_view names, bool enabled) {
    size_t start = 0;
    while (start <= names.size()) {
        const size_t bar = names.find('|', start);
        setModuleEnabled(names.substr(start, bar == std::string_view::npos ? bar : bar - start), enabled);
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
}

Hooks& globalHooks() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static Hooks& hooks = *new Hooks();
    return hooks;
}

void installHooks(const Hooks& hooks, InstallMode mode) {
    globalHooks() = hooks;
    ModuleList& list = moduleList();
    for (ModuleInfo* module = list.head; module != nullptr; module = module->next) {
        if (module->hooks == nullptr) {
            continue;
        }
        // ALL_MODULES overrides the enabled flag; in another mode a disabled module gets an empty
        // table, which also removes hooks from an earlier install.
        if (mode != InstallMode::ALL_MODULES && !module->enabled) {
            *module->hooks = Hooks{};
        } else {
            *module->hooks = hooks;
        }
    }
    // Remembered so that registerModule can give later modules the same treatment.
    list.mode = mode;
}

void announceAll() {
    announceDescriptors();
    announceScopes();
}

// The hook runs with the registry mutex held, so it must not create, move or destroy a scope: the
// mutex is not recursive.
void announceScopes() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (ScopeHook hook = globalHooks().get<ScopeHook>(Hooks::SCOPE)) {
        for (ScopeInfo* scope = r.scopes; scope != nullptr; scope = scope->next) {
            hook(scope);
        }
    }
}

void announceDescriptors() {
    if (DescriptorHook hook = globalHooks().get<DescriptorHook>(Hooks::DESCRIPTOR)) {
        for (DescriptorInfo* descriptor = registry().descriptors; descriptor != nullptr;
             descriptor = descriptor->next) {
            hook(descriptor->pointer, &descriptor->id, descriptor->values[0], descriptor->values[1]);
        }
    }
}

void announceModules() {
    ModuleList& list = moduleList();
    if (ModuleHook hook = globalHooks().get<ModuleHook>(Hooks::MODULE)) {
        for (ModuleInfo* module = list.head; module != nullptr; module = module->next) {
            hook(module);
        }
    }
    // Set even when there is no hook, so that modules registered from now on look for one
    // themselves.
    list.announced = true;
}

void registerThread(const char* threadName) {
    ThreadState& state = threadState();
    if (state.suppressed || state.registered) {
        return;
    }
    // Both flags are set before the hook runs, so a nested call from inside the hook returns at
    // once instead of reporting the thread twice.
    state.suppressed = true;
    state.registered = true;
    if (ThreadRegisteredHook hook = globalHooks().get<ThreadRegisteredHook>(Hooks::THREAD_REGISTERED)) {
        hook(threadName);
    }
    state.endCallbackArmed = true;
}

void registerThread() { registerThread(kAutoRegisteredThreadName); }

// Affects the calling thread only, and matters only before it has registered.
void setThreadSuppressed(bool suppressed) { threadState().suppressed = suppressed; }

// Only the call that takes the count from 1 to 0 reaches the hook: 3 to 2 does nothing more, and a
// count already at 0 stays there instead of wrapping. After the exchange succeeds, `current` still
// holds the value from before the decrement.
void countedRelease(std::atomic<uint32_t>& count, void* context) {
    uint32_t current = count.load();
    do {
        if (current == 0) {
            return;
        }
    } while (!count.compare_exchange_weak(current, current - 1));
    if (current != 1) {
        return;
    }
    if (ReleaseHook hook = globalHooks().get<ReleaseHook>(Hooks::RELEASE)) {
        // Registers the thread first, so that a thread not yet known is reported before its
        // release.
        registerThread();
        hook(context);
    }
}
} // namespace XJ::Profiler
