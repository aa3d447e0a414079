// The order in which the core's static objects are made before main (GCC init priorities: lower
// numbers first, all before objects without a priority; 101 is the first one a program may use).
// Their exit work runs in the reverse order, after that of every object without a priority.
#pragma once

// The core start-up: the program's first dynamic initialiser.
#define CSTDRQ_STARTUP_PRIORITY 101
// The core's first statics: the executable path text and the main thread id.
#define CSTDRQ_CORE_STATICS_PRIORITY 102
// The system-information text for crash reports, gathered once.
#define CSTDRQ_SYSTEM_INFO_PRIORITY 103
// The crash dialog's map of subclassed controls (never destroyed).
#define CSTDRQ_CRASH_DIALOG_MAP_PRIORITY 104
// The WatcherFini job and the exit-time runner of the fini-job list.
#define CSTDRQ_FINI_JOBS_PRIORITY 105
// The general message box's three maps (never destroyed).
#define CSTDRQ_MESSAGE_BOX_MAPS_PRIORITY 106
// The thread layer's statics (never destroyed): the main-thread tracker, the address-lock stripes,
// the "C" locale.
#define CSTDRQ_THREADING_STATICS_PRIORITY 107

namespace cstdrq_startup {
// Records the calling thread as the main thread (the thread that runs static initialisation).
void setMainThreadIdToCurrent();

// The full path of the running executable (forward slashes, UTF-8) as captured before main; empty
// before the capture or when the path could not be had. Kept in a fixed buffer so that the crash
// reporter can read it without allocating.
const char* startupExecutablePath();
} // namespace cstdrq_startup
