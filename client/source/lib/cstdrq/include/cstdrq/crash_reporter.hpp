// The crash reporter: the end of the fatal road. The first thread that reports a critical message
// (and has no critical-message handler installed) gathers one text report - the message, its
// guard stack, system and memory facts - writes it to a ".crash" file, asks the memory tracker
// for its allocation files and, when a dump level is set, tries for a minidump. Then it either
// hands the report to the current critical-error handler (the crash dialog) or, on an unattended
// machine, appends it to "debug.log" and aborts. It never returns.
//
// This platform has no minidump writer: a dump request finds the dump function missing, and the
// report says that no dump was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cstdrq/critical_message.hpp"

namespace XJ {
class StringBuilder;
}

namespace platform {
class Event;
}

namespace CriticalErrorHelper {
inline constexpr std::size_t REPORT_BUFFER_SIZE = 32768;
// Room of the report kept for the sections after the message (guard stack, system information,
// dump line): a long message is cut before it, so those sections are never lost.
inline constexpr std::size_t REPORT_SECTIONS_RESERVE = 17408;

// Minidump types of the dump levels: 1 normal, 2 with full memory.
inline constexpr uint32_t MINIDUMP_NORMAL = 0;
inline constexpr uint32_t MINIDUMP_WITH_FULL_MEMORY = 2;

// Outcomes of a minidump request.
inline constexpr uint32_t DUMP_WRITTEN = 0;
inline constexpr uint32_t DUMP_NOT_STARTED = 1; // the request's name or exception record is unusable
inline constexpr uint32_t DUMP_FUNCTION_MISSING = 3;
inline constexpr uint32_t DUMP_FILE_NOT_CREATED = 4;
inline constexpr uint32_t DUMP_CALL_FAILED = 5;

using BeforeCrashCallback = void (*)();

// Handed to the dump thread: fields as the dump function needs them, then the outcome it records.
struct MiniDumpRequest {
    uint32_t dumpType = MINIDUMP_NORMAL;
    const char16_t* fileName = nullptr;
    uint32_t threadId = 0;
    const void* exceptionPointers = nullptr;
    platform::Event* completionEvent = nullptr;
    uint32_t outcome = DUMP_NOT_STARTED;
    uint32_t lastError = 0;
};

// Takes the fatal road (as a critical message does: a failure that finds another report under way,
// or the exit taking down what a report uses, goes no further), writes the report and ends the
// process with `exitCode` (-1 ends with status 255), by abort on an unattended machine, or in the
// debugger when the handler asks for it. The location is not used.
[[noreturn]] void reportCrash(const CriticalMessageLocation& location, const char* message, int8_t exitCode) noexcept;

// Settings: written before a crash, read by the reporter without locks.
void setSaveCrashInfo(bool value);
void setRefreshSymbolsOnCrash(bool value);
void setPrepareForCrash(bool value);
void setDumpLevel(uint32_t level);
uint32_t dumpLevel();
// The crashing thread's exception context: on this platform the `ucontext_t` its crash signal's
// handler was given, whose frames stay live while the report is made on that thread.
void setExceptionPointers(const void* exceptionPointers);
void setBeforeCrashCallback(BeforeCrashCallback callback);
void setUnattended(bool value);
bool isUnattended();

// A dump level from configuration: below 3 as it is, else `defaultLevel`, logged at INFO as
// "Unknown dump level %u. Using default dump level: %u\n" unless quiet.
uint32_t toDumpLevel(uint32_t level, uint32_t defaultLevel, bool quiet);

// Each runs at most once per process. The crash preparation's steps that run while the other
// threads still run (the symbols, the tracker's crash stage, the before-crash callback); the other
// threads are stopped only by a report, once it has settled everything it uses after the stop.
void prepareForCrash();
void refreshSymbols();

// "Application %s crashed at <local time, %FT%T%z>\n\nMessage:\n".
void appendCrashHeader(XJ::StringBuilder& builder);
// The "System info:" and "Memory info:" lines of a VersionInfo.
void appendSystemInfo(XJ::StringBuilder& builder);
// With exception pointers set: the crashing thread's native trace walked from the exception
// context (at most 256 frames, in a 4,096-byte text), starting at the faulting function.
void appendNativeStackTrace(XJ::StringBuilder& builder);

// Writes the ".crash" file (the report, the start-up system information under "System info:" with
// CR LF line ends, and the extended text when given). Every section is written even when an
// earlier one fails; a file that cannot be written is logged at ERROR as
// "Failed to save crash info: %s\n". True when the whole file was written.
bool saveCrashInfo(const char* reportText, const char* extendedText);
// Appends "\n<ctime text><text>\n" to "debug.log" in the current directory and to standard error,
// only while the unattended setting is on.
void logToFile(const char* text);

// crash directory + base name + (random suffix) + ".dmp"; empty when it would not fit.
std::u16string dumpFileName(bool withRandomSuffix);
// The dump thread's function: `request` is a MiniDumpRequest.
void saveDumpFile(void* request);
// Writes a minidump on the calling thread and records the outcome in the request.
bool writeMiniDump(MiniDumpRequest& request);
// Whether the minidump function is available; the lookup is made once.
bool loadMiniDumpWriteDump();

// Where the last report and minidump were written; empty when they were not (the crash dialog
// shows them).
const char16_t* savedCrashInfoPath();
const char16_t* savedDumpPath();
} // namespace CriticalErrorHelper
