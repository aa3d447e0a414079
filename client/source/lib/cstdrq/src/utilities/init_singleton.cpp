#include "cstdrq/init_singleton.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "cstdrq/this_process.hpp"
#include "platform/threads.hpp"
#include "xj/logger.hpp"

namespace {
// The readable name of a class from its type information's name.
std::string readableTypeName(const char* typeName) {
#if defined(__GNUG__)
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeName, nullptr, nullptr, &status),
                                                           std::free);
    if (status == 0 && demangled != nullptr)
        return demangled.get();
#endif
    return typeName;
}

// Writes an ERROR of the singleton class `typeName`: "<class>::<what>".
void logRefusal(const char* typeName, std::string_view what) {
    ZQ::LogSourceLoc site;
    site.category = "CStdRQ";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, "{}::{}\n", readableTypeName(typeName), what);
}
} // namespace

namespace {
// The ends handed over that have not finished, in one word with the process that counts them (high
// half): a fork child inherits the word but not the threads, so it counts none of its parent's.
constinit std::atomic<std::uint64_t> g_endsUnderWay{0};
std::uint32_t endsUnderWayHere(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 32) == ThisProcess::id() ? static_cast<std::uint32_t>(word) : 0;
}
void countEndUnderWay(int by) {
    const std::uint64_t self = ThisProcess::id();
    std::uint64_t word = g_endsUnderWay.load();
    while (!g_endsUnderWay.compare_exchange_weak(word, self << 32 | (endsUnderWayHere(word) + by)))
        ;
}

// How long the exit waits for the ends under way: one whose thread waits for the exiting thread
// (ended from inside a borrow the exit never lets go) would otherwise hold the exit for ever.
constexpr auto EXIT_WAITS_FOR_ENDS = std::chrono::seconds(10);

// At the exit: waits, within the bound, for the ends handed over to finish, so the process's
// statics are not taken down under them.
void waitForEndsUnderWay() {
    const auto until = std::chrono::steady_clock::now() + EXIT_WAITS_FOR_ENDS;
    while (endsUnderWayHere(g_endsUnderWay.load()) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void logHandedOverEndThrew(const char* what) {
    ZQ::LogSourceLoc site;
    site.category = "CStdRQ";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, "InitSingleton: an end handed over threw: {}\n", what);
}
} // namespace

bool detail::handEndOver(void (*end)()) noexcept {
    static const bool waitedForAtExit = std::atexit(waitForEndsUnderWay) == 0;
    static_cast<void>(waitedForAtExit);
    countEndUnderWay(1);
    // Started detached, with no signal of the process's (it runs nothing of a handler's).
    if (platform::startSignalFreeThread(end, 0) == 0)
        return true;
    countEndUnderWay(-1);
    return false;
}

void detail::runHandedOverEnd(void (*end)()) noexcept {
    try {
        end();
    } catch (const std::exception& e) {
        logHandedOverEndThrew(e.what());
    } catch (...) {
        logHandedOverEndThrew("an unknown exception");
    }
    countEndUnderWay(-1);
}

void detail::logEndRefusedWithNoThread(const char* typeName) {
    logRefusal(typeName, "fini on a thread its end waits for, and no thread could be started to end it; refused");
}

void detail::logStartRefusedAfterEnd(const char* typeName) {
    logRefusal(typeName, "init after its end began; refused");
}
