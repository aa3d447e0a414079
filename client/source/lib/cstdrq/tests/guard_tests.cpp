/*
 * Checks the per-thread stack of guarded scopes, its printed text with fingerprint, and the
 * registry that turns names into ids. Entries store ids instead of texts, so printing depends on
 * the names provider being alive. Some tests enter real scopes with ZQ_GUARD, while others build a
 * GuardStack by hand to control files, lines and contexts exactly. The provider is one object for
 * the whole process, so tests that release it or put it on the fatal road run in a child process.
 * Real scopes must be balanced, as later tests expect to start from an empty stack.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq_test_support.hpp"
#include "testing/in_a_child_process.hpp"
#include "xj/string_builder.hpp"

namespace {
// Interns the text on first use, so a hand-made entry prints just as one made by a real guard.
uint32_t idOf(const char* text) { return (*NamesProvider::Use()).getIdForName(text); }

// A hand-made guard state: entries are (file, function, line), outermost first.
struct Frame {
    const char* file;
    const char* function;
    uint32_t line;
};

// Zeroing the whole state makes both the entry count and the context count start at 0. The frames
// are stored without a bound check, so a caller must pass no more than the entries array can hold.
std::unique_ptr<ZQ::GuardStack> makeState(const std::vector<Frame>& frames) {
    auto state = std::make_unique<ZQ::GuardStack>();
    std::memset(state.get(), 0, sizeof(ZQ::GuardStack));
    for (const Frame& frame : frames)
        state->entries[state->count++] = ZQ::GuardEntry{idOf(frame.file), idOf(frame.function), frame.line};
    return state;
}

// The buffer has 16 bytes beyond the capacity told to `print`, all filled with '#'. A changed byte
// at `capacity` reveals an overrun. The result is read up to its terminator, so `print` must write
// one even when the text is cut.
std::string printed(const ZQ::GuardStack& state, std::size_t capacity = 4096) {
    std::vector<char> buffer(capacity + 16, '#');
    ZQ::GuardStack::print(buffer.data(), capacity, state);
    EXPECT_EQ(buffer[capacity], '#') << "wrote past the capacity";
    return buffer.data();
}

// The leading newline is part of the result. If the text has no fingerprint, `find` gives npos and
// `substr` throws, which fails the test.
std::string fingerprintLine(const std::string& text) { return text.substr(text.find("\nStack fingerprint: ")); }

// Both are filled in when the guarded functions run, so a test must call Outer::run before it
// reads them.
int g_runLine = 0;
int g_innerLine = 0;
} // namespace

// Guarded functions with the qualified names of the printed example.

struct Outer {
    std::string run() {
        ZQ_GUARD;
        // This must stay directly below the guard: a line put between them would make the recorded
        // number differ from the one the guard stores.
        g_runLine = __LINE__ - 1; // the guard's line
        return inner();
    }

    std::string inner() {
        ZQ_GUARD;
        g_innerLine = __LINE__ - 1; // the guard's line
        return ZQ::GuardStack::currentText();
    }

    void throwing() {
        ZQ_GUARD;
        throw std::runtime_error("leaves the scope");
    }

    // Nests `depth` + 1 guarded scopes; the innermost prints the whole stack into `text`.
    int nest(int depth, std::string& text) {
        ZQ_GUARD;
        if (depth > 0)
            return nest(depth - 1, text);
        // The buffer must hold a line for each stored entry, since the test of the limit counts
        // the lines; 1 << 17 is 131072 bytes, kept on the heap.
        std::vector<char> buffer(1 << 17);
        ZQ::GuardStack::print(buffer.data(), buffer.size(), ZQ::GuardStack::current());
        text = buffer.data();
        // The count is read before this scope's guard is popped, so nest(0) on an empty stack
        // returns 1 and nest(depth) returns depth + 1.
        return ZQ::GuardStack::current().count;
    }
};

// A static object of the program, built by an ordinary dynamic initialiser: the names provider
// must already exist for its guarded constructor.
struct StartupProbe {
    StartupProbe() : text(Outer().run()) {}
    std::string text;
};
StartupProbe g_startupProbe;

// The probe ran before `main`, so its text is checked here, when a failure can be reported.
TEST(GuardStack, WorksInOtherStaticObjectsConstruction) {
    EXPECT_NE(g_startupProbe.text.find("): in Outer::inner\n"), std::string::npos) << g_startupProbe.text;
}

// The empty text yields the algorithm's starting value, as no byte is mixed in. The fixed results
// would catch a change of constants or of the order of xor and multiplication.
TEST(NamesProvider, HashIsFnv1a64) {
    EXPECT_EQ(NamesProvider::hashName(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(NamesProvider::hashName("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(NamesProvider::hashName("foobar"), 0x85944171f73967e8ULL);
}

TEST(NamesProvider, InternsOnceAndGivesTheTextBack) {
    NamesProvider& names = (*NamesProvider::Use());
    std::string text = "NamesProvider/round-trip";
    const uint32_t id = names.getIdForName(text.c_str());
    EXPECT_GE(id, 1u);
    // The temporary copy has another address, so an equal id shows that texts are matched by
    // content and not by pointer.
    EXPECT_EQ(names.getIdForName(std::string(text).c_str()), id);
    ASSERT_NE(names.getNameForId(id), nullptr);
    EXPECT_STREQ(names.getNameForId(id), "NamesProvider/round-trip");
    // This compares addresses, not characters.
    EXPECT_NE(names.getNameForId(id), text.c_str()) << "the provider keeps its own copy";

    const uint32_t empty = names.getIdForName("");
    EXPECT_GE(empty, 1u);
    EXPECT_STREQ(names.getNameForId(empty), "");

    // A text interned for the first time (in every run of the test) gets the newest id.
    static int s_run = 0;
    const uint32_t newest = names.getIdForName(("NamesProvider/newest/" + std::to_string(++s_run)).c_str());
    // Id 0 stands for "no name" and gives null, as does an id that has not been handed out yet.
    // Ids run upwards, so the one after the newest is still unused.
    EXPECT_EQ(names.getNameForId(0), nullptr);
    EXPECT_EQ(names.getNameForId(newest + 1), nullptr);
}

TEST(NamesProvider, ThreadsInterningTheSameTextsAgreeOnIds) {
    constexpr int THREADS = 4;
    constexpr int NAMES = 200;
    std::vector<std::vector<uint32_t>> ids(THREADS, std::vector<uint32_t>(NAMES));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &ids] {
            // Each thread writes to its own row, sized before the threads start, so the results
            // need no lock; the provider is the one thing they contend for.
            for (int i = 0; i < NAMES; ++i)
                ids[t][i] = (*NamesProvider::Use()).getIdForName(("concurrent/" + std::to_string(i)).c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < NAMES; ++i) {
        // Row 0 is the reference, so the comparison starts at thread 1. Equal ids in all rows mean
        // that no text was registered twice under the race.
        for (int t = 1; t < THREADS; ++t)
            EXPECT_EQ(ids[t][i], ids[0][i]);
        EXPECT_EQ((*NamesProvider::Use()).getNameForId(ids[0][i]), "concurrent/" + std::to_string(i));
    }
}

// Used by one test alone: its guard site must not have been passed before the names are released,
// or it would already have its names.
struct NamedOnALaterPass {
    std::string run() {
        ZQ_GUARD;
        return ZQ::GuardStack::currentText();
    }
};

// A guard site whose first pass cannot get its names (none are there, or a shortage) is entered
// without them, and a later pass that can gets them: the guard never fails the code it marks and
// does not keep the missing names for good.
TEST(GuardStack, ASiteThatGotNoNamesGetsThemOnALaterPass) {
    // Releasing the names would take them from the tests that follow, so this happens in a child
    // process. Both calls pass the same guard site, first without a provider and then with a new
    // one.
    meshfold::testing::inAChildProcess([] {
        NamesProvider::fini();
        const std::string without = NamedOnALaterPass().run();
        EXPECT_EQ(without.find("NamedOnALaterPass::run"), std::string::npos) << without;
        NamesProvider::init();
        const std::string with = NamedOnALaterPass().run();
        EXPECT_NE(with.find("NamedOnALaterPass::run"), std::string::npos) << with;
        EXPECT_NE(with.find("guard_tests.cpp"), std::string::npos) << with;
    });
}

// Holds the names' lock as a thread stopped for a crash report would.
struct NamesProviderTestAccess {
    static void hold(NamesProvider& names) { names.lock(); }
    static void release(NamesProvider& names) { names.unlock(); }
};

// On the fatal road a stopped thread may hold the lock for good. The first registration that
// waits its whole bound gets no name, and from then on the lock counts as lost: later
// registrations get no name at once (also after the lock comes free) instead of each waiting the
// bound again, which held the end of a report up for half a minute.
TEST(NamesProvider, OnTheFatalRoadALockHeldPastTheBoundIsWaitedForOnce) {
    meshfold::testing::inAChildProcess([] {
        NamesProvider& names = (*NamesProvider::Use());
        const uint32_t known = names.getIdForName("fatal road/known");
        NamesProvider::boundWaitsForTheFatalRoad();
        const uint32_t free = names.getIdForName("fatal road/while free");
        EXPECT_GE(free, 1u) << "a free lock is taken on the fatal road too";

        NamesProviderTestAccess::hold(names);
        // The lock is held by this very thread, so it cannot come free during the wait; the call
        // runs to the end of its bound and returns 0.
        EXPECT_EQ(names.getIdForName("fatal road/while held"), 0u);
        NamesProviderTestAccess::release(names);
        EXPECT_EQ(names.getIdForName("fatal road/after the wait"), 0u);
        // Even a name that has long been interned gets 0 here, because finding its id needs the
        // lock as well. Reading a text by its id does not, as the checks below show.
        EXPECT_EQ(names.getIdForName("fatal road/known"), 0u);

        EXPECT_STREQ(names.getNameForId(known), "fatal road/known") << "interned names stay readable";
        EXPECT_STREQ(names.getNameForId(free), "fatal road/while free");
    });
}

// Threads keep entering guard scopes with new names while the core's shut-down releases the
// names: a use under way keeps the names until it ends, and a name asked for afterwards gets the
// id 0, never a freed registry nor the end of the process.
TEST(NamesProviderThreads, ReleasingTheNamesUnderThreadsThatInternNamesFreesNothingTheyUse) {
    meshfold::testing::inAChildProcess([] {
        constexpr int THREADS = 4;
        std::atomic<bool> released{false};
        std::atomic<int> running{0};
        std::atomic<int> zeroAfterRelease{0};
        std::vector<std::thread> threads;
        for (int t = 0; t != THREADS; ++t)
            threads.emplace_back([&, t] {
                running.fetch_add(1);
                int afterRelease = 0;
                // The loop has no fixed end: it goes on until the thread has made 100 calls that
                // began after the release.
                for (int i = 0; afterRelease < 100; ++i) {
                    // The flag must be read before the name is asked for. Read afterwards, it
                    // could be true for a call that began before the release and rightly got a
                    // real id.
                    const bool wasReleased = released.load();
                    const std::string name = "release/" + std::to_string(t) + "/" + std::to_string(i);
                    const uint32_t id = ZQ::guardNameId(name.c_str());
                    if (wasReleased) {
                        ++afterRelease;
                        zeroAfterRelease.fetch_add(id == 0 ? 1 : 0);
                    }
                }
            });
        // Waiting for all threads to start makes it likely that the release falls among calls
        // under way.
        while (running.load() != THREADS)
            std::this_thread::yield();
        NamesProvider::fini();
        // Set after `fini` has returned, so a thread that sees true knows the names are gone. With
        // 4 threads and 100 counted calls each, 400 zeros are expected.
        released = true;
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(zeroAfterRelease.load(), THREADS * 100);
        EXPECT_FALSE(NamesProvider::Use());
    });
}

TEST(NamesProviderDeathTest, MisuseIsFatal) {
    const struct {
        const char* name;
        void (*misuse)();
        const char* text;
    } cases[] = {
        {"full table",
         [] {
             // Each text is new, so the table must fill up; the loop has no other end than the
             // assertion.
             for (uint32_t i = 0;; ++i)
                 (*NamesProvider::Use()).getIdForName(("full/" + std::to_string(i)).c_str());
         },
         "RQ_ASSERT_DEV FAILED: currentSize_ < MAX_SIZE"},
        {"second init", [] { NamesProvider::init(); }, "RQ_ASSERT_DEV FAILED: g_namesProvider == NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is used as a regular expression as it stands, which works because these
        // messages hold no special characters; one with brackets would have to be escaped.
        EXPECT_EXIT(
            {
                cstdrq_test::logToStandardError();
                c.misuse();
            },
            testing::ExitedWithCode(255), c.text);
    }
}

TEST(GuardStack, PrintsGuardedScopesInnermostFirst) {
    const std::string text = Outer().run();
    const std::string file = __FILE__;
    // The inner scope comes first. The fingerprint equals that of the hand-made stacks with the
    // same two functions, though files and lines differ.
    EXPECT_EQ(text, file + "(" + std::to_string(g_innerLine) + "): in Outer::inner\n" + file + "(" +
                        std::to_string(g_runLine) + "): in Outer::run\n\nStack fingerprint: 0x2E45A330\n");
    EXPECT_EQ(ZQ::GuardStack::current().count, 0);
}

// Guarded operators and lambdas carry their own names, not their return type or a cut text.
namespace {
struct GuardedOperators {
    // A reference lets the const operators write their text to the test's string.
    std::string& seen;
    explicit operator bool() const {
        ZQ_GUARD;
        seen = ZQ::GuardStack::currentText();
        return true;
    }
    bool operator>(const GuardedOperators&) const {
        ZQ_GUARD;
        seen = ZQ::GuardStack::currentText();
        return true;
    }
};
} // namespace

TEST(GuardStack, OperatorsAndLambdasAreNamedReadably) {
    std::string seen;
    const GuardedOperators probe{seen};
    ASSERT_TRUE(static_cast<bool>(probe));
    EXPECT_NE(seen.find("): in {anonymous}::GuardedOperators::operator bool\n"), std::string::npos) << seen;
    // This call overwrites the text left by `operator bool`, so each name must be checked before
    // the next operator runs.
    ASSERT_TRUE(probe > probe);
    EXPECT_NE(seen.find("): in {anonymous}::GuardedOperators::operator>\n"), std::string::npos) << seen;

    seen = [] {
        ZQ_GUARD;
        return ZQ::GuardStack::currentText();
    }();
    EXPECT_NE(seen.find("): in GuardStack_OperatorsAndLambdasAreNamedReadably_Test::TestBody::<lambda>\n"),
              std::string::npos)
        << seen;
}

TEST(GuardStack, EmptyStackPrintsEmptyAndZeroFingerprint) {
    EXPECT_EQ(printed(*makeState({})), "<empty>\nStack fingerprint: 0x00000000\n");
    // A capacity of 4 leaves room for three characters and the terminator.
    EXPECT_EQ(printed(*makeState({}), 4), "<em");
}

TEST(GuardStack, FingerprintDependsOnlyOnTheChainOfFunctionNames) {
    const auto base = makeState({{"a.cpp", "Outer::run", 33}, {"b.cpp", "Outer::inner", 120}});
    const auto moved = makeState({{"c/d.cpp", "Outer::run", 1}, {"e.cpp", "Outer::inner", 7}});
    const auto reversed = makeState({{"a.cpp", "Outer::inner", 33}, {"b.cpp", "Outer::run", 120}});
    // Names that begin with a digit do not count towards the fingerprint. With nothing else on the
    // stack it is 0, as for an empty one, and in `mixed` the "0x1" between the two functions
    // leaves their value unchanged.
    const auto digits = makeState({{"a.cpp", "1st", 1}, {"b.cpp", "2nd", 2}});
    const auto mixed = makeState({{"a.cpp", "Outer::run", 1}, {"b.cpp", "0x1", 2}, {"c.cpp", "Outer::inner", 3}});

    EXPECT_EQ(fingerprintLine(printed(*base)), "\nStack fingerprint: 0x2E45A330\n");
    EXPECT_EQ(fingerprintLine(printed(*moved)), "\nStack fingerprint: 0x2E45A330\n");
    EXPECT_EQ(fingerprintLine(printed(*reversed)), "\nStack fingerprint: 0x5A6A2206\n");
    EXPECT_EQ(fingerprintLine(printed(*digits)), "\nStack fingerprint: 0x00000000\n");
    EXPECT_EQ(fingerprintLine(printed(*mixed)), "\nStack fingerprint: 0x2E45A330\n");
}

TEST(GuardStack, SmallBufferKeepsTheInnermostLinesAndNeverOverruns) {
    const auto state = makeState({{"a.cpp", "Outer::run", 33}, {"b.cpp", "Outer::inner", 120}});
    const std::string full = printed(*state);
    const std::string lines = "b.cpp(120): in Outer::inner\na.cpp(33): in Outer::run\n";
    ASSERT_EQ(full.substr(0, lines.size()), lines);

    // The sizes sit around the edges of the text. The first line has 28 characters with its
    // newline, so a capacity of 28 loses that newline and 30 keeps the line plus one character of
    // the next. A capacity of 1 leaves just the terminator, and full.size() + 1 is the first that
    // fits everything.
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{10}, std::size_t{28}, std::size_t{30}, lines.size(),
                                       lines.size() + 1, lines.size() + 12, full.size(), full.size() + 1}) {
        SCOPED_TRACE(capacity);
        EXPECT_EQ(printed(*state, capacity), full.substr(0, capacity - 1));
    }
}

TEST(GuardStack, ContextLinesPrecedeTheLineOfTheirLevel) {
    auto state = makeState({{"a.cpp", "Outer::run", 33}, {"b.cpp", "Outer::inner", 120}});
    // The second value is the index of the entry the context belongs to: 0 is the outermost scope.
    // The contexts do not change the fingerprint.
    state->contexts[0] = ZQ::GuardContext{idOf("loading"), 0};
    state->contexts[1] = ZQ::GuardContext{idOf("model.primitives"), 1};
    state->contextCount = 2;
    EXPECT_EQ(printed(*state), "\t\twith context: model.primitives\n"
                               "b.cpp(120): in Outer::inner\n"
                               "\t\twith context: loading\n"
                               "a.cpp(33): in Outer::run\n"
                               "\nStack fingerprint: 0x2E45A330\n");
}

TEST(GuardStack, ExceptionLeavingAScopePopsIt) {
    ASSERT_EQ(ZQ::GuardStack::current().count, 0);
    EXPECT_THROW(Outer().throwing(), std::runtime_error);
    EXPECT_EQ(ZQ::GuardStack::current().count, 0);
}

TEST(GuardStack, ScopesBeyondTheLimitAreCountedNotStored) {
    std::string text;
    // A depth of MAX_ENTRIES + 99 opens MAX_ENTRIES + 100 scopes. The count goes past the array so
    // that each leaving scope can lower it again and it ends at 0.
    EXPECT_EQ(Outer().nest(ZQ::GuardStack::MAX_ENTRIES + 99, text), ZQ::GuardStack::MAX_ENTRIES + 100);
    EXPECT_EQ(ZQ::GuardStack::current().count, 0);

    std::size_t lines = 0;
    for (std::size_t at = text.find("): in Outer::nest\n"); at != std::string::npos;
         at = text.find("): in Outer::nest\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(ZQ::GuardStack::MAX_ENTRIES));
}

TEST(GuardStack, EachThreadHasItsOwnStack) {
    std::atomic<int> otherCount{-1};
    std::string text;
    {
        ZQ_GUARD;
        // The thread opens no guard itself, so it must see 0 while this one has 1. Joining it
        // before the checks makes its plain write to `text` visible here.
        std::thread([&] {
            otherCount = ZQ::GuardStack::current().count;
            text = ZQ::GuardStack::currentText();
        }).join();
        EXPECT_EQ(ZQ::GuardStack::current().count, 1);
    }
    EXPECT_EQ(otherCount, 0);
    EXPECT_EQ(text, "<empty>\nStack fingerprint: 0x00000000\n");
}

TEST(GuardStack, SnapshotForTheCrashReport) {
    char buffer[256];
    XJ::StringBuilder builder(buffer);

    // No guard may be open here, because this part needs the snapshot of an empty stack. It counts
    // as taken although its text is empty.
    ZQ::GuardStack::takeSnapshot();
    EXPECT_TRUE(ZQ::GuardStack::isSnapshotTaken());
    EXPECT_STREQ(ZQ::GuardStack::snapshotText(), "") << "an empty stack leaves no snapshot text";
    ZQ::GuardStack::appendSnapshot(builder);
    EXPECT_STREQ(builder.c_str(), "");

    // Without this the empty snapshot would still count as taken, and the append below would add
    // nothing.
    ZQ::GuardStack::clearSnapshot();
    {
        ZQ_GUARD;
        ZQ::GuardStack::appendSnapshot(builder); // takes the snapshot because none is taken
    }
    EXPECT_TRUE(ZQ::GuardStack::isSnapshotTaken());
    const std::string expected = std::string("\nStack trace: ") + ZQ::GuardStack::snapshotText() + "\n";
    EXPECT_EQ(builder.c_str(), expected);
    EXPECT_NE(expected.find("): in GuardStack_SnapshotForTheCrashReport_Test::TestBody\n"), std::string::npos)
        << expected;
    // The snapshot is shared state that outlives the scope, so it is cleared for the tests that
    // follow.
    ZQ::GuardStack::clearSnapshot();
}
