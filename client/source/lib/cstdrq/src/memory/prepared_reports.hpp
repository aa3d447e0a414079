// What the tracker's leak and statistics reports need made ahead: their files (opened under a
// temporary name) and the table the leak report groups the live blocks in. All of it is made
// before the reports are written, so the writing allocates nothing and takes no stream: the fatal
// road prepares the reports before it stops the other threads and writes them after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cstdrq/memory/allocator.hpp"
#include "cstdrq/memory/memory_debug.hpp"
#include "memory/report_file.hpp"

namespace ZQ::detail {
// The live blocks of one context.
struct LeakEntry {
    const MemoryDebug::CallstackHeader* context;
    uint32_t bytes;
    uint32_t count;
    uint32_t ignored;
    uint32_t order; // the place it was first seen in
};

// At most `capacity` contexts, each found by an open-addressing index over the context's address;
// entries keep the order they were first seen in.
class LeakGrouping {
public:
    explicit LeakGrouping(std::size_t capacity);
    // Forgets every entry.
    void clear();
    // The entry of `context`, made empty when it is new; null when the table is full.
    LeakEntry* entryOf(const MemoryDebug::CallstackHeader* context);
    LeakEntry* begin() { return entries_.get(); }
    LeakEntry* end() { return entries_.get() + count_; }

private:
    std::size_t capacity_;
    std::size_t mask_;
    std::size_t count_ = 0;
    std::unique_ptr<LeakEntry[]> entries_;
    std::unique_ptr<uint32_t[]> index_; // entry number + 1, 0 where free
};
} // namespace ZQ::detail

namespace ZQ::Allocator {
// Prepared for one tracker, read once: the reports are written from that tracker, whatever the
// tracker pointer says by then (an exit sequence may clear it meanwhile; the tracker's storage
// stays, and an ended tracker writes nothing).
struct PreparedMemoryReports {
    PreparedMemoryReports(MemoryDebug& tracker, std::size_t leakCapacity) : tracker(tracker), grouping(leakCapacity) {}
    MemoryDebug& tracker;
    ZQ::detail::ReportFile leaks;
    // Whether a leak report was asked for: the leaks are then counted from the tracker's table,
    // whether or not the report's file could be made.
    bool leaksAsked = false;
    ZQ::detail::ReportFile statistics;
    ZQ::detail::LeakGrouping grouping;
};
} // namespace ZQ::Allocator
