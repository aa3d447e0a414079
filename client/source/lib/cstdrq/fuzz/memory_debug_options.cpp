// Fuzz harness of the memory-debug switches read from the process's arguments: the input is the
// argument block as /proc/self/cmdline holds it (NUL-separated); the options found must be one of
// the three call-stack modes, and a tracker made from them must start, record and release a block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cstdrq/memory/allocator.hpp"
#include "platform/process_command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ZQ::Allocator::MemoryDebugOptions options =
        ZQ::Allocator::parseMemoryDebugOptions(platform::splitArgumentBlock(text));
    if (options.callstackMode > ZQ::MemoryDebug::CS_COMPLETE)
        std::abort();
    if (options.disabled)
        return 0;
    ZQ::MemoryDebug::Settings settings;
    settings.callstackBuckets = 16;
    settings.liveBuckets = 16;
    settings.stringBuckets = 16;
    settings.lookupBuckets = 16;
    ZQ::MemoryDebug tracker(options.callstackMode, options.hotSpots, options.reportIgnoredLeaks,
                            options.reportCacheGrind, settings);
    ZQ::GuardEntry result;
    int block = 0;
    tracker.allocate(result, &block, sizeof(block), 0);
    tracker.deallocate(&block);
    ZQ::MemoryDebug::clearThreadMark();
    return 0;
}
