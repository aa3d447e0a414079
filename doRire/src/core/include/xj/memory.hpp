// XJ::Memory: the process allocator. Its generic form is the C run-time heap with no bookkeeping.
// The global operator new/delete (plain, nothrow, sized, and their array forms) are replaced by
// this library to allocate through XJ::Memory::malloc and release through XJ::Memory::free.
// Blocks from alignedMalloc are released with alignedFree only.
#pragma once

#include <cstddef>

namespace XJ::Memory {
void* malloc(std::size_t size);
// `alignment` must be a power of two; otherwise the result is null.
void* alignedMalloc(std::size_t size, std::size_t alignment);
void free(void* pointer);
void alignedFree(void* pointer);
// The usable size of a block from malloc, realloc or alignedMalloc; 0 for null.
std::size_t msize(void* pointer);
void* realloc(void* pointer, std::size_t size);
// Copies "Generic XJ::Memory\n" into the buffer, cut to size - 1 characters and zero-terminated;
// a buffer of size 0 is left untouched.
void describe(char* buffer, std::size_t size);
} // namespace XJ::Memory
