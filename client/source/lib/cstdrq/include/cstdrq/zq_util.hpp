// ZQUtil, the core's small toolbox: path texts (normalising, directory form, absolute test,
// splitting), the executable's location and name, the process command line, directory chains,
// the clipboard, the last system error as text, and the names of the crash and allocation report
// files. Functions marked "static" return a buffer that the next call of the same function
// overwrites; they are not meant for two threads at once. The report names are returned as values.
#pragma once

#include "cstdrq/zq_util_windows.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ZQUtil {
inline constexpr std::size_t MAX_PATH_UNITS = 260;
// The longest UTF-8 form of a path of MAX_PATH_UNITS units (3 bytes a unit), without the zero.
inline constexpr std::size_t MAX_PATH_UTF8_BYTES = MAX_PATH_UNITS * 3;

// Drops empty and "." segments, resolves ".." (a leading one is dropped), joins with '/'. An
// empty result is "."; a bare drive "C:" becomes "C:/"; a leading separator is kept as one '/'.
std::string normalisePath(std::string_view path);
// Empty for an empty path; otherwise '/' separators and a trailing '/'.
std::string formatPath(std::string_view path);
// True for "/x", "\x" and "C:...".
bool isAbsolutePath(std::string_view path);

// Splits a zero-terminated text in place: '\' become '/', the last '/' is overwritten by a
// terminator. Outputs (each may be null) point into the text; a missing part is an empty text.
void splitPath(char* text, char** directory, char** name, char** extension);
void splitPath(char16_t* text, char16_t** directory, char16_t** name, char16_t** extension);

void toForwardSlashes(char* text);
void toForwardSlashes(char16_t* text);

// The executable's full path (UTF-8, '/'), or empty when it cannot be had.
std::string executablePath();
std::string executableDirectory();
// The executable's file name up to its first '.': "tool" for "tool.x64.exe".
std::string executableName();

// The executable's path split once: the directory before the last separator and the file name's
// stem before its last '.'.
struct ModulePathParts {
    char16_t path[MAX_PATH_UNITS] = {};
    char16_t directory[MAX_PATH_UNITS] = {};
    char16_t stem[MAX_PATH_UNITS] = {};
    std::size_t directoryLength = 0;
    std::size_t stemLength = 0;
};
const ModulePathParts& modulePathParts();
// Splits the executable's path anew, for tests that change it (the parts are otherwise split on
// the first call and kept for the process). Not while another thread reads the parts.
void resplitModulePathForTesting();

// The process command line, fetched once: as its bytes, and in wide form only when those bytes
// are UTF-8 (else the wide form is empty: another character in an argument would name another file).
// Both are the arguments joined by single spaces, unquoted: a form to show or log, not one to split
// back into the arguments (an argument holding a space reads as two, an empty one as nothing).
const char* commandLine();
const char16_t* wideCommandLine();

// Paths on their way to the system, which takes a path's bytes as they are: a UTF-8 path is handed
// on unchanged, and a path held as UTF-16 is handed on only when it converts exactly. A path that
// would become another name on the way (bytes that are not UTF-8, an unpaired surrogate) is
// refused with an ERROR that says so, never passed on as its look-alike. A zero inside a counted
// path would end the name early at the system, so a path holding one is refused the same way.
// The bytes of a UTF-8 path, unchanged.
bool systemPathOf(std::string_view path, std::string& out);
// The UTF-8 bytes of a UTF-16 path.
bool systemPathOf(std::u16string_view path, std::string& out);
// The UTF-16 form of a UTF-8 path; refused when it is not well-formed UTF-8.
bool widePathOf(std::string_view path, std::u16string& out);
// A UTF-8 path in a UTF-16 buffer of `units` units with its zero; refused (the buffer empty) when
// it is not well-formed UTF-8 or does not fit whole.
bool widePathOf(std::string_view path, char16_t* out, std::size_t units);

// Creates every directory on the path; the part after the last separator is a file name and is
// not created. Errors are ignored; a path of 1,024 units or more, or one refused above, is not
// touched.
void makeDirectories(const char16_t* path);
void makeDirectories(const char* utf8Path);

// Clipboard: a copy of the bytes under a format; wide text as Unicode text (format 13) with its
// zero. Both fail silently.
void copyToClipboard(const void* data, std::size_t size, uint32_t format);
void copyToClipboard(const char16_t* text);
// The clipboard's Unicode text, or empty.
std::u16string getClipboardText();

// Turns every "\n" into "\r\n" and writes the UTF-16 result into `out`, cut to `size` units
// with the zero.
void toDisplayText(char16_t* out, std::size_t size, const char* text);

// static: "(0x%08X) " with the calling thread's last system error and the system's text for it.
const char* lastErrorText();

// The report locations. The defaults are the executable's directory followed by "/crashes/" and
// "/allocations/" (empty when that does not fit). Each directory is read and replaced whole: a
// reader gets the one in force at one instant, whatever another thread sets meanwhile. A setter
// puts its path in force as it is (it must end with a separator; empty: the default); one of 260
// units or more, or one with no exact system form (an unpaired surrogate), is refused with an
// ERROR, false is returned and the directory in force stays.
std::u16string crashDirectory();
std::u16string allocationsDirectory();
bool setCrashDirectory(const char16_t* path);
bool setAllocationsDirectory(const char16_t* path);

// The executable's stem and the local time as "-%Y-%m-%d_%H-%M-%S".
std::u16string baseFileName();
// "_%08x", unique to this process among running ones (its id and a count of its suffixes).
std::u16string randomSuffix();

// directory + base name + suffix + extension, built from the parts given; empty when it would not
// fit in 260 units (a cut name would name another file).
std::u16string reportFileName(std::u16string_view directory, std::u16string_view baseName, std::u16string_view suffix,
                              std::u16string_view extension);
// The same from one reading of the directory in force, a fresh base name and (when asked) a fresh
// random suffix.
std::u16string crashFileName(bool withRandomSuffix);
std::u16string allocationsFileName(bool withRandomSuffix);
std::u16string allocStateFileName(bool withRandomSuffix);
} // namespace ZQUtil
