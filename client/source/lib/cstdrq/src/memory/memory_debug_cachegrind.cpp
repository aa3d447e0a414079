// The tracker's allocation contexts as a profile in the Callgrind format: per function and code
// address, how many allocations were made there over the run and how much memory is still live,
// ignored, leaked and internal, with inclusive costs along the call graph.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "cstdrq/debug_output.hpp"
#include "cstdrq/memory/memory_debug.hpp"
#include "cstdrq/rq_assert.hpp"
#include "memory/memory_lock_scope.hpp"
#include "memory/memory_texts.hpp"
#include "memory/report_file.hpp"

namespace ZQ {
namespace {

// The tracker's and the allocator's own frames, dropped while innermost: every member function
// of the tracker (the capture is made inside it, from `record` or from whichever caller it was
// inlined into), and the allocator's entry points. Which of them appear depends on what the
// compiler inlined; all of them are the tracker's, never the application's.
constexpr std::string_view kSkippedFramePrefix = "ZQ::MemoryDebug::";
constexpr std::string_view kSkippedFrames[] = {
    "ZQ::Allocator::allocate",       "ZQ::Allocator::reallocate",       "ZQ::Allocator::heapAllocate",
    "ZQ::Allocator::heapReallocate", "ZQ::Allocator::recordAllocation",
};

struct Cost {
    uint64_t totalAllocs = 0;
    uint64_t liveCount = 0;
    uint64_t liveSize = 0;
    uint64_t ignoredCount = 0;
    uint64_t ignoredSize = 0;
    uint64_t internalCount = 0;
    uint64_t internalSize = 0;

    void add(const MemoryDebug::LiveAllocation& record) {
        if ((record.flags & MemoryDebug::LIVE_INTERNAL) != 0) {
            ++internalCount;
            internalSize += record.size;
            return;
        }
        ++liveCount;
        liveSize += record.size;
        if ((record.flags & MemoryDebug::LIVE_IGNORED) != 0) {
            ++ignoredCount;
            ignoredSize += record.size;
        }
    }
};

// Interned names are ordered by their text, so the file is the same from run to run.
struct NameLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

struct CallSite {
    const void* lastCounted = nullptr; // the context or live record counted last at this site
    std::map<const char*, Cost, NameLess> callees;
};

struct FunctionRecord {
    std::map<uint64_t, CallSite> callSites;
    std::map<uint64_t, Cost> lines;
    uint64_t address = 0;
    std::string sourceFile; // as the profile names it, worked out once before the file is written
};

using FunctionTree = std::map<const char*, FunctionRecord, NameLess>;

// A "key=text" line; the text (a file or function name) may be of any length.
void writeField(detail::ReportFile& file, std::string_view key, std::string_view text) {
    file.write(key);
    file.write(text);
    file.write("\n");
}

void writeCost(detail::ReportFile& file, uint32_t line, const Cost& cost, const char* end) {
    file.print(
        "%u %llu %llu %llu %llu %llu %llu %llu %llu %llu%s", line, static_cast<unsigned long long>(cost.totalAllocs),
        static_cast<unsigned long long>(cost.liveCount), static_cast<unsigned long long>(cost.liveSize),
        static_cast<unsigned long long>(cost.ignoredCount), static_cast<unsigned long long>(cost.ignoredSize),
        static_cast<unsigned long long>(cost.liveCount - cost.ignoredCount),
        static_cast<unsigned long long>(cost.liveSize - cost.ignoredSize),
        static_cast<unsigned long long>(cost.internalCount), static_cast<unsigned long long>(cost.internalSize), end);
}
// One call of the graph: the callee (with its file when that is not the caller's, which viewers
// take otherwise), the number of calls and the inclusive cost at the call site's line. Viewers
// take the cost line after a call count of 0 for the caller's own cost (and count each allocation
// once more per frame above it), so the count is the number of allocations the call stands for,
// which is never 0 for a recorded call.
void writeCall(detail::ReportFile& file, const std::string& callerFile, const std::string& calleeFile,
               const char* callee, uint32_t line, const Cost& cost) {
    if (calleeFile != callerFile)
        writeField(file, "cfl=", calleeFile);
    writeField(file, "cfn=", callee);
    file.print("calls=%llu %u\n", static_cast<unsigned long long>(std::max<uint64_t>(cost.totalAllocs, 1)), 0u);
    writeCost(file, line, cost, "\n");
}
} // namespace

bool MemoryDebug::isSkippedFrame(const char* function) const {
    std::string_view symbol(function);
    if (const std::size_t bang = symbol.find('!'); bang != std::string_view::npos)
        symbol.remove_prefix(bang + 1);
    // Names of this platform carry their parameter list.
    if (const std::size_t open = symbol.find('('); open != std::string_view::npos)
        symbol = symbol.substr(0, open);
    return symbol.substr(0, kSkippedFramePrefix.size()) == kSkippedFramePrefix ||
           std::find(std::begin(kSkippedFrames), std::end(kSkippedFrames), symbol) != std::end(kSkippedFrames);
}

// Calls `visit` (address, function name, previous function name or null) for each frame of the
// context from the innermost whose name is known, leaving out the skipped frames while innermost.
// A frame becomes the previous one when `visit` returns true.
template <typename Visit>
void MemoryDebug::walkNamedFrames(const CallstackHeader* context, Visit&& visit) {
    const char* previous = nullptr;
    for (int32_t i = 0; i < context->depth; ++i) {
        const uint64_t address = CallstackHeader::frame(context, i);
        const char* function = nullptr;
        if (!resolve(address, &function, nullptr, nullptr))
            continue;
        if (previous == nullptr && isSkippedFrame(function))
            continue;
        if (visit(address, function, previous))
            previous = function;
    }
}

void MemoryDebug::saveAllocationsToCacheGrindFile(const char16_t* path) {
    debugMsg("%s", detail::kSeparator);
    const std::string utf8Path = detail::reportPathUtf8(path).substr(0, 259);
    debugMsg(" Generating CacheGrind output: %s\n", utf8Path.c_str());

    LockScope scope(*this);
    if (callstacks_ == nullptr) {
        debugMsg(" Generation failed. No callstacks available.\n");
        debugMsg("%s", detail::kSeparator);
        return;
    }

    FunctionTree functions;
    // Pass 1: every context, with its allocation count.
    for (const auto& entry : *callstacks_) {
        const CallstackHeader* context = entry.first;
        const auto& stats = entry.second;
        walkNamedFrames(context, [&](uint64_t address, const char* function, const char* previous) {
            FunctionRecord& record = functions[function];
            record.address = address;
            if (previous != nullptr) {
                CallSite& site = record.callSites[address];
                Cost& callee = site.callees[previous];
                if (site.lastCounted != context) {
                    callee.totalAllocs += stats.allocationCount;
                    site.lastCounted = context;
                }
            } else {
                record.lines[address].totalAllocs += stats.allocationCount;
            }
            return true;
        });
    }
    // Pass 2: the live records, along the paths the first pass found.
    for (const auto& entry : *live_) {
        const auto& allocation = entry.second;
        if (allocation.freed != 0 || callstacks_->find(allocation.context) == callstacks_->end())
            continue;
        walkNamedFrames(allocation.context, [&](uint64_t address, const char* function, const char* previous) {
            const auto found = functions.find(function);
            if (found == functions.end())
                return false;
            FunctionRecord& record = found->second;
            if (previous != nullptr) {
                const auto findCallee = record.callSites.find(address);
                RQ_ASSERT_TEXT(findCallee != record.callSites.end(), "findCallee != frame.callees.end()");
                CallSite& site = findCallee->second;
                Cost& callee = site.callees[previous];
                if (site.lastCounted != &allocation) {
                    callee.add(allocation);
                    site.lastCounted = &allocation;
                }
            } else {
                record.lines[address].add(allocation);
            }
            return true;
        });
    }

    detail::ReportFile file;
    if (!file.open(path)) {
        debugMsg(" ERROR: Unable to write to file.\n");
    } else {
        file.write("events: TotalAllocs LiveCount LiveSize IgnoredCount IgnoredSize LeakCount LeakSize InternalCount "
                   "InternalSize\n");
        // A function's source file as the profile names it: with "/" separators, or the format's
        // unknown file, so that a function whose file is not known is not taken for part of the
        // file named before it.
        for (auto& entry : functions) {
            FunctionRecord& record = entry.second;
            const char* source = nullptr;
            char fileName[260] = "???";
            if (resolve(record.address, nullptr, &source, nullptr) && source != nullptr && *source != '\0') {
                std::strncpy(fileName, source, sizeof(fileName) - 1);
                std::replace(fileName, fileName + std::strlen(fileName), '\\', '/');
            }
            record.sourceFile = fileName;
        }
        for (const auto& [name, record] : functions) {
            writeField(file, "fl=", record.sourceFile);
            writeField(file, "fn=", name);
            for (const auto& [address, cost] : record.lines) {
                uint32_t line = 0;
                resolve(address, nullptr, nullptr, &line);
                writeCost(file, line, cost, " \n");
            }
            for (const auto& [address, site] : record.callSites) {
                uint32_t line = 0;
                resolve(address, nullptr, nullptr, &line);
                for (const auto& [callee, cost] : site.callees)
                    writeCall(file, record.sourceFile, functions.find(callee)->second.sourceFile, callee, line, cost);
            }
            file.write("\n\n");
        }
        if (!file.commit())
            debugMsg(" ERROR: Unable to write to file.\n");
    }
    debugMsg(" Completed.\n");
    debugMsg("%s", detail::kSeparator);
}
} // namespace ZQ
