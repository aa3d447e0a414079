/*
 * Checks the profiler helpers by installing hooks that write down the calls they get and comparing
 * that record with the expected one. The hooks append to s_calls, which the fixture empties before
 * and after a test, along with the installed hooks, the announced flag and the options. Scopes,
 * descriptors, modules and interned names are process-wide and the fixture leaves them alone, so
 * the tests take back or allow for what they add there. Tests with threads join them before
 * reading the record, since s_calls has no lock.
 */
#include "xj/profiler_helpers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace XJ::Profiler;

namespace {
// What the hooks saw, in order.
std::vector<std::string> s_calls;

// The context arrives untyped, so whatever is given to countedRelease while these hooks are
// installed must point to a std::string.
void onRelease(void* context) { s_calls.push_back("release " + *static_cast<std::string*>(context)); }
void onThreadRegistered(const char* name) { s_calls.push_back(std::string("thread ") + name); }
void onThreadEnded() { s_calls.push_back("thread ended"); }
// The id is derived from the first value so that a test can tell it came from this hook: a first
// value of 7 gives 107.
void onDescriptor(const void*, uint64_t* id, uint64_t first, uint64_t second) {
    *id = 100 + first;
    s_calls.push_back("descriptor " + std::to_string(first) + "," + std::to_string(second));
}
void onModule(ModuleInfo* module) { s_calls.push_back(std::string("module ") + module->name); }
void onScope(ScopeInfo* scope) { s_calls.push_back(std::string("scope ") + scope->name); }

Hooks recordingHooks() {
    Hooks hooks;
    hooks.set(Hooks::RELEASE, &onRelease);
    hooks.set(Hooks::THREAD_REGISTERED, &onThreadRegistered);
    hooks.set(Hooks::THREAD_ENDED, &onThreadEnded);
    hooks.set(Hooks::DESCRIPTOR, &onDescriptor);
    hooks.set(Hooks::MODULE, &onModule);
    hooks.set(Hooks::SCOPE, &onScope);
    return hooks;
}

// Every test starts with no hooks, no announced modules, default options and a record of its own.
class Profiler : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        installHooks(Hooks{}, InstallMode::NOT_INSTALLED);
        // While this flag is true, registerModule filters and announces a module at once, so a
        // value left over from one test would add calls to the record of the next.
        moduleList().announced = false;
        options() = Options{};
        s_calls.clear();
    }
};

// Walks from the head, where new scopes join, so the newest name comes first.
std::vector<std::string> scopeNames() {
    std::vector<std::string> names;
    for (const ScopeInfo* scope = firstScope(); scope != nullptr; scope = scope->next) {
        names.emplace_back(scope->name);
    }
    return names;
}

// Compares addresses and not names, because a move hands the name on to another scope and the
// tests must know which of the two objects is in the list.
bool listed(const ScopeInfo& wanted) {
    for (const ScopeInfo* scope = firstScope(); scope != nullptr; scope = scope->next) {
        if (scope == &wanted) {
            return true;
        }
    }
    return false;
}

// Modules registered for one test and unregistered at its end.
struct Modules {
    // Module i points at tables[i], so a test learns whether installHooks served a module by
    // asking whether its table is valid.
    Hooks tables[4];
    ModuleInfo modules[4] = {
        {&tables[0], "render", ModuleInfo::ENABLED_BY_DEFAULT, false, nullptr},
        {&tables[1], "audio", ModuleInfo::ENABLED_BY_DEFAULT, false, nullptr},
        {&tables[2], "net", 0, false, nullptr},
        {&tables[3], "io", 0, false, nullptr},
    };
    // Registers in array order; announceModules reports them the other way round, "io" first and
    // "render" last.
    Modules() {
        for (ModuleInfo& module : modules) {
            registerModule(module);
        }
    }
    // The list refers to these very objects, so they must leave it before their storage goes.
    // Unregistering a module that is not listed traps, so a test must not take one of these out
    // itself.
    ~Modules() {
        for (ModuleInfo& module : modules) {
            unregisterModule(module);
        }
    }
    // Gives one digit per module in array order: "1100" means render and audio are on, net and io
    // are off.
    std::string enabled() const {
        std::string out;
        for (const ModuleInfo& module : modules) {
            out += module.enabled ? "1" : "0";
        }
        return out;
    }
};
} // namespace

TEST_F(Profiler, NameTableFillsToItsLimitAndThenNamesOverflow) {
    // Names interned by earlier tests would shift the exact byte counts expected below.
    resetNameTableForTesting();
    // 1048569 characters and their terminating zero use 1048570 bytes, which leaves just enough
    // for one more name of four characters.
    const std::string filler(1048569, 'n');
    const char* stored = internName(filler.c_str());
    ASSERT_NE(stored, kOverflowName);
    EXPECT_EQ(nameTableUsed(), 1048570u);
    EXPECT_EQ(std::string(stored), filler);

    {
        // "fives" needs 6 bytes with its zero, and 1048570 + 6 = 1048576 is one too many. The
        // scope gets the overflow name and the used count does not move.
        ScopeInfo tooLong("fives", 0, 0, "f.cpp", 1);
        EXPECT_STREQ(tooLong.name, "<overflow>");
        EXPECT_EQ(nameTableUsed(), 1048570u);
    }
    // "four" needs 5 bytes, and 1048570 + 5 = 1048575 still fits, even though a longer name was
    // refused just before.
    ScopeInfo fits("four", 0, 0, "f.cpp", 2);
    EXPECT_STREQ(fits.name, "four");
    EXPECT_NE(fits.name, kOverflowName);
    EXPECT_EQ(nameTableUsed(), 1048575u);
    EXPECT_EQ(internName(""), kOverflowName); // one more byte would reach the end
    // A table left full would hand later tests the overflow name in place of their own names.
    resetNameTableForTesting();
}

TEST_F(Profiler, ScopesJoinTheListAtTheHeadAndLeaveItWhenDestroyedOrMoved) {
    installHooks(recordingHooks(), InstallMode::ALL_MODULES);
    // The list is shared by the whole process, so scopes from elsewhere may already be in it;
    // expectations are built as the new names followed by these.
    const std::vector<std::string> before = scopeNames();
    auto withBefore = [&](std::vector<std::string> names) {
        names.insert(names.end(), before.begin(), before.end());
        return names;
    };
    ScopeInfo outer("outer", 3, 4, "a.cpp", 10);
    EXPECT_EQ(outer.value32, 3u);
    EXPECT_EQ(outer.value64, 4u);
    EXPECT_STREQ(outer.file, "a.cpp");
    EXPECT_EQ(outer.line, 10u);
    {
        ScopeInfo inner("inner", 0, 0, "a.cpp", 11);
        EXPECT_EQ(scopeNames(), withBefore({"inner", "outer"}));
    }
    EXPECT_EQ(scopeNames(), withBefore({"outer"}));

    // The new object takes over the place in the list and the source drops out, so its later
    // destruction has nothing to unlink.
    ScopeInfo moved(std::move(outer));
    EXPECT_FALSE(listed(outer));
    EXPECT_TRUE(listed(moved));
    EXPECT_STREQ(moved.name, "outer");

    ScopeInfo other("other", 0, 0, "b.cpp", 1);
    // The target is already listed under its own name here. Afterwards "outer" must appear once
    // and "other" not at all, which the full list comparison below shows.
    other = std::move(moved);
    EXPECT_FALSE(listed(moved));
    EXPECT_STREQ(other.name, "outer");
    EXPECT_EQ(scopeNames(), withBefore({"outer"}));

    // Constructing the scopes already called the scope hook, so the record is emptied to leave
    // only what announceScopes reports.
    s_calls.clear();
    announceScopes();
    ASSERT_FALSE(s_calls.empty());
    EXPECT_EQ(s_calls.front(), "scope outer");
}

TEST_F(Profiler, HooksHearOfScopesDescriptorsAndModulesInOrder) {
    installHooks(recordingHooks(), InstallMode::ALL_MODULES);
    // Descriptors stay registered for the rest of the process: this one is static and registered once.
    static DescriptorInfo descriptor{nullptr, 0, {7, 8, 0}, nullptr};
    // When the test is repeated in one process the descriptor is already at the head and must not
    // be registered again. Its hook call is then written by hand, so that the expected record is
    // the same on both paths.
    if (firstDescriptor() != &descriptor) {
        registerDescriptor(descriptor);
        EXPECT_EQ(descriptor.id, 107u);
    } else {
        s_calls.push_back("descriptor 7,8");
    }
    EXPECT_EQ(firstDescriptor(), &descriptor);
    ScopeInfo scope("begin", 0, 0, "c.cpp", 1);
    {
        Modules modules;
        // The four modules were registered while the announced flag was false, so they reach the
        // record only now.
        announceModules();
        EXPECT_TRUE(moduleList().announced);
        // A module registered after the announcement is filtered and announced at once.
        Hooks late;
        // Starts as enabled but lacks ENABLED_BY_DEFAULT, so the filter under default options
        // switches it off; it is announced all the same.
        ModuleInfo lateModule{&late, "late", 0, true, nullptr};
        registerModule(lateModule);
        EXPECT_FALSE(lateModule.enabled);
        unregisterModule(lateModule);
    }
    EXPECT_EQ(s_calls, (std::vector<std::string>{"descriptor 7,8", "scope begin", "module io", "module net",
                                                 "module audio", "module render", "module late"}));
    s_calls.clear();
    announceDescriptors();
    EXPECT_EQ(s_calls.front(), "descriptor 7,8");
}

TEST_F(Profiler, InstallModesGiveHooksToEveryOrOnlyTheEnabledModules) {
    Modules modules;
    for (const Hooks& table : modules.tables) {
        EXPECT_FALSE(table.isValid());
    }
    // Set directly, without going through the options; net at index 2 stays off and serves as the
    // counter-example.
    modules.modules[0].enabled = true;
    installHooks(recordingHooks(), InstallMode::ENABLED_MODULES);
    EXPECT_TRUE(modules.tables[0].isValid());
    EXPECT_FALSE(modules.tables[2].isValid());
    // The same net module is still disabled, yet this mode fills its table too.
    installHooks(recordingHooks(), InstallMode::ALL_MODULES);
    EXPECT_TRUE(modules.tables[2].isValid());

    Hooks table = recordingHooks();
    table.clear();
    EXPECT_FALSE(table.isValid());
}

TEST_F(Profiler, OptionsFilterModulesByTheirDefault) {
    Modules modules;
    // Both "|" and "," separate names, "*" stands for all of them, a value must follow "=", and a
    // name must match in full, so "ne" does not enable "net". With audio disabled and io enabled,
    // render keeps its default and the result is "1001".
    const struct {
        const char* commandLine;
        const char* enabled; // render audio net io
    } cases[] = {
        {"tool", "1100"},
        {"tool --profiler-disable-modules=*", "0000"},
        {"tool --profiler-enable-modules=net|io", "1111"},
        {"tool --profiler-enable-modules=net,render", "1110"},
        {"tool --profiler-enable-modules net", "1100"},
        {"tool --profiler-enable-modules=*", "1111"},
        {"tool --profiler-disable-modules=audio --profiler-enable-modules=io x", "1001"},
        {"tool --profiler-enable-modules=ne", "1100"},
    };
    for (const auto& c : cases) {
        // Each line is judged from the modules' defaults and not from the previous result: after
        // "0000", enabling net and io gives "1111".
        readOptions(c.commandLine);
        EXPECT_EQ(modules.enabled(), c.enabled) << c.commandLine;
    }

    setAllModulesEnabled(false);
    EXPECT_EQ(modules.enabled(), "0000");
    // These setters change just the modules they name: from "0000", audio and io give "0101", and
    // taking io away leaves "0100".
    setModulesEnabled("audio|io", true);
    EXPECT_EQ(modules.enabled(), "0101");
    setModuleEnabled("io", false);
    EXPECT_EQ(modules.enabled(), "0100");
}

TEST_F(Profiler, SnapshotFramesAreReadAsLeadingDigits) {
    // Digits are read up to the first other character, so "12x" gives 12. The largest 64-bit value
    // is taken, while one more overflows and is ignored like a missing number.
    const struct {
        const char* commandLine;
        uint64_t frames;
    } cases[] = {
        {"--profiler-snapshot-frames=120", 120},
        {"--profiler-snapshot-frames=12x --other", 12},
        {"--profiler-snapshot-frames=x", 50},
        {"--profiler-snapshot-frames 99", 50},
        {"--profiler-snapshot-frames=18446744073709551615", 18446744073709551615u},
        {"--profiler-snapshot-frames=18446744073709551616", 50},
        {"", 50},
    };
    for (const auto& c : cases) {
        // Put back before each case, so that a number read from one command line cannot pass for
        // the result of the next.
        options().snapshotFrames = 50;
        readOptions(c.commandLine);
        EXPECT_EQ(options().snapshotFrames, c.frames) << c.commandLine;
    }
}

// The tests that run threads, also run under ThreadSanitizer.
class ProfilerThreads : public Profiler {};

TEST_F(ProfilerThreads, RegisterOnceAndAreToldGoodbye) {
    installHooks(recordingHooks(), InstallMode::ALL_MODULES);
    std::thread worker([] {
        registerThread("worker");
        // A thread keeps its first registration, so this second name must not show up in the
        // record.
        registerThread("worker again");
    });
    // The thread-ended hook runs on the worker, so only after the join is its entry certain to be
    // there.
    worker.join();
    std::thread suppressed([] {
        // Must come before the registration; a suppressed thread then leaves neither a "thread"
        // nor a "thread ended" entry.
        setThreadSuppressed(true);
        registerThread("hidden");
    });
    suppressed.join();
    EXPECT_EQ(s_calls, (std::vector<std::string>{"thread worker", "thread ended"}));
}

TEST_F(ProfilerThreads, CountedReleaseRegistersTheThreadAndCallsTheHookAtZero) {
    installHooks(recordingHooks(), InstallMode::ALL_MODULES);
    std::thread worker([] {
        std::string context = "buffer";
        // The count goes 2, 1, 0, and the hook runs on reaching 0. The third call finds 0 and must
        // neither wrap around nor release a second time.
        std::atomic<uint32_t> count{2};
        countedRelease(count, &context);
        countedRelease(count, &context);
        countedRelease(count, &context);
        EXPECT_EQ(count.load(), 0u);
    });
    worker.join();
    EXPECT_EQ(s_calls, (std::vector<std::string>{"thread <auto-registered>", "release buffer", "thread ended"}));
}

TEST_F(ProfilerThreads, NamesInternedAtOnceGetBytesOfTheirOwn) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread grows only its own inner vector and the outer
    // one never moves.
    std::vector<std::vector<const char*>> stored(4);
    for (size_t t = 0; t < stored.size(); ++t) {
        threads.emplace_back([t, &stored] {
            for (int i = 0; i < 200; ++i) {
                stored[t].push_back(internName(("thread" + std::to_string(t) + "_" + std::to_string(i)).c_str()));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < stored.size(); ++t) {
        for (int i = 0; i < 200; ++i) {
            // The strings passed to internName are long gone, so this reads the table's own bytes;
            // names that overlapped between threads would come out garbled.
            EXPECT_STREQ(stored[t][i], ("thread" + std::to_string(t) + "_" + std::to_string(i)).c_str());
        }
    }
}

// The statement runs in a child process, so the trap does not end the test run. GoogleTest runs
// suites whose names end in DeathTest first, here before the tests that start threads.
TEST(ProfilerDeathTest, UnregisteringAnUnknownModuleTraps) {
    ModuleInfo stranger{nullptr, "stranger", 0, false, nullptr};
    EXPECT_EXIT(unregisterModule(stranger), testing::KilledBySignal(SIGTRAP), "ASSERTION FAILED: pCur\n");
}
