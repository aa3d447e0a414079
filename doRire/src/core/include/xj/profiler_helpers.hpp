// doRire profiler: the registry of what code wants measured, for a profiling back end that may be
// attached at run time. Scopes are registered with their names copied into one shared 1 MiB table
// (filled lock-free; a name that no longer fits is "<overflow>"); descriptors and modules are kept
// in lists; modules can be switched on or off by name from the command line
// ("--profiler-enable-modules=", "--profiler-disable-modules=", "--profiler-snapshot-frames=");
// threads register once each with the back end. With no back end attached every hook is null and
// only the registry is kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xj/profiler_hooks.hpp"

namespace XJ::Profiler {
inline constexpr size_t kNameTableBytes = 1048576;
inline constexpr char kOverflowName[] = "<overflow>";
inline constexpr char kAutoRegisteredThreadName[] = "<auto-registered>";

// A registered scope, in the registry's list from construction to destruction.
struct ScopeInfo final {
    ScopeInfo(const char* scopeName, uint32_t creatorValue32, uint64_t creatorValue64, const char* fileName,
              uint32_t lineNumber);
    // The target takes the source's fields and goes to the head of the list; the source leaves it.
    ScopeInfo(ScopeInfo&& other) noexcept;
    ScopeInfo& operator=(ScopeInfo&& other) noexcept;
    ScopeInfo(const ScopeInfo&) = delete;
    ScopeInfo& operator=(const ScopeInfo&) = delete;
    ~ScopeInfo();

    const char* name = nullptr; // in the name table, or kOverflowName
    uint64_t id = 0;            // the back end's
    uint64_t value64 = 0;
    const char* file = nullptr;
    uint32_t line = 0;
    uint32_t value32 = 0;
    uint64_t reserved = 0;
    ScopeInfo* next = nullptr;
    ScopeInfo* previous = nullptr;
};

// A second kind of registered record; the back end fills its id.
struct DescriptorInfo {
    const void* pointer = nullptr;
    uint64_t id = 0;
    uint64_t values[3] = {};
    DescriptorInfo* next = nullptr;
};

// A module whose hooks can be switched on or off by name.
struct ModuleInfo {
    static constexpr uint32_t ENABLED_BY_DEFAULT = 1;

    Hooks* hooks = nullptr; // the module's own copy of the table
    const char* name = nullptr;
    uint32_t flags = 0;
    bool enabled = false;
    ModuleInfo* next = nullptr;
};

// Install modes: every module gets the hooks, only the enabled modules, or none installed yet.
enum class InstallMode : int { ALL_MODULES = 0, ENABLED_MODULES = 1, NOT_INSTALLED = 2 };

struct ModuleList {
    ModuleInfo* head = nullptr;
    InstallMode mode = InstallMode::NOT_INSTALLED;
    bool announced = false;
};

struct Options {
    std::string enableList;
    std::string disableList;
    uint64_t snapshotFrames = 50;
};

// The interned copy of the name, or kOverflowName when the table cannot take it.
const char* internName(const char* name);
// Bytes of the name table in use.
uint64_t nameTableUsed();
// Forgets every interned name, so that tests can fill the table from the start. Names handed
// out before point at bytes that later names overwrite.
void resetNameTableForTesting();

// The head of the registry's scope list (read under no lock: for inspection when no scope is
// being made or destroyed).
const ScopeInfo* firstScope();
const DescriptorInfo* firstDescriptor();

// Calls the descriptor hook, then puts the descriptor at the head of its list (no lock).
void registerDescriptor(DescriptorInfo& descriptor);

ModuleList& moduleList();
// Applies the options' filter when the modules were announced (and tells the back end), hands
// the module its hooks by the install mode, and puts it at the head of the list (no lock).
void registerModule(ModuleInfo& module);
// Removes the module from the list; a module not in it is a broken invariant ("pCur").
void unregisterModule(ModuleInfo& module);
// Sets the module's enabled flag from its default and the options' enable or disable list.
void applyFilter(ModuleInfo& module);

// The process-wide options, read from the process command line on first use.
Options& options();
// Reads the options from a command-line text and filters every registered module again.
void readOptions(std::string_view commandLine);

void setAllModulesEnabled(bool enabled);
void setModuleEnabled(std::string_view name, bool enabled);
// The modules named in a list separated by '|'.
void setModulesEnabled(std::string_view names, bool enabled);

// The table last installed (all null at start).
Hooks& globalHooks();
// Makes the table the global one and hands a copy to every module, or with a mode other than
// ALL_MODULES only to the enabled ones (the others get an empty table).
void installHooks(const Hooks& hooks, InstallMode mode);

// Tell the back end what is registered: descriptors then scopes, only scopes, only descriptors,
// or every module (which also marks the modules as announced).
void announceAll();
void announceScopes();
void announceDescriptors();
void announceModules();

// Registers the calling thread with the back end once; nothing while the thread is suppressed.
// At the thread's end the back end is told and the suppress flag cleared.
void registerThread(const char* threadName);
void registerThread();
void setThreadSuppressed(bool suppressed);

// Lowers a count that is not 0 by one; when it reaches 0 the release hook gets the context (the
// thread registered first when needed).
void countedRelease(std::atomic<uint32_t>& count, void* context);
} // namespace XJ::Profiler
