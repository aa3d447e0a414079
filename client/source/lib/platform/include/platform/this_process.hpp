// Platform layer: who "this process" is, for the words that hold the process they belong to (a
// state, an owner, a count). A child made by fork() copies every such word and has none of the
// threads, timers or steps its parent's words name, so it must read them as another process's.
//
// The process id does not tell them apart everywhere: the first process of a PID namespace has id
// 1, and a child it forks into a new PID namespace of its own has id 1 too. So the identity is a
// generation that every fork changes: the child's handler of fork() (registered when the program
// starts) moves it on, and a process whose id is not the one its identity was taken with (a child
// made by a raw system call, which runs no fork handler) moves it on at its first asking. An
// ancestor's words all hold an identity older than the child's, so a word another process wrote
// is never read as this one's. The identity is never 0 (a word's "nobody") and fits in 28 bits.
//
// Async-signal-safe (an atomic word and getpid), no lock, no allocation.
#pragma once

#include <cstdint>

namespace platform::ThisProcess {
// The calling process's identity: never 0, below 2^28, changed by every fork.
std::uint32_t id() noexcept;
} // namespace platform::ThisProcess
