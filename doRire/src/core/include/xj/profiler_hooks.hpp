// doRire profiler: the table of back-end callbacks. A profiling back end attached at run time
// fills the slots it serves; every slot is null otherwise, and the profiler layer then only keeps
// its registry. Slots are numbered as the back end expects; the layer itself calls six of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace XJ::Profiler {
struct ScopeInfo;
struct ModuleInfo;

// The callback types of the slots the layer calls.
using ReleaseHook = void (*)(void* context);
using ThreadRegisteredHook = void (*)(const char* threadName);
using ThreadEndedHook = void (*)();
using DescriptorHook = void (*)(const void* descriptor, uint64_t* id, uint64_t first, uint64_t second);
using ModuleHook = void (*)(ModuleInfo* module);
using ScopeHook = void (*)(ScopeInfo* scope);

struct Hooks {
    static constexpr size_t kSlotCount = 51;
    // Any slot holds a callback converted to this type and back to its own type before a call.
    using AnyHook = void (*)();

    enum Slot : size_t {
        RELEASE = 1,
        THREAD_REGISTERED = 2,
        THREAD_ENDED = 4,
        DESCRIPTOR = 5,
        MODULE = 8,
        SCOPE = 13,
    };

    template <typename Fn>
    void set(Slot slot, Fn callback) {
        slots[slot] = reinterpret_cast<AnyHook>(callback);
    }
    template <typename Fn>
    Fn get(Slot slot) const {
        return reinterpret_cast<Fn>(slots[slot]);
    }

    // Valid when any slot is set.
    bool isValid() const;
    // Empties every slot; the table is then not valid (checked inline).
    void clear();

    std::array<AnyHook, kSlotCount> slots{};
};
} // namespace XJ::Profiler
