// The core's file and path helpers: run-time library streams opened by UTF-8 path with the
// long-path switch, file size, rename and delete, the executable's path, path parts and
// sanitising, directory chains, a temporary file name, system error texts and time-stamp
// suffixes for file names. Paths are UTF-8 at this interface; wide texts are UTF-16.
// Log lines go to the "APP" logger with category "Other".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Opens a stream in shared mode. The first call reads the long-path switch from the registry
// ("LongPathsEnabled"); it fixes the UTF-16 path limit of every open at 1,023 units (switch on)
// or 259 (off). A missing file gives null without a log line; other failures log an ERROR.
std::FILE* zq_fopen(const char* path, const char* mode);
// The size of an open stream, its position kept; -1 on failure or for a size beyond 32 bits.
int32_t zq_fileSize(std::FILE* file);
// 0 on success; non-zero on failure, also when a path is over 259 UTF-16 units.
int zq_rename(const char* oldPath, const char* newPath);
int zq_unlink(const char* path);

namespace ZQUtil {
// The executable's path with '/' separators into `buffer` (`size` units with the zero). False
// (with an ERROR line when the system gave an error) when the path cannot be had, also when it
// does not fit the buffer (error 122, the buffer left empty): a cut path is never handed out.
bool getExecutablePathW(char16_t* buffer, std::size_t size);
// The same as UTF-8; false also when the UTF-8 form does not fit the buffer.
bool getExecutablePath(char* buffer, std::size_t size);

// The part after the last '\' or '/'; the whole text when there is none.
std::string_view getFileName(std::string_view path);
// The directory part: a file path gives its directory, "a/b/" gives "a/b", "a\b\" gives "a".
std::string getFilePath(std::string_view path);

// Creates every directory level of a path (a path not ending in a separator names a file, whose
// directory is taken). Existing levels are passed over; false at the first level that cannot be
// made, and for an empty path.
bool createPathIfNotExist(std::string_view path);

// Every '\' becomes '/', in place.
void sanitisePath(std::string& path);
void sanitisePath(char* path);

// The system's text for the calling thread's last error (false when it is 0), or for `error`,
// as UTF-8 into the buffer; false when the text does not fit.
bool getLastErrorMessage(char* buffer, std::size_t size);
bool getErrorMessage(int error, char* buffer, std::size_t size);

// Creates a new unique file "ZQT....tmp" in the user's temporary folder and returns its path;
// empty when that fails.
std::u16string getTempFilePathName();

// The current UTC time: whole seconds since 1970 and the milliseconds as microseconds.
void getUnixTime(uint32_t& seconds, uint32_t& microseconds);

// The local time as "-%Y-%m-%d_%H-%M-%S". The buffer forms return the length written (0 when
// the buffer is too small).
void getTimestampSuffix(std::string& out);
void getTimestampSuffix(std::u16string& out);
std::size_t getTimestampSuffix(char* buffer, std::size_t size);
std::size_t getTimestampSuffix(char16_t* buffer, std::size_t size);
} // namespace ZQUtil
