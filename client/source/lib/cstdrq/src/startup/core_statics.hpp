// The order in which the core's static objects are made before main (GCC init priorities: lower
// numbers first, all before objects without a priority; 101 is the first one a program may use).
// Their exit work runs in the reverse order, after that of every object without a priority.
#pragma once

// The core start-up: the program's first dynamic initialiser.
#define CSTDRQ_STARTUP_PRIORITY 101
// The core's statics: main thread id, the WatcherFini job and the fini-job runner.
#define CSTDRQ_CORE_STATICS_PRIORITY 102
// The thread layer's statics: the main-thread tracker, the address-lock stripes, the "C" locale.
#define CSTDRQ_THREADING_STATICS_PRIORITY 103
// The system-information text for crash reports, gathered once.
#define CSTDRQ_SYSTEM_INFO_PRIORITY 104

namespace cstdrq_startup {
// Records the calling thread as the main thread (the thread that runs static initialisation).
void setMainThreadIdToCurrent();
} // namespace cstdrq_startup
