/*
 * Checks what happens when an assertion, critical message, alarm or script exception is raised:
 * what is logged, which handler or callback runs and how the process ends. Fatal paths run inside
 * EXPECT_EXIT, so they execute in a child process whose exit status and standard error are
 * matched, and a handler set there does not reach the parent. The other tests run in the test
 * process and share its current handler, callbacks and recorded values, so they put changed
 * pointers back before they end. The helper handlers exit with 3 or 7, which tells their route
 * apart from the default exit code 255.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include "cstdrq/critical_error_handler.hpp"
#include "cstdrq/critical_message.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/debugger.hpp"

using cstdrq_test::literalPattern;
using cstdrq_test::LogCapture;
using cstdrq_test::logToStandardError;

// Each fatal form, from a site with a known qualified name.
struct FatalSites {
    // The log shows the condition as source text next to the qualified function name, so editing
    // an expression or renaming a function here also means editing the expected lines in the table
    // of fatal cases.
    static void assertion(int value) { RQ_ASSERT(value == 1); }
    static void development(int value) { RQ_ASSERT_DEV(value > 2); }
    static void printfMessage(const char* option) {
        RQ_ASSERT_MSG(option == nullptr, "%s is unknown option name", option);
    }
    static void formattedMessage(int depth) { RQ_ASSERT_FMT(depth == 1, "Texture depth must be equal 1: {}", depth); }
    // The lone percent sign is deliberate test input: with no arguments the text must be logged as
    // it stands, whereas a printf pass would take "% l" for the start of a conversion.
    static void plainCritical() { CRITICAL_MSG("Couldn't create GUID at 100% load\n"); }
    static void printfCritical(int code) { CRITICAL_MSG("ZLib decoder error: %d\n", code); }
    static void formattedCritical(const char* path) {
        CRITICAL_MSG_FMT("WinFileSystem: Error writing to {}. Disk full?\n", path);
    }
};

namespace {
// One row of the fatal table. The call in fail ends the process, so it may run only inside a death
// test.
struct FatalCase {
    const char* name;
    std::function<void()> fail;
    const char* expected; // the CRITICAL line on standard error
};

// The line recorded is that of the return statement below, not the caller's, so locations made
// here differ only in their function name. Callers pass string literals, which outlive the
// location.
CriticalMessageLocation here(const char* function) {
    return CriticalMessageLocation{"CRITICAL_MSG", function, __FILE__, static_cast<uint32_t>(__LINE__)};
}

// Reports the length of the text it was given and ends the process with 3.
void reportLengthAndExit(const CriticalMessageLocation&, const char* text) {
    std::fprintf(stderr, "length=%zu\n", std::strlen(text));
    // std::_Exit does not promise to flush stdio buffers, so the output is pushed out first; the
    // parent would otherwise have nothing to match.
    std::fflush(stderr);
    std::_Exit(3);
}

// Coming back from a fatal report is the case under test in the death test; elsewhere this
// function serves just as a non-null address to store and read back.
void returningHandler(const CriticalMessageLocation&, const char*) {}

// A string literal is a non-null pointer, so its negation is false and the assertion fails while
// the first report is still being made.
void failingHandler(const CriticalMessageLocation&, const char*) { RQ_ASSERT(!"fails inside the report"); }

// Atomic because two failing threads could both enter the handler; a count of 2 would mean that
// both reports got through.
std::atomic<int> g_handlerCalls{0};
// Raised by the second thread just before its own assertion, so the handler does not finish while
// only one thread has failed.
std::atomic<bool> g_secondThreadFailing{false};

// Waits until the second thread is failing too, gives it time to reach the report, then tells
// how many reports got this far.
void countingHandler(const CriticalMessageLocation&, const char*) {
    ++g_handlerCalls;
    while (!g_secondThreadFailing)
        std::this_thread::yield();
    // The flag is set slightly before the other assertion runs. The pause gives that thread time
    // to get into the handler if nothing holds it back, which would raise the count printed next.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fprintf(stderr, "handlers=%d\n", g_handlerCalls.load());
    std::fflush(stderr);
    // Ending here runs no destructors and waits for no thread, so the other thread may still be in
    // the middle of its own failure.
    std::_Exit(7);
}

CriticalMessageLocation g_seenLocation{};
std::string g_seenText;

// The text is copied into a std::string so that a test can compare it after the handler call has
// returned.
void recordingCallback(const CriticalMessageLocation& location, const char* text) {
    g_seenLocation = location;
    g_seenText = text;
}
} // namespace

// Runs the assertion and critical macros with no custom handler set. The pattern is anchored at
// the start, so the CRITICAL line has to come first, followed by the text of the crash box. A
// message gets one line end whether or not it brings its own: the printf assertion text has none,
// the critical texts do, and both expected lines end in a single one.
TEST(CriticalMessageDeathTest, FirstReportLogsCriticalAndEndsWithTheCrashExitCode) {
    const FatalCase cases[] = {
        {"assert", [] { FatalSites::assertion(0); }, "CRITICAL [FatalSites::assertion] ASSERTION FAILED: value == 1\n"},
        {"assert dev", [] { FatalSites::development(0); },
         "CRITICAL [FatalSites::development] RQ_ASSERT_DEV FAILED: value > 2\n"},
        {"assert printf message", [] { FatalSites::printfMessage("fast"); },
         "CRITICAL [FatalSites::printfMessage] ASSERTION FAILED: option == nullptr\nfast is unknown option name\n"},
        {"assert {} message", [] { FatalSites::formattedMessage(4); },
         "CRITICAL [FatalSites::formattedMessage] ASSERTION FAILED: depth == 1\nTexture depth must be equal 1: 4\n"},
        {"critical without arguments", [] { FatalSites::plainCritical(); },
         "CRITICAL [FatalSites::plainCritical] Couldn't create GUID at 100% load\n"},
        {"critical printf", [] { FatalSites::printfCritical(-3); },
         "CRITICAL [FatalSites::printfCritical] ZLib decoder error: -3\n"},
        {"critical {}", [] { FatalSites::formattedCritical("a/b.bin"); },
         "CRITICAL [FatalSites::formattedCritical] WinFileSystem: Error writing to a/b.bin. Disk full?\n"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in the child, so redirecting the log there leaves the parent's log
        // alone. literalPattern is applied because the expected lines contain brackets and other
        // characters with a meaning in a regular expression.
        EXPECT_EXIT(
            {
                logToStandardError();
                c.fail();
            },
            testing::ExitedWithCode(255), "^" + literalPattern(c.expected) + "Critical Error\nApplication ");
    }
}

// The printf, {} and plain text routes share one limit: 40000 characters go in and 32767 come out,
// which is a 32768-byte buffer less its terminating zero. The handler measures with strlen, so a
// missing terminator would show up as a wrong length.
TEST(CriticalMessageDeathTest, MessagesAreCutToTheBuffer) {
    const std::string longText(40000, 'x');
    EXPECT_EXIT(
        {
            CriticalErrorHelper::setCriticalMessageHandler(reportLengthAndExit);
            reportCriticalMessage(here("printf"), "%s", longText.c_str());
        },
        testing::ExitedWithCode(3), "^length=32767\n$");
    EXPECT_EXIT(
        {
            CriticalErrorHelper::setCriticalMessageHandler(reportLengthAndExit);
            reportCriticalMessageFormatted(here("fmt"), "{}", longText);
        },
        testing::ExitedWithCode(3), "^length=32767\n$");
    EXPECT_EXIT(
        {
            CriticalErrorHelper::setCriticalMessageHandler(reportLengthAndExit);
            reportCriticalMessageText(here("plain"), longText.c_str());
        },
        testing::ExitedWithCode(3), "^length=32767\n$");
}

// A fatal report must not let the caller continue. When the handler returns, std::terminate is
// reached and its abort shows as SIGABRT instead of an exit code. The plus sign is escaped because
// the last part of the pattern is a real regular expression.
TEST(CriticalMessageDeathTest, HandlerThatReturnsEndsInTerminate) {
    EXPECT_EXIT(
        {
            logToStandardError();
            CriticalErrorHelper::setCriticalMessageHandler(returningHandler);
            RQ_ASSERT(1 + 1 == 3);
        },
        testing::KilledBySignal(SIGABRT), "^" + literalPattern("CRITICAL [") + ".*ASSERTION FAILED: 1 \\+ 1 == 3\n");
}

// The first failure is logged before the handler runs. The nested one gets no CRITICAL line of its
// own and does not enter the handler again: its text is printed, then that of the original
// failure, and the process exits with 255. The closing $ makes sure that nothing follows.
TEST(CriticalMessageDeathTest, FailureInsideTheReportEndsAtOnce) {
    EXPECT_EXIT(
        {
            logToStandardError();
            CriticalErrorHelper::setCriticalMessageHandler(failingHandler);
            RQ_ASSERT(false);
        },
        testing::ExitedWithCode(255),
        "^" + literalPattern("CRITICAL [") +
            ".*\\] ASSERTION FAILED: false\nASSERTION FAILED: !\"fails inside the report\"\nIt failed inside the crash "
            "report.\nThe failure the crash report was made for:\nASSERTION FAILED: false\n\n$");
}

// Either thread may win, so the pattern accepts both texts but demands one CRITICAL line and a
// count of 1. The thread object is never joined: the handler ends the process before its
// destructor could run, and destroying a joinable std::thread would call std::terminate.
TEST(CriticalMessageDeathTest, ConcurrentFailuresGiveOneReport) {
    EXPECT_EXIT(
        {
            logToStandardError();
            CriticalErrorHelper::setCriticalMessageHandler(countingHandler);
            std::thread second([] {
                g_secondThreadFailing = true;
                RQ_ASSERT(!"second");
            });
            RQ_ASSERT(!"first");
        },
        testing::ExitedWithCode(7), "^CRITICAL \\[[^]]*\\] ASSERTION FAILED: !\"(first|second)\"\nhandlers=1\n$");
}

TEST(CriticalMessage, HandlerAccessorsGiveBackWhatWasSet) {
    // Holds only if earlier tests in this process left no handler set, which is why this test ends
    // by storing null again.
    EXPECT_EQ(CriticalErrorHelper::criticalMessageHandler(), nullptr);
    CriticalErrorHelper::setCriticalMessageHandler(returningHandler);
    EXPECT_EQ(CriticalErrorHelper::criticalMessageHandler(), &returningHandler);
    CriticalErrorHelper::setCriticalMessageHandler(nullptr);

    ASSERT_NE(CriticalErrorHandler::get(), nullptr) << "the default handler is installed at start-up";
    // get() gives an untyped address, so the concrete type has to be checked through the borrowed
    // pointer.
    EXPECT_NE(dynamic_cast<DefaultCriticalErrorHandler*>(CriticalErrorHandler::borrow().get()), nullptr);
    // The current handler is read as an identity only: what may end at once gives nothing to call.
    EXPECT_TRUE((std::is_same_v<decltype(CriticalErrorHandler::get()), const void*>));
}

// The handler and the callbacks are set on one thread while another fails or raises an alarm: each
// is read once, and what the road runs is one that was set.
void endsWith7(const CriticalMessageLocation&, const char*) { std::_Exit(7); }
// A second function with the same exit code, so the pointer keeps changing while either value
// leads to the same expected result.
void alsoEndsWith7(const CriticalMessageLocation&, const char*) { std::_Exit(7); }
std::atomic<int> g_callbacksRun{0};
void countsACall(const CriticalMessageLocation&, const char*) { g_callbacksRun.fetch_add(1); }

// The setter loops for ever and is detached; the exit with 7 ends it. The wait for a non-null
// handler matters, because a failure before the first store would take the default route and exit
// with 255. After that store the handler is never null again.
TEST(CriticalMessageDeathTest, HandlerSetWhileAnotherThreadFails) {
    EXPECT_EXIT(
        {
            std::thread([] {
                for (;;) {
                    CriticalErrorHelper::setCriticalMessageHandler(endsWith7);
                    CriticalErrorHelper::setCriticalMessageHandler(alsoEndsWith7);
                }
            }).detach();
            while (CriticalErrorHelper::criticalMessageHandler() == nullptr)
                std::this_thread::yield();
            RQ_ASSERT(!"fails");
        },
        testing::ExitedWithCode(7), "");
}

// During the race the number of callback runs depends on timing, so it is not checked; the loop
// only has to survive 300 rounds of both kinds.
TEST(CriticalMessage, CallbacksSetWhileAnotherThreadRaisesAlarms) {
    std::atomic<bool> done{false};
    std::thread setter([&done] {
        while (!done.load()) {
            ErrorMessageHelper::setAlarmCallback(countsACall);
            ErrorMessageHelper::setScriptExceptionCallback(countsACall);
            ErrorMessageHelper::setAlarmCallback(nullptr);
            ErrorMessageHelper::setScriptExceptionCallback(nullptr);
        }
    });
    for (int i = 0; i < 300; ++i) {
        ErrorMessageHelper::alarmHandlerSilent(here("alarm"), "alarm");
        ErrorMessageHelper::scriptExceptionHandler(here("script"), "script");
    }
    done = true;
    // The setter must be finished before the callback is set below, or it could clear it again and
    // spoil the exact count. Joining also keeps the captured flag alive for as long as the thread
    // reads it.
    setter.join();
    ErrorMessageHelper::setAlarmCallback(countsACall);
    const int before = g_callbacksRun.load();
    ErrorMessageHelper::alarmHandlerSilent(here("alarm"), "alarm");
    EXPECT_EQ(g_callbacksRun.load(), before + 1);
    ErrorMessageHelper::setAlarmCallback(nullptr);
}

// Leaving the scope destroys the current handler, and the current pointer becomes null; the
// previous handler does not come back by itself. installDefault() must therefore run before the
// test ends, and the address check shows that it installs the same default object again.
TEST(CriticalMessage, DestroyingAHandlerClearsTheCurrentOne) {
    struct LocalHandler : CriticalErrorHandler {
        int32_t handle(const char*) override { return BREAK_INTO_DEBUGGER; }
        void onAction(bool) override {}
    };
    const void* const defaultHandler = CriticalErrorHandler::get();
    {
        CriticalErrorHandler::Installed<LocalHandler> local;
        EXPECT_EQ(CriticalErrorHandler::set(&local), defaultHandler);
        EXPECT_EQ(CriticalErrorHandler::get(), &local);
    }
    EXPECT_EQ(CriticalErrorHandler::get(), nullptr);
    CriticalErrorHandler::installDefault();
    EXPECT_EQ(CriticalErrorHandler::get(), defaultHandler);
    EXPECT_EQ(CriticalErrorHandler::borrow()->handle("report"), CriticalErrorHandler::END_PROCESS);
}

// The message's own line end is not doubled in the log, and the missing callback adds a second
// ERROR line.
TEST(CriticalMessage, AlarmWithoutCallbackLogsTwoErrors) {
    LogCapture log;
    ErrorMessageHelper::alarmHandler(here("Loader::load"), "texture is missing\n");
    EXPECT_EQ(log.text(), "ERROR|[ALARM] texture is missing\nERROR|[Other] last alarm message ignored\n");
}

// Each row pairs a setter with the handler that reads its callback, and runs once with the
// callback and once without. An installed callback suppresses the "ignored" line but not the
// [ALARM] line, which only the silent variant leaves out.
TEST(CriticalMessage, AlarmAndScriptExceptionCallbacksGetTheArguments) {
    struct Case {
        const char* name;
        void (*setCallback)(ErrorMessageCallback);
        void (*handler)(const CriticalMessageLocation&, const char*);
        const char* expectedLog; // with the callback installed
        const char* expectedLogWithout;
    };
    const Case cases[] = {
        {"alarm", ErrorMessageHelper::setAlarmCallback, ErrorMessageHelper::alarmHandler, "ERROR|[ALARM] text\n",
         "ERROR|[ALARM] text\nERROR|[Other] last alarm message ignored\n"},
        {"alarm without its log line", ErrorMessageHelper::setAlarmCallback, ErrorMessageHelper::alarmHandlerSilent, "",
         "ERROR|[Other] last alarm message ignored\n"},
        {"script exception", ErrorMessageHelper::setScriptExceptionCallback, ErrorMessageHelper::scriptExceptionHandler,
         "", "WARNING|[Other] last script exception message ignored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_seenText.clear();
        const CriticalMessageLocation location = here("Script::run");
        {
            c.setCallback(recordingCallback);
            // The enclosing braces end this capture before the second one below begins, so the two
            // runs are compared separately.
            LogCapture log;
            c.handler(location, "text\n");
            c.setCallback(nullptr);
            EXPECT_EQ(log.text(), c.expectedLog);
        }
        EXPECT_EQ(g_seenText, "text\n");
        EXPECT_STREQ(g_seenLocation.function, "Script::run");
        EXPECT_EQ(g_seenLocation.line, location.line);

        // Cleared again so that an empty text after the second call proves that the removed
        // callback did not run.
        g_seenText.clear();
        LogCapture log;
        c.handler(location, "text\n");
        EXPECT_EQ(log.text(), c.expectedLogWithout);
        EXPECT_EQ(g_seenText, "");
    }
    EXPECT_EQ(ErrorMessageHelper::alarmCallback(), nullptr);
    EXPECT_EQ(ErrorMessageHelper::scriptExceptionCallback(), nullptr);
}

TEST(CriticalMessage, LightweightAssertionPrintsAndGoesOn) {
    // The debugger output is compared in full, so text left by earlier tests has to go first.
    platform::clearDebuggerOutput();
    testing::internal::CaptureStderr();
    int reached = 0;
    RQ_LIGHTWEIGHT_ASSERT(reached == 1);
    reached = 1;
    // __LINE__ - 3 points back from the next line to the assertion; adding or removing a line
    // between them breaks the expected text.
    const std::string expected =
        "ASSERTION FAILED: reached == 1\n" + std::string(__FILE__) + " : " + std::to_string(__LINE__ - 3) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(platform::debuggerOutput(), expected);
    EXPECT_EQ(reached, 1);

    // The text is cut to its 256-byte buffer.
    const std::string longExpression(300, 'e');
    testing::internal::CaptureStderr();
    ZQ::lightweightAssertionFailed(longExpression.c_str(), "file.cpp", 1);
    // 255 characters fit beside the terminating zero and the prefix "ASSERTION FAILED: " takes 18,
    // so 237 of the 300 letters remain and the file, line and line end are lost.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ASSERTION FAILED: " + longExpression.substr(0, 255 - 18));
}

// rethrowWithText() is called inside the catch block because it rethrows the exception being
// handled. The type and what() must survive, while the text is kept separately and read
// afterwards, cut to RETHROW_TEXT_SIZE - 1 characters. The second pass also shows that a new text
// replaces the old one.
TEST(CriticalMessage, RethrowWithTextKeepsTheTextAndTheException) {
    const std::string longText(70000, 't');
    const char* texts[] = {"while loading a.model", longText.c_str()};
    for (const char* text : texts) {
        try {
            try {
                throw std::out_of_range("inner");
            } catch (...) {
                CriticalErrorHandler::rethrowWithText(text);
            }
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "inner");
        }
        EXPECT_EQ(CriticalErrorHandler::rethrowText(),
                  std::string(text).substr(0, CriticalErrorHandler::RETHROW_TEXT_SIZE - 1));
    }
}
