/*
 * Checks how a process's address space is added up into images, private memory and mapped files. A
 * fixed region list in the Linux maps format pins the exact sums, and the running process then
 * answers for itself, first in full and then under read bounds too small to finish.
 */
#include <gtest/gtest.h>

#include "platform/process_info.hpp"

namespace {
TEST(AddressSpaceUsage, RegionsSplitIntoImagesPrivateMemoryAndMappedFiles) {
    const char* maps = "00400000-00401000 r--p 00000000 08:01 10 /usr/bin/tool\n"
                       "00401000-00403000 r-xp 00001000 08:01 10 /usr/bin/tool\n"
                       "00600000-00700000 rw-p 00000000 00:00 0 [heap]\n"
                       "7f0000000000-7f0000010000 r--s 00000000 08:01 20 /data/pack file.bin\n"
                       "7f0000100000-7f0000104000 rw-p 00000000 00:00 0\n"
                       "not a region line\n"
                       "7ffc0000000-7ffb0000000 rw-p 00000000 00:00 0 [stack]\n";
    // The image is 0x1000 + 0x2000 bytes and the private memory is the heap plus the unnamed
    // region. The line that is no region and the one whose end lies below its start add nothing.
    const platform::AddressSpaceUsage usage = platform::addressSpaceUsageOf(maps, 0x10000000);
    EXPECT_EQ(usage.imageBytes, 0x3000u);
    EXPECT_EQ(usage.privateBytes, 0x100000u + 0x4000u);
    EXPECT_EQ(usage.mappedBytes, 0x10000u);
    EXPECT_EQ(usage.totalVirtual, 0x10000000u);
    EXPECT_EQ(usage.availableVirtual, 0x10000000u - 0x3000u - 0x104000u - 0x10000u);
}

TEST(AddressSpaceUsage, TheProcessHasImagesAndPrivateMemory) {
    const platform::AddressSpaceUsage usage = platform::addressSpaceUsage();
    EXPECT_TRUE(usage.whole);
    EXPECT_GT(usage.imageBytes, 0u);
    EXPECT_GT(usage.privateBytes, 0u);
    EXPECT_NE(platform::currentProcessId(), 0u);
}

// The list of regions is read within its bound: one cut by its size or its time gives the figures
// of the whole lines read by then and says it was cut.
TEST(AddressSpaceUsage, AReadCutAtItsBoundCountsTheRegionsReadAndSaysSo) {
    const platform::AddressSpaceUsage whole = platform::addressSpaceUsage();
    const struct {
        const char* name;
        // Time comes first, then bytes: the first two rows run out of bytes, the last has 16 MiB
        // of room but no time.
        platform::AddressSpaceReadBound bound;
    } cases[] = {
        {"a few bytes, less than a line", {1000, 16}},
        {"a few lines", {1000, 300}},
        {"no time", {0, std::size_t{16} << 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::AddressSpaceUsage cut = platform::addressSpaceUsage(c.bound);
        EXPECT_FALSE(cut.whole);
        EXPECT_LT(cut.imageBytes + cut.privateBytes + cut.mappedBytes,
                  whole.imageBytes + whole.privateBytes + whole.mappedBytes);
        // The total doesn't come from the region list, so a cut leaves it as it was.
        EXPECT_EQ(cut.totalVirtual, whole.totalVirtual);
    }
}
} // namespace
