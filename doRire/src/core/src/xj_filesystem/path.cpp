/*
 * Takes path text apart and rewrites it without asking the file system, finds the running
 * executable's path, and converts paths between UTF-8 and UTF-16. Both '\' and '/' are read as
 * separators, and rebuilt paths use '/', except from toNativeSeparators. The functions returning
 * string_view give a part of the caller's text, which must outlive the result. The executable's
 * directory and name are cut from its full path with those same functions, so they are empty when
 * the lookup fails.
 */
#include "xj/path.hpp"

#include "xj/logger.hpp"
#include "xj/string_utils.hpp"

#include "platform/executable.hpp"
#include "platform/last_error_codes.hpp"
#include "platform/text_conversion.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace XJ::FileSystem {
namespace {
constexpr std::string_view kSeparators = "\\/";
// Counted in UTF-16 units. The executable lookup needs one of them for the terminator, while
// utf8ToWide accepts a text of exactly 260.
constexpr std::size_t kMaxPathUnits = 260;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Position of the '.' that starts the extension, or npos when the last '.' is not after the last
// separator.
std::size_t extensionDot(std::string_view path) {
    // A dot inside a directory name does not count: in "a.b/c" the dot is at 1 and the separator
    // at 3, so there is no extension.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return dot;
    const std::size_t separator = path.find_last_of(kSeparators);
    return separator == std::string_view::npos || dot > separator ? dot : std::string_view::npos;
}
} // namespace

bool isAbsolute(std::string_view path) {
    if (path.empty())
        return false;
    // A colon anywhere makes the path absolute, so "C:x" counts as well as "/x".
    return path.find(':') != std::string_view::npos || isSeparator(path.front());
}

// An empty path is neither absolute nor relative.
bool isRelative(std::string_view path) { return !path.empty() && !isAbsolute(path); }

std::string_view getFileName(std::string_view path) {
    const std::size_t separator = path.find_last_of(kSeparators);
    // A path ending in a separator has an empty file name: "a/b/" gives "".
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view getParentPath(std::string_view path) {
    // Trailing separators are dropped first, so "a/b/" and "a/b" both give "a". A path of
    // separators alone has no parent.
    const std::size_t lastKept = path.find_last_not_of(kSeparators);
    if (lastKept == std::string_view::npos)
        return {};
    path = path.substr(0, lastKept + 1);
    const std::size_t separator = path.find_last_of(kSeparators);
    if (separator == std::string_view::npos)
        return {};
    // The root keeps its separator: "/a" gives "/", where cutting at 0 would give empty text.
    if (separator == 0)
        return path.substr(0, 1);
    return path.substr(0, separator);
}

std::string_view getExtension(std::string_view path) {
    const std::size_t dot = extensionDot(path);
    // The dot is left out, so "a." and "a" both give an empty extension.
    return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

std::string_view removeExtension(std::string_view path) {
    const std::size_t dot = extensionDot(path);
    return dot == std::string_view::npos ? path : path.substr(0, dot);
}

std::string normalizePath(std::string_view path) {
    std::vector<std::string_view> pieces;
    StringUtils::split(path, kSeparators, pieces);

    std::vector<std::string_view> kept;
    for (std::string_view piece : pieces) {
        if (piece.empty() || piece == ".")
            continue;
        // A ".." removes the piece before it, but one with nothing left to remove is kept:
        // "a/../../b" becomes "../b".
        if (piece == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }

    std::string result;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i != 0)
            result += '/';
        result += kept[i];
    }
    // Joining the pieces loses a root's slash, so it is put back: "C:\" becomes "C:/", and a path
    // that began with separators begins with one '/'.
    if (result.size() == 2 && result[1] == ':')
        result += '/';
    else if (!path.empty() && isSeparator(path.front()))
        result.insert(result.begin(), '/');
    // Pieces that cancel out, as in "a/..", and an empty input both give the current directory.
    if (result.empty())
        result.push_back('.');
    return result;
}

void toNativeSeparators(std::string& path) { std::replace(path.begin(), path.end(), '/', '\\'); }

void toForwardSlashes(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

std::string toDirectoryPath(std::string_view path) {
    std::string result(path);
    // Empty text stays empty; adding a slash would turn it into the root.
    if (result.empty())
        return result;
    toForwardSlashes(result);
    if (result.back() != '/')
        result += '/';
    return result;
}

bool isDriveLetterPath(std::u16string_view path) {
    // The length is checked first because path[1] is read next. What follows the colon is not
    // looked at, so "C:" alone passes.
    if (path.size() < 2 || path[1] != u':')
        return false;
    const char16_t c = path[0];
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool getExecutablePath(char* buffer, std::size_t size) {
    char16_t wide[kMaxPathUnits];
    const platform::ModuleFileNameResult result = platform::getModuleFileName(wide);
    // A path cut to fit the buffer is not the executable's path: report it as the failure the
    // system flags it with instead of handing out the truncated text.
    const bool cut = result.length >= kMaxPathUnits;
    if (result.length == 0 || cut) {
        // A cut path gets a fixed code, so it is logged even if the system reported no error; a
        // failure without a code returns false silently.
        const std::uint32_t error = cut ? platform::kErrorInsufficientBuffer : result.error;
        if (error == 0)
            return false;
        static std::uint32_t s_fileValue = 0;
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other", s_fileValue},
                      ZQ::LogLevel::ERROR, "GetModuleFileName failed (GetLastError=%d).\n", static_cast<int>(error));
        return false;
    }
    // The path is only handed out whole: a buffer its UTF-8 form does not fit is a failure (and
    // holds the empty text), so that no caller takes "" for the executable's path.
    if (!StringUtils::wtoutf8(wide, result.length, buffer, size))
        return false;
    // Stops at the terminator, since the rest of the buffer was not filled with path text.
    std::replace(buffer, buffer + std::char_traits<char>::length(buffer), '\\', '/');
    return true;
}

std::string getExecutablePath() {
    // Room for the longest UTF-8 form of the system's 259 units (3 bytes each) and the zero.
    char buffer[kMaxPathUnits * 3 + 1];
    if (!getExecutablePath(buffer, sizeof(buffer)))
        return {};
    return buffer;
}

std::string getExecutableDirectory() {
    const std::string path = getExecutablePath();
    // The parent is a view into the local path, so it is copied before that string goes away:
    // "C:/app/x.exe" gives "C:/app".
    return std::string(getParentPath(path));
}

std::string getExecutableName() {
    const std::string path = getExecutablePath();
    std::string_view name = getFileName(path);
    // Only the last suffix is dropped: "tool.v2.exe" gives "tool.v2".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

namespace Detail {
std::error_code utf8ToWide(std::string_view text, std::u16string& out) {
    // Cleared up front, so every error returns with an empty result.
    out.clear();
    if (text.empty())
        return std::make_error_code(std::errc::invalid_argument);
    std::optional<std::u16string> exact = platform::exactUtf16(text);
    if (!exact)
        return std::make_error_code(std::errc::illegal_byte_sequence);
    // The limit applies to UTF-16 units, not to the UTF-8 bytes passed in: 260 characters of 3
    // bytes each, 780 bytes, still fit if each takes one unit.
    if (exact->size() > kMaxPathUnits)
        return std::make_error_code(std::errc::filename_too_long);
    out = std::move(*exact);
    return {};
}

// Text that cannot be converted gives an empty string, just as empty text does; the overload below
// tells the two apart.
std::string wideToUtf8(std::u16string_view text) { return platform::exactUtf8(text).value_or(std::string()); }

bool wideToUtf8(const char16_t* text, std::string& out) {
    if (text == nullptr)
        return false;
    // The view runs up to the zero unit, so the text must be terminated. On failure `out` keeps
    // its old value.
    std::optional<std::string> exact = platform::exactUtf8(std::u16string_view(text));
    if (!exact) {
        static std::uint32_t s_fileValue = 0;
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other", s_fileValue},
                      ZQ::LogLevel::ERROR, "A path that is not valid UTF-16 text is refused.\n");
        return false;
    }
    out = std::move(*exact);
    return true;
}
} // namespace Detail
} // namespace XJ::FileSystem
