/*
 * Puts file, path, error-text and clock calls of the platform layer behind functions that mostly
 * report failure by return value. Paths bound for an open, rename or delete first pass one gate
 * that checks their length in UTF-16 units and keeps their bytes. Functions that fill a caller's
 * buffer give a whole text or fail, never a shortened one. The string forms of the timestamp build
 * on the buffer forms.
 */
#include "cstdrq/zq_util_windows.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/string_utils.hpp"
#include "cstdrq/zq_util.hpp"
#include "platform/executable.hpp"
#include "platform/last_error_codes.hpp"
#include "platform/registry.hpp"
#include "platform/stdio_files.hpp"
#include "platform/text_conversion.hpp"
#include "platform/wall_clock.hpp"
#include "xj/logger.hpp"
#include "xj/path.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <span>

namespace {
uint32_t s_fileValue = 0;

ZQ::LogSourceLoc site(int32_t line, const char* function) {
    return ZQ::LogSourceLoc{__FILE__, line, function, "Other", s_fileValue};
}

constexpr std::size_t LONG_PATH_UNITS = 1024;
constexpr std::size_t SHORT_PATH_UNITS = 260;
constexpr std::size_t MODE_UNITS = 16;

// Read once: whether the system allows paths past the classic limit.
bool longPathsEnabled() {
    // Initialised on first use, so the warning appears at most once and a later change to the
    // setting goes unseen until the process restarts. A missing value counts as disabled. Only
    // zq_fopen asks; rename and unlink keep the short limit.
    static const bool enabled = [] {
        uint32_t value = 0;
        const bool found =
            platform::registry::queryDword(platform::registry::Root::LocalMachine,
                                           "System\\CurrentControlSet\\Control\\FileSystem", "LongPathsEnabled", value);
        if (!found || value == 0) {
            ZQ::logMessage(getAppLogger(), site(301, "zq_fopen"), ZQ::LogLevel::WARNING,
                           "Long Paths are disabled! MAX_PATH limitations will be applied.\n");
            return false;
        }
        return true;
    }();
    return enabled;
}

// The path handed to the system: the caller's bytes as they are, never converted, so a name that
// is not UTF-8 opens, renames or removes that file and no look-alike. A path of `units` UTF-16
// units or more (the system's limit) is refused with an ERROR.
bool toSystemPath(const char* path, std::size_t units, std::string& out) {
    if (path == nullptr)
        return false;
    const std::string_view text(path);
    // The conversion only measures, its output being empty. With a limit of 260, a path of 259
    // units passes and one of 260 does not, which leaves a unit for a closing zero.
    const std::size_t needed = text.empty() ? 0 : platform::utf8ToUtf16(text, {}).length;
    if (needed >= units) {
        ZQ::logMessage(getAppLogger(), site(57, "toSystemPath"), ZQ::LogLevel::ERROR,
                       "Failed to convert string: result buffer size is {} and required buffer size is {}\n", units,
                       needed);
        return false;
    }
    out.assign(text);
    return true;
}
} // namespace

std::FILE* zq_fopen(const char* path, const char* mode) {
    ZQ_GUARD;
    const std::size_t units = longPathsEnabled() ? LONG_PATH_UNITS : SHORT_PATH_UNITS;
    std::string systemPath;
    std::string systemMode;
    if (!toSystemPath(path, units, systemPath) || !toSystemPath(mode, MODE_UNITS, systemMode))
        return nullptr;

    // Cleared first, so a nonzero value afterwards comes from this open.
    errno = 0;
    std::FILE* file = platform::openFileShared(systemPath, systemMode.c_str());
    const int error = errno;
    // A file that does not exist gives null without an ERROR, so a caller can probe for one
    // quietly; other reported errors are logged and also give null.
    if (file != nullptr || error == 0 || error == ENOENT)
        return file;

    std::string text = platform::errnoText(error);
    if (text.size() > 63)
        text.resize(63);
    ZQ::logMessage(getAppLogger(), site(283, "openFile"), ZQ::LogLevel::ERROR,
                   "zq_fopen: can't open file '{}' in mode {}: {} ({})\n", path, mode, text, error);
    return nullptr;
}

int32_t zq_fileSize(std::FILE* file) {
    ZQ_GUARD;
    // The size is found by seeking to the end, and the position is put back before the size is
    // judged, so a size too large still leaves the stream where it was. An unreadable position
    // falls back to the start. An empty file gives 0; failure is -1.
    const long position = std::ftell(file);
    if (std::fseek(file, 0, SEEK_END) != 0) {
        ZQ::logMessage(getAppLogger(), site(321, "zq_fileSize"), ZQ::LogLevel::ERROR, "zq_fileSize: fseek failed\n");
        return -1;
    }
    const long size = std::ftell(file);
    if (std::fseek(file, position < 0 ? 0 : position, SEEK_SET) != 0) {
        ZQ::logMessage(getAppLogger(), site(328, "zq_fileSize"), ZQ::LogLevel::ERROR, "zq_fileSize: fseek failed\n");
        return -1;
    }
    // The result is 32-bit: a larger size is refused rather than reported wrongly.
    if (size < 0 || size > INT32_MAX) {
        ZQ::logMessage(getAppLogger(), site(328, "zq_fileSize"), ZQ::LogLevel::ERROR,
                       "zq_fileSize: size {} does not fit 32 bits\n", size);
        return -1;
    }
    return static_cast<int32_t>(size);
}

int zq_rename(const char* oldPath, const char* newPath) {
    ZQ_GUARD;
    std::string from;
    std::string to;
    // Both paths are checked before anything is renamed, so a refused new name leaves the old file
    // in place.
    if (!toSystemPath(oldPath, SHORT_PATH_UNITS, from) || !toSystemPath(newPath, SHORT_PATH_UNITS, to))
        return -1;
    return platform::renameFile(from, to);
}

int zq_unlink(const char* path) {
    ZQ_GUARD;
    std::string target;
    if (!toSystemPath(path, SHORT_PATH_UNITS, target))
        return -1;
    return platform::unlinkFile(target);
}

namespace ZQUtil {
bool getExecutablePathW(char16_t* buffer, std::size_t size) {
    ZQ_GUARD;
    if (buffer == nullptr || size == 0)
        return false;
    const platform::ModuleFileNameResult result = platform::getModuleFileName(std::span<char16_t>(buffer, size));
    // A path cut to fit the buffer is not the executable's path: it fails with the error the
    // system flags it with, never handed out as if it were whole.
    const bool cut = result.length >= size;
    if (result.length == 0 || cut) {
        const std::uint32_t error = cut ? platform::kErrorInsufficientBuffer : result.error;
        if (error != 0)
            ZQ::logPrintf(getAppLogger(), site(138, "ZQUtil::getExecutablePathW"), ZQ::LogLevel::ERROR,
                          "GetModuleFileName failed (GetLastError=%d).\n", static_cast<int>(error));
        buffer[0] = u'\0';
        return false;
    }
    std::replace(buffer, buffer + std::min<std::size_t>(result.length, size), u'\\', u'/');
    return true;
}

bool getExecutablePath(char* buffer, std::size_t size) {
    ZQ_GUARD;
    char16_t wide[SHORT_PATH_UNITS] = {};
    if (!getExecutablePathW(wide, SHORT_PATH_UNITS) || buffer == nullptr || size == 0)
        return false;
    std::string text;
    if (!ZQUtil::systemPathOf(std::u16string_view(wide), text) || text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::string_view getFileName(std::string_view path) { return XJ::FileSystem::getFileName(path); }

std::string getFilePath(std::string_view path) {
    std::string_view considered = path;
    // The last non-blank character is left out of the search, so a closing backslash, or a slash
    // followed by blanks, is not taken as the separator: "a/b\" gives "a". A path that ends
    // exactly in '/' is searched whole, so "a/b/" gives "a/b".
    if (!path.empty() && path.back() != '/') {
        std::size_t end = path.size();
        while (end > 0 && (path[end - 1] == ' ' || path[end - 1] == '\t'))
            --end;
        if (end > 0)
            considered = path.substr(0, end - 1); // the text before the last non-blank character
    }
    const std::size_t separator = considered.find_last_of("\\/");
    return separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator));
}

bool createPathIfNotExist(std::string_view path) {
    ZQ_GUARD;
    std::string work;
    if (!ZQUtil::systemPathOf(path, work))
        return false;
    std::replace(work.begin(), work.end(), '/', '\\');
    if (work.empty())
        return false;
    // Text after the last separator is taken for a file name and dropped, so a directory that is
    // itself to be made must be passed with a closing separator.
    if (work.back() != '\\')
        work = getFilePath(work);
    // A file in the current directory: there is no directory to make.
    if (work.empty())
        return true;

    // The loop begins one past start, which skips a root separator: for "C:\a\b\" it begins at
    // index 3, makes "C:\a" at 4 and "C:\a\b" at 6. When a file name was dropped, no separator
    // closes the text, and the last directory is made after the loop.
    const std::size_t start = work.size() >= 2 && work[1] == ':' ? 2 : 0;
    auto make = [](const std::string& directory) {
        // A directory that already exists counts as made; otherwise the first existing parent
        // would stop the walk.
        const uint32_t error = platform::createDirectory(directory);
        return error == 0 || error == platform::kErrorAlreadyExistsCode;
    };
    for (std::size_t i = start + 1; i < work.size(); ++i)
        if (work[i] == '\\' && !make(work.substr(0, i)))
            return false;
    if (work.back() != '\\' && !make(work))
        return false;
    return true;
}

void sanitisePath(std::string& path) { XJ::FileSystem::toForwardSlashes(path); }

void sanitisePath(char* path) {
    if (path != nullptr)
        toForwardSlashes(path);
}

bool getLastErrorMessage(char* buffer, std::size_t size) {
    const int error = errno;
    if (error == 0)
        return false;
    return getErrorMessage(error, buffer, size);
}

bool getErrorMessage(int error, char* buffer, std::size_t size) {
    const std::string text = platform::errnoText(error);
    if (text.empty() || buffer == nullptr || text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::u16string getTempFilePathName() {
    ZQ_GUARD;
    const std::string directory = platform::tempDirectory();
    std::u16string wide;
    // Tested before the file is created, so an unusable directory gives an empty result and leaves
    // nothing behind.
    if (!ZQUtil::widePathOf(directory, wide) || wide.size() >= SHORT_PATH_UNITS - 1)
        return std::u16string();
    const std::string file = platform::createUniqueTempFile(directory, "ZQT");
    if (file.empty() || !ZQUtil::widePathOf(file, wide))
        return std::u16string();
    return wide;
}

void getUnixTime(uint32_t& seconds, uint32_t& microseconds) {
    const platform::SystemTime now = platform::systemTimeNow();
    seconds = static_cast<uint32_t>(now.unixSeconds);
    microseconds = now.milliseconds * 1000;
}

std::size_t getTimestampSuffix(char* buffer, std::size_t size) {
    std::tm local{};
    if (buffer == nullptr || size == 0 || !platform::localTime(platform::systemTimeNow().unixSeconds, local))
        return 0;
    // A suffix that does not fit leaves the empty text, not the part the run-time library wrote.
    const std::size_t length = std::strftime(buffer, size, "-%Y-%m-%d_%H-%M-%S", &local);
    // The library gives 0 for a text that does not fit. With a four-digit year the suffix has 20
    // characters, so size must be at least 21.
    if (length == 0)
        buffer[0] = '\0';
    return length;
}

std::size_t getTimestampSuffix(char16_t* buffer, std::size_t size) {
    if (buffer == nullptr)
        return 0;
    char narrow[SHORT_PATH_UNITS] = {};
    const std::size_t length = getTimestampSuffix(narrow, std::min(size, SHORT_PATH_UNITS));
    if (length == 0)
        return 0;
    // Runs up to and including length, so the closing zero is copied too.
    for (std::size_t i = 0; i <= length; ++i)
        buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
    return length;
}

void getTimestampSuffix(std::string& out) {
    char narrow[SHORT_PATH_UNITS] = {};
    // On failure the length is 0, so out becomes empty instead of keeping its old text.
    out.assign(narrow, getTimestampSuffix(narrow, SHORT_PATH_UNITS));
}

void getTimestampSuffix(std::u16string& out) {
    char16_t wide[SHORT_PATH_UNITS] = {};
    out.assign(wide, getTimestampSuffix(wide, SHORT_PATH_UNITS));
}
} // namespace ZQUtil
