// Platform layer: tuning of the process heap for programs that allocate, fill and free large
// buffers one after another.
#pragma once

#include <cstddef>

namespace platform {
// Prepares the heap before the program's first large allocation:
// - blocks up to the allocator's largest heap block size come from the heap instead of fresh
//   mappings, and freed memory is kept, so a later buffer reuses pages that are already mapped;
// - the heap grows `reserveBytes` at a time, and that span is grown at once here;
// - the kernel is asked to back the span with huge pages where it offers them.
// Each fresh buffer then costs a page fault per 2 MiB instead of per 4 KiB. Only address space is
// reserved: pages are used when written. Returns false when the allocator or the kernel refused a
// setting; the heap then works as before, so callers may go on either way.
bool prepareHeapForLargeBuffers(std::size_t reserveBytes);
} // namespace platform
