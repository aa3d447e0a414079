#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/debug_filter.hpp"
#include "cstdrq/watcher.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/debugger.hpp"
#include "testing/process_watch.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace debug_filter_tests {

using P = DebugMessagePriority;

namespace {
// Each test gets fresh debug helpers under a root watcher, and the state found before is put back.
class DebugHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_wasInitialised = DebugHelpers::resetForTesting();
        m_hadRoot = Watchers::hasRootWatcher();
        Watchers::rootWatcher();
        DebugHelpers::init();
    }
    // A test may have taken the root away: the helpers are made again on one, as they were found.
    void TearDown() override {
        DebugHelpers::resetForTesting();
        if (m_hadRoot) {
            Watchers::rootWatcher();
        }
        if (m_wasInitialised) {
            DebugHelpers::init();
        }
    }

private:
    bool m_wasInitialised = false;
    bool m_hadRoot = false;
};

struct LabelRecorder : Watchers::WatcherVisitor {
    std::vector<std::string> seen;
    Watchers::LabelList labels;
    bool visit(Watchers::Mode mode, const std::string& label, const std::string&, const std::string& value,
               const Watchers::DisplayHint& hint) override {
        seen.push_back(label + "=" + value + "/" + std::to_string(mode));
        if (const auto* list = std::get_if<Watchers::LabelList>(&hint)) {
            labels = *list;
        }
        return true;
    }
};

struct Listener : AssertionListener {
    void onReport(const char*) override {}
};

// The listeners a visit of the list reaches, in order.
std::vector<AssertionListener*> visited(AssertionFilter::List list) {
    std::vector<AssertionListener*> reached;
    AssertionFilter::instance()->visit(
        list,
        [](AssertionListener& listener, void* context) {
            static_cast<std::vector<AssertionListener*>*>(context)->push_back(&listener);
        },
        &reached);
    return reached;
}
constexpr AssertionFilter::List kCrash = AssertionFilter::List::Crash;
constexpr AssertionFilter::List kOther = AssertionFilter::List::Other;
} // namespace

TEST_F(DebugHelpersTest, DefaultSetupAcceptsByCategoryThreshold) {
    DebugFilter::setupDefault();
    const auto filter = DebugFilter::instance();
    const struct {
        P priority;
        const char* category;
        bool accepted;
    } cases[] = {
        {P::DEBUG, "Vivox", true},          {P::TRACE, "Vivox", true},
        {P::INFO, "Script", true},          {P::DEBUG, "Script", false},
        {P::INFO, "Other", false},          {P::NOTICE, "Other", true},
        {P::NOTICE, nullptr, true},         {P::NOTICE, "", true},
        {P::INFO, nullptr, false},          {P::INFO, "script", false},
        {P::INFO, "EmbeddedTexture", true}, {P::INFO, "Scaleform Trace", true},
        {P::ASSET, "Other", true},          {P::INFO, "Vivo", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter->shouldAccept(c.priority, c.category), c.accepted)
            << static_cast<int>(c.priority) << " " << (c.category ? c.category : "(null)");
    }
    EXPECT_EQ(filter->categories().size(), 11u);
}

TEST_F(DebugHelpersTest, SeveritySetupCategoriesAndTheAcceptAllSwitch) {
    DebugFilter::setupBySeverity(P::ERROR);
    const auto filter = DebugFilter::instance();
    EXPECT_FALSE(filter->shouldAccept(P::WARNING, "Render"));
    filter->setCategoryPriority("Render", P::DEBUG);
    filter->setCategoryPriority("", P::TRACE);
    EXPECT_TRUE(filter->shouldAccept(P::DEBUG, "Render"));
    filter->setCategoryPriority("Render", P::CRITICAL);
    EXPECT_FALSE(filter->shouldAccept(P::ERROR, "Render"));
    EXPECT_EQ(filter->categories().size(), 1u);

    DebugConfig::instance()->acceptAll = true;
    EXPECT_TRUE(filter->shouldAccept(P::TRACE, "Render"));
}

TEST_F(DebugHelpersTest, CategoryThresholdsAreWatchersWithLabels) {
    DebugFilter::setupDefault();
    const Watchers::RootPtr root = Watchers::rootWatcher();
    EXPECT_EQ(root->getAsString(nullptr, "logger/categoryFilter/Vivox"), "0");
    EXPECT_EQ(root->getAsString(nullptr, "logger/categoryFilter/Script"), "2");
    ASSERT_TRUE(root->setFromString(nullptr, "logger/categoryFilter/Vivox", "4"));
    EXPECT_FALSE(DebugFilter::instance()->shouldAccept(P::INFO, "Vivox"));
    EXPECT_TRUE(DebugFilter::instance()->shouldAccept(P::WARNING, "Vivox"));
    EXPECT_FALSE(root->setFromString(nullptr, "logger/categoryFilter/Unknown", "4"));

    std::string value, description;
    Watchers::Mode mode{};
    ASSERT_TRUE(root->getAsString(nullptr, "logger/categoryFilter", value, description, mode));
    EXPECT_EQ(value, "<DIR>");
    EXPECT_EQ(description, "Adjust the minimum priority level for output of a message in each category");

    LabelRecorder recorder;
    ASSERT_TRUE(root->visitChildren(nullptr, "logger/categoryFilter", recorder));
    ASSERT_EQ(recorder.seen.size(), 11u);
    EXPECT_EQ(recorder.seen.front(), "EmbeddedTexture=2/3");
    EXPECT_EQ(recorder.seen.back(), "XmppChat=2/3");
    const Watchers::LabelList labels{{"Trace", "0"},   {"Debug", "1"},  {"Info", "2"},     {"Notice", "3"},
                                     {"Warning", "4"}, {"Error", "5"},  {"Critical", "6"}, {"Hack", "7"},
                                     {"Asset", "8"},   {"Nothing", "9"}};
    EXPECT_EQ(recorder.labels, labels);

    // fini takes the directory away again.
    DebugHelpers::fini();
    EXPECT_FALSE(root->getChild("logger/categoryFilter"));
    DebugHelpers::init();
}

TEST_F(DebugHelpersTest, WithoutRootNoWatchersAreAddedOrRemoved) {
    DebugHelpers::fini();
    Watchers::releaseRootWatcher();
    DebugHelpers::init();
    EXPECT_FALSE(Watchers::hasRootWatcher());
    DebugHelpers::fini();
    EXPECT_FALSE(Watchers::hasRootWatcher());
    DebugHelpers::init();
}

TEST_F(DebugHelpersTest, ListenersStayListedExactlyAsLongAsTheirEntries) {
    Listener first, second;
    const auto filter = AssertionFilter::instance();
    auto firstEntry = filter->addCrashListener(first);
    {
        const auto secondEntry = filter->addCrashListener(second);
        auto againEntry = filter->addCrashListener(first);
        EXPECT_EQ(visited(kCrash), (std::vector<AssertionListener*>{&first, &second, &first}));
        // Ending one entry of a listener listed twice takes off that entry only.
        firstEntry.end();
        EXPECT_FALSE(firstEntry);
        EXPECT_EQ(visited(kCrash), (std::vector<AssertionListener*>{&second, &first}));
        firstEntry = std::move(againEntry);
        EXPECT_FALSE(againEntry);
    }
    EXPECT_EQ(visited(kCrash), (std::vector<AssertionListener*>{&first}));

    auto secondListed = filter->addListener(second);
    {
        const auto firstListed = filter->addListener(first);
        EXPECT_EQ(visited(kOther), (std::vector<AssertionListener*>{&second, &first}));
    }
    EXPECT_EQ(visited(kOther), (std::vector<AssertionListener*>{&second}));
    EXPECT_EQ(visited(kCrash), (std::vector<AssertionListener*>{&first}));
    // Assigning over an entry ends the one it held.
    secondListed = AssertionFilter::Entry();
    EXPECT_TRUE(visited(kOther).empty());
}

TEST_F(DebugHelpersTest, AListenerWhoseEntryEndedIsNeverTold) {
    struct Counting : AssertionListener {
        int told = 0;
        void onReport(const char*) override { ++told; }
    };
    Counting kept;
    const auto keptEntry = AssertionFilter::instance()->addCrashListener(kept);
    {
        const auto ended = std::make_unique<Counting>();
        const auto entry = AssertionFilter::instance()->addCrashListener(*ended);
    }
    AssertionFilter::instance()->tellCrashListeners("report");
    EXPECT_EQ(kept.told, 1);
}

// A listener told may end entries on its own thread, its own among them: each ends at once, and the
// rest of the telling passes by those ended, and only those.
TEST_F(DebugHelpersTest, EntriesEndedByAListenerToldLeaveTheRestOfTheTellingAtOnce) {
    struct Ending : AssertionListener {
        std::vector<AssertionFilter::Entry*> toEnd;
        std::vector<const AssertionListener*>* told = nullptr;
        void onReport(const char*) override {
            told->push_back(this);
            for (AssertionFilter::Entry* entry : toEnd)
                entry->end();
        }
    };
    std::vector<const AssertionListener*> told;
    Ending first, second, third;
    for (Ending* listener : {&first, &second, &third})
        listener->told = &told;
    auto firstEntry = AssertionFilter::instance()->addCrashListener(first);
    auto secondEntry = AssertionFilter::instance()->addCrashListener(second);
    const auto thirdEntry = AssertionFilter::instance()->addCrashListener(third);
    first.toEnd = {&firstEntry, &secondEntry};
    AssertionFilter::instance()->tellCrashListeners("report");
    EXPECT_EQ(told, (std::vector<const AssertionListener*>{&first, &third}));
    EXPECT_EQ(visited(kCrash), (std::vector<AssertionListener*>{&third}));
}

// While a telling on another thread is inside one listener's call, the end of that listener's
// entry waits for the call to return; the ends of the other entries (on the crash list before and
// after it, on the other list) wait for nothing, and the listener not yet reached is not told.
TEST_F(DebugHelpersTest, AnEntryEndedDuringATellingWaitsOnlyForItsOwnListenersCall) {
    struct Holding : AssertionListener {
        std::atomic<bool> told{false};
        std::atomic<bool> release{false};
        std::atomic<bool> returned{false};
        void onReport(const char*) override {
            told = true;
            while (!release)
                std::this_thread::yield();
            returned = true;
        }
    };
    struct Counting : AssertionListener {
        std::atomic<int> told{0};
        void onReport(const char*) override { ++told; }
    };
    Holding holding;
    Counting before, after, other;
    auto beforeEntry = AssertionFilter::instance()->addCrashListener(before);
    auto entry = AssertionFilter::instance()->addCrashListener(holding);
    auto afterEntry = AssertionFilter::instance()->addCrashListener(after);
    auto otherEntry = AssertionFilter::instance()->addListener(other);
    std::thread teller([] { AssertionFilter::instance()->tellCrashListeners("report"); });
    while (!holding.told)
        std::this_thread::yield();
    std::atomic<bool> othersEnded{false};
    std::thread othersEnder([&] {
        beforeEntry.end();
        afterEntry.end();
        otherEntry.end();
        othersEnded = true;
    });
    EXPECT_TRUE(meshfold::testing::eventually([&] { return othersEnded.load(); }, 5000));
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        entry.end();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ended);
    holding.release = true;
    ender.join();
    othersEnder.join();
    teller.join();
    EXPECT_TRUE(holding.returned);
    EXPECT_EQ(before.told.load(), 1);
    EXPECT_EQ(after.told.load(), 0);
    EXPECT_TRUE(visited(kCrash).empty());
    EXPECT_TRUE(visited(kOther).empty());
}

// Tellings on one thread while two others add listeners and end their entries, destroying each
// listener as soon as its entry has ended: a telling reaches only listeners whose entries have not
// ended (a destroyed one would be a use after its end), and the lists each telling reads stay whole
// while others replace them.
TEST_F(DebugHelpersTest, TellingsConcurrentWithListenersAddedAndEndedOnOtherThreads) {
    struct Live : AssertionListener {
        std::atomic<bool> alive{true};
        std::atomic<int>* told = nullptr;
        ~Live() { alive = false; }
        void onReport(const char*) override {
            EXPECT_TRUE(alive.load());
            told->fetch_add(1);
        }
    };
    std::atomic<int> told{0};
    Live kept;
    kept.told = &told;
    const auto keptEntry = AssertionFilter::instance()->addCrashListener(kept);
    std::atomic<bool> done{false};
    auto changer = [&] {
        for (int round = 0; round < 300; ++round) {
            auto listener = std::make_unique<Live>();
            listener->told = &told;
            auto entry = AssertionFilter::instance()->addCrashListener(*listener);
            auto other = AssertionFilter::instance()->addListener(*listener);
            entry.end();
            other.end();
        }
    };
    std::thread first(changer);
    std::thread second(changer);
    std::thread teller([&] {
        while (!done.load())
            AssertionFilter::instance()->tellCrashListeners("report");
    });
    first.join();
    second.join();
    done = true;
    teller.join();
    EXPECT_GE(told.load(), 1);
    EXPECT_EQ(visited(kCrash), (std::vector<AssertionListener*>{&kept}));
    EXPECT_TRUE(visited(kOther).empty());
}

TEST_F(DebugHelpersTest, AnEntryOutlivingTheHelpersEndsQuietly) {
    Listener listener;
    auto entry = AssertionFilter::instance()->addCrashListener(listener);
    DebugHelpers::fini();
    DebugHelpers::init();
    const auto other = AssertionFilter::instance()->addCrashListener(listener);
    entry.end();
    EXPECT_EQ(visited(kCrash), (std::vector<AssertionListener*>{&listener}));
}

TEST(DebugHelpersDeathTest, MisuseIsFatalWithItsReason) {
    const struct {
        void (*misuse)();
        const char* text;
    } cases[] = {
        {[] {
             DebugHelpers::init();
             DebugHelpers::init();
         },
         "ASSERTION FAILED: !g_helpers.published() && \"double init\""},
        {[] { DebugFilter::instance(); }, "RQ_ASSERT_DEV FAILED: helpers && \"before debug filters init\""},
        {[] { DebugConfig::instance(); }, "RQ_ASSERT_DEV FAILED: helpers && \"before debug helpers init\""},
        {[] { AssertionFilter::instance(); }, "RQ_ASSERT_DEV FAILED: helpers && \"before debug helpers init\""},
        {[] { DebugFilter::setupDefault(); }, "RQ_ASSERT_DEV FAILED: helpers && \"before debug helpers init\""},
        {[] {
             DebugHelpers::init();
             DebugFilter::instance();
         },
         "ASSERTION FAILED: helpers->filter.m_ready.load() && \"attempt to use before setup\""},
        {[] {
             DebugHelpers::init();
             DebugFilter::setupBySeverity(P::INFO);
             DebugFilter::setupDefault();
         },
         "ASSERTION FAILED: !self.m_ready.load() && \"double setup\""},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                DebugHelpers::resetForTesting();
                cstdrq_test::logToStandardError();
                c.misuse();
            },
            testing::ExitedWithCode(255), cstdrq_test::literalRegex(c.text))
            << c.text;
    }
}

// The fini jobs ran early and a later watcher made a new root: the filter's end leaves that root
// and what it holds alone, and the program goes on.
TEST_F(DebugHelpersTest, TheFilterRemovesOnlyTheWatcherItPublishedUnderItsOwnRoot) {
    for (const bool strangerInPlace : {false, true}) {
        SCOPED_TRACE(strangerInPlace);
        Watchers::releaseRootWatcher();
        Watchers::WatcherPtr stranger;
        if (strangerInPlace) {
            stranger = Watchers::WatcherPtr(new Watchers::DirectoryWatcher());
            Watchers::rootWatcher()->addChild("logger/categoryFilter", stranger);
        }
        DebugHelpers::fini();
        EXPECT_EQ(Watchers::rootWatcher()->getChild("logger/categoryFilter"), stranger);
        Watchers::rootWatcher()->removeChild("logger/categoryFilter");
        DebugHelpers::init();
    }
}

// Another part of the program published a watcher at the filter's path before the helpers start
// (again): the start leaves it in place and makes the filter whole without a watcher, and the
// filter's end removes nothing of the other's. Neither is fatal.
TEST_F(DebugHelpersTest, AWatcherInTheFiltersPlaceStaysAndTheStartGoesOn) {
    const struct {
        const char* name;
        Watchers::WatcherPtr (*make)();
    } cases[] = {
        {"a directory", [] { return Watchers::WatcherPtr(new Watchers::DirectoryWatcher()); }},
        {"a leaf",
         [] {
             static int value = 7;
             static Watchers::WatcherLink link;
             return Watchers::WatcherPtr(new Watchers::DataWatcher<int>(value, link, Watchers::WT_READ_ONLY));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugHelpers::fini();
        const Watchers::WatcherPtr stranger = c.make();
        ASSERT_TRUE(Watchers::rootWatcher()->addChild("logger/categoryFilter", stranger));
        DebugHelpers::init();
        EXPECT_EQ(Watchers::rootWatcher()->getChild("logger/categoryFilter"), stranger);
        DebugHelpers::fini();
        EXPECT_EQ(Watchers::rootWatcher()->getChild("logger/categoryFilter"), stranger);
        Watchers::rootWatcher()->removeChild("logger/categoryFilter");
        DebugHelpers::init();
    }
}

TEST(DebugOutput, MessagesReachTheDebuggerChannel) {
    platform::clearDebuggerOutput();
    debugMsg("size %d of %s\n", 12, "cache");
    debugMsgWithPriority(static_cast<DebugMessagePriority>(12), "x", "hi\n");
    debugMsgWithPriority(DebugMessagePriority::WARNING, "", "w\n");
    debugMsgWithPriority(DebugMessagePriority::ASSET, nullptr, "a\n");
    EXPECT_EQ(platform::debuggerOutput(), "size 12 of cache\n: [x] hi\nWARNING: w\nASSET: a\n");

    platform::clearDebuggerOutput();
    const std::string longText(20000, 'z');
    debugMsgWithPriority(DebugMessagePriority::INFO, "c", "%s", longText.c_str());
    EXPECT_EQ(platform::debuggerOutput(), "INFO: [c] " + std::string(16383 - 10, 'z'));
    platform::clearDebuggerOutput();
}

TEST_F(DebugHelpersTest, EchoSwitchCopiesMessagesToStandardError) {
    platform::clearDebuggerOutput();
    DebugConfig::instance()->echoToStandardError = true;
    testing::internal::CaptureStderr();
    debugMsgWithPriority(DebugMessagePriority::ERROR, "Mem", "lost %d\n", 3);
    debugMsg("plain\n");
    const std::string echoed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(echoed, "ERROR: [Mem] lost 3\nplain\n");
    EXPECT_EQ(platform::debuggerOutput(), "ERROR: [Mem] lost 3\nplain\n");
    platform::clearDebuggerOutput();
}

TEST_F(DebugHelpersTest, SetUpFilterDecidesWhichLegacyMessagesPrint) {
    platform::clearDebuggerOutput();
    debugMsgWithPriority(P::TRACE, "Other", "before setup\n");
    DebugFilter::setupDefault();
    const struct {
        P priority;
        const char* category;
        const char* printed; // empty: dropped
    } cases[] = {
        {P::DEBUG, "Vivox", "DEBUG: [Vivox] m\n"},
        {P::INFO, "Script", "INFO: [Script] m\n"},
        {P::INFO, "Other", ""},
        {P::NOTICE, nullptr, "NOTICE: m\n"},
        {P::INFO, "script", ""},
        {P::ERROR, "", "ERROR: m\n"},
    };
    EXPECT_EQ(platform::debuggerOutput(), "TRACE: [Other] before setup\n");
    for (const auto& c : cases) {
        platform::clearDebuggerOutput();
        debugMsgWithPriority(c.priority, c.category, "m\n");
        EXPECT_EQ(platform::debuggerOutput(), c.printed) << static_cast<int>(c.priority);
    }
    platform::clearDebuggerOutput();
    debugMsg("always\n");
    EXPECT_EQ(platform::debuggerOutput(), "always\n");
    platform::clearDebuggerOutput();
}

TEST(DebugOutput, CppThresholdPathNamesTheSourceFile) {
    const struct {
        const char* source;
        const char* category;
        const char* path;
    } cases[] = {
        {"c:\\src\\lib/foo.cpp", "Render", "logger/cppThresholds/Render/foo.cpp"},
        {"c:\\src\\lib/foo.cpp", "", "logger/cppThresholds/foo.cpp"},
        {"c:\\src\\lib\\bar.cpp", nullptr, "logger/cppThresholds/bar.cpp"},
        {"plain.cpp", "A", "logger/cppThresholds/A/plain.cpp"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(cppThresholdPath(c.source, c.category), c.path) << c.source;
    }
    // The buffer holds 127 characters.
    const std::string category(200, 'k');
    const std::string cut = cppThresholdPath("x.cpp", category.c_str());
    EXPECT_EQ(cut, "logger/cppThresholds/" + std::string(127 - 21, 'k'));
}

// The helpers end and start again on one thread (as an early end or a second core do) while another
// reads a category through the filter's watcher: the reader finds the category or nothing, never
// the map its filter emptied.
TEST_F(DebugHelpersTest, AFilterEndedConcurrentlyWithAReaderOfItsWatcherIsNotReadAfterItsEnd) {
    DebugFilter::setupDefault();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            std::string value, description;
            Watchers::Mode mode{};
            const bool found =
                Watchers::rootWatcher()->getAsString(nullptr, "logger/categoryFilter/Script", value, description, mode);
            if (found) {
                EXPECT_EQ(value, "2");
            }
            reads.fetch_add(1);
        }
    });
    for (int round = 0; round < 300 || reads.load() < 100; ++round) {
        DebugHelpers::fini();
        DebugHelpers::init();
        DebugFilter::setupDefault();
    }
    stop = true;
    reader.join();
}

// The helpers end and start again on one thread while another writes messages through the filter
// and its categories change: each message finds a whole filter or none (and is then written), never
// ends the process, and the category map is read under the lock its writers take.
TEST_F(DebugHelpersTest, MessagesWrittenConcurrentlyWithTheHelpersEndAndCategoryChangesGoOn) {
    DebugFilter::setupDefault();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> writes{0};
    std::thread writer([&] {
        while (!stop.load()) {
            debugMsgWithPriority(P::TRACE, writes.load() % 2 == 0 ? "Vivox" : "Render", "%s", "");
            writes.fetch_add(1);
        }
    });
    for (int round = 0; round < 300 || writes.load() < 100; ++round) {
        if (const auto filter = DebugFilter::instance()) {
            filter->setCategoryPriority("Category " + std::to_string(round), P::INFO);
        }
        DebugHelpers::fini();
        DebugHelpers::init();
        DebugFilter::setupDefault();
    }
    stop = true;
    writer.join();
    platform::clearDebuggerOutput();
}

// An end of the helpers before the core's own (which ends them again at exit) does nothing more:
// the program ends with the code it chose and leaves no crash report.
TEST(DebugHelpersDeathTest, AnEarlyEndLeavesTheShutDownQuiet) {
    EXPECT_EXIT(
        {
            cstdrq_test::logToStandardError();
            DebugHelpers::fini();
            DebugHelpers::fini();
            EXPECT_FALSE(AssertionFilter::find());
            EXPECT_FALSE(DebugFilter::findReady());
            std::exit(HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}
} // namespace debug_filter_tests
