// Helpers of the memory tracker's tests: a scripted machine (call stacks and symbols chosen by the
// test), small tables, guard scopes with chosen texts, and the debugger-output capture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/memory/memory_debug.hpp"
#include "cstdrq/names_provider.hpp"
#include "platform/debugger.hpp"

namespace memory_test {
struct Symbol {
    std::string function;
    std::string file;
    uint32_t line = 0;
};

// The machine the tracker sees: what a capture and a walk return, and the symbols of addresses.
struct ScriptedMachine {
    static inline std::vector<uint64_t> captured;
    static inline std::vector<uint64_t> walked;
    static inline std::map<uint64_t, Symbol> symbols;
    static inline bool available = true;

    static void reset() {
        captured.clear();
        walked.clear();
        symbols.clear();
        available = true;
    }
    static bool symbolsAvailable() { return available; }
    static uint32_t capture(uint64_t* addresses, uint32_t maxCount) {
        const uint32_t count = std::min<uint32_t>(maxCount, static_cast<uint32_t>(captured.size()));
        std::copy(captured.begin(), captured.begin() + count, addresses);
        return count;
    }
    static uint32_t walk(uint64_t* addresses, uint32_t maxCount, uint32_t, const void*) {
        const uint32_t count = std::min<uint32_t>(maxCount, static_cast<uint32_t>(walked.size()));
        std::copy(walked.begin(), walked.begin() + count, addresses);
        return count;
    }
    static bool resolve(uint64_t address, char* name, std::size_t nameSize, char* file, std::size_t fileSize,
                        uint32_t* line) {
        const auto found = symbols.find(address);
        if (file != nullptr && fileSize != 0)
            std::snprintf(file, fileSize, "%s", found != symbols.end() ? found->second.file.c_str() : "");
        if (line != nullptr)
            *line = found != symbols.end() ? found->second.line : 0;
        if (found == symbols.end()) {
            std::snprintf(name, nameSize, "0x%016llX", static_cast<unsigned long long>(address));
            return false;
        }
        std::snprintf(name, nameSize, "%s", found->second.function.c_str());
        return true;
    }
};

inline ZQ::MemoryDebug::Settings smallSettings() {
    ZQ::MemoryDebug::Settings settings;
    settings.callstackBuckets = 64;
    settings.liveBuckets = 64;
    settings.stringBuckets = 64;
    settings.lookupBuckets = 16;
    settings.symbolsAvailable = ScriptedMachine::symbolsAvailable;
    settings.captureStack = ScriptedMachine::capture;
    settings.walkStack = ScriptedMachine::walk;
    settings.resolveAddress = ScriptedMachine::resolve;
    return settings;
}

struct TrackerOptions {
    uint32_t mode = ZQ::MemoryDebug::CS_GUARD;
    bool hotSpots = false;
    bool reportIgnoredLeaks = false;
    bool reportCacheGrind = false;
};

// A tracker of the test's own, on the heap; destroying it leaves the thread's mark cleared again.
struct TrackerDeleter {
    void operator()(ZQ::MemoryDebug* tracker) const {
        delete tracker;
        ZQ::MemoryDebug::clearThreadMark();
    }
};
using TrackerPtr = std::unique_ptr<ZQ::MemoryDebug, TrackerDeleter>;

inline TrackerPtr makeTracker(TrackerOptions options = {}, ZQ::MemoryDebug::Settings settings = smallSettings()) {
    return TrackerPtr(new ZQ::MemoryDebug(options.mode, options.hotSpots, options.reportIgnoredLeaks,
                                          options.reportCacheGrind, settings));
}

// A guard scope with chosen file, function and line texts.
class FakeGuard {
public:
    FakeGuard(const char* file, const char* function, uint32_t line) {
        ZQ::GuardStack::push((*NamesProvider::Use()).getIdForName(file), (*NamesProvider::Use()).getIdForName(function),
                             line);
    }
    ~FakeGuard() { ZQ::GuardStack::pop(); }
    FakeGuard(const FakeGuard&) = delete;
    FakeGuard& operator=(const FakeGuard&) = delete;
};

// A block address the tracker is told about; no memory is behind it.
inline void* fakeBlock(uintptr_t address) { return reinterpret_cast<void*>(address); }

inline void track(ZQ::MemoryDebug& tracker, uintptr_t address, std::size_t size, uint32_t flags = 0) {
    ZQ::GuardEntry result;
    tracker.allocate(result, fakeBlock(address), size, flags);
}

// The debugger output written while it lives.
class DebugOutputCapture {
public:
    DebugOutputCapture() { platform::clearDebuggerOutput(); }
    std::string text() const { return platform::debuggerOutput(); }
};

inline std::string readText(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

inline std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
} // namespace memory_test
