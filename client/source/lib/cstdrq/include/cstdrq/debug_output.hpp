// The core's legacy printf-style debug output: one formatted message per call, written to the
// debugger's output channel. Callers end their format with "\n"; nothing is added. Any thread may
// call it; a message longer than the 16,384-byte buffer is cut. When the debug configuration asks
// for it (DebugConfig::echoToStandardError), each part is also written to standard error.
#pragma once

#include <cstdarg>

// Priorities of debug messages; the same numbers as the logger's levels.
enum class DebugMessagePriority : int {
    TRACE = 0,
    DEBUG = 1,
    INFO = 2,
    NOTICE = 3,
    WARNING = 4,
    ERROR = 5,
    CRITICAL = 6,
    HACK = 7,
    ASSET = 8,
};

// The message without prefix or category.
void debugMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "NAME: " (the priority's name, empty outside 0 to 8), then "[category] " when a category is
// given, then the message. Once the debug filter is set up, a message it refuses is dropped.
void debugMsgWithPriority(DebugMessagePriority priority, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vDebugMsgWithPriority(const char* format, va_list args, DebugMessagePriority priority, const char* category)
    __attribute__((format(printf, 1, 0)));
