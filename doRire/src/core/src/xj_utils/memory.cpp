/*
 * Wraps the C allocator and routes the replaced global new and delete through the same wrappers.
 * Because these all end in the C heap, plain and aligned blocks are released by the same
 * std::free.
 */
#include "xj/memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace XJ::Memory {
void* malloc(std::size_t size) { return std::malloc(size); }

void* alignedMalloc(std::size_t size, std::size_t alignment) {
    // posix_memalign accepts only powers of two that are multiples of the pointer size. Others are
    // refused here, and small powers are raised: with 8-byte pointers, 4 becomes 8.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* pointer = nullptr;
    return ::posix_memalign(&pointer, alignment, size) == 0 ? pointer : nullptr;
}

void free(void* pointer) { std::free(pointer); }

void alignedFree(void* pointer) { std::free(pointer); }

std::size_t msize(void* pointer) { return pointer ? ::malloc_usable_size(pointer) : 0; }

void* realloc(void* pointer, std::size_t size) { return std::realloc(pointer, size); }

void describe(char* buffer, std::size_t size) {
    static constexpr char kDescription[] = "Generic XJ::Memory\n";
    if (buffer == nullptr || size == 0)
        return;
    // Leaves room for the terminator: a buffer of 5 gets "Gene" and a 0.
    const std::size_t length = std::min(size - 1, sizeof(kDescription) - 1);
    std::memcpy(buffer, kDescription, length);
    std::memset(buffer + length, 0, size - length); // the last byte of the buffer is always 0
}
} // namespace XJ::Memory

namespace {
void* allocateOrThrow(std::size_t size) {
    // malloc(0) may return null, which would look like a failure, while operator new must return a
    // real pointer.
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* pointer = XJ::Memory::malloc(size))
            return pointer;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        // The handler may free memory, install another handler or throw; if it returns, the
        // allocation is tried again.
        handler();
    }
}

void* allocateOrNull(std::size_t size) noexcept { return XJ::Memory::malloc(size == 0 ? 1 : size); }
} // namespace

// Global allocation replacements. The aligned forms keep the run-time library's own versions.
void* operator new(std::size_t size) { return allocateOrThrow(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }

void operator delete(void* pointer) noexcept { XJ::Memory::free(pointer); }

void operator delete(void* pointer, const std::nothrow_t&) noexcept { XJ::Memory::free(pointer); }

void operator delete(void* pointer, std::size_t) noexcept { XJ::Memory::free(pointer); }

void* operator new[](std::size_t size) { return allocateOrThrow(size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }

void operator delete[](void* pointer) noexcept { XJ::Memory::free(pointer); }

void operator delete[](void* pointer, const std::nothrow_t&) noexcept { XJ::Memory::free(pointer); }

void operator delete[](void* pointer, std::size_t) noexcept { XJ::Memory::free(pointer); }
