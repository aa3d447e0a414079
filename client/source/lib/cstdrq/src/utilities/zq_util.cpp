#include "cstdrq/zq_util.hpp"

#include "cstdrq/guard.hpp"
#include "platform/clipboard.hpp"
#include "platform/process_command_line.hpp"
#include "platform/process_info.hpp"
#include "platform/stdio_files.hpp"
#include "platform/text_conversion.hpp"
#include "utilities/whole_text.hpp"
#include "xj/logger.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace ZQUtil {
namespace {
constexpr std::size_t WORK_BUFFER_UNITS = 1024;
constexpr std::size_t LAST_ERROR_BYTES = 4096;
constexpr std::size_t RANDOM_SUFFIX_UNITS = 10;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

template <typename Char>
std::size_t length(const Char* text) {
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

char s_lastErrorText[LAST_ERROR_BYTES] = {};
} // namespace

std::string normalisePath(std::string_view path) {
    ZQ_GUARD;
    std::string result;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            const std::size_t slash = result.rfind('/');
            result.erase(slash == std::string::npos ? 0 : slash);
        } else if (!segment.empty() && segment != ".") {
            if (!result.empty())
                result.push_back('/');
            result.append(segment);
        }
        start = end + 1;
    }

    if (result.empty())
        return ".";
    if (result.size() == 2 && result[1] == ':')
        return result + "/";
    if (!path.empty() && isSeparator(path[0]))
        result.insert(result.begin(), '/');
    return result;
}

std::string formatPath(std::string_view path) {
    ZQ_GUARD;
    if (path.empty())
        return std::string();
    std::string result(path);
    sanitisePath(result);
    if (result.back() != '/')
        result.push_back('/');
    return result;
}

bool isAbsolutePath(std::string_view path) {
    return !path.empty() && (isSeparator(path[0]) || (path.size() >= 2 && path[1] == ':'));
}

namespace {
template <typename Char>
void splitPathImpl(Char* text, Char** directory, Char** name, Char** extension) {
    toForwardSlashes(text);
    const std::size_t size = length(text);
    Char* const terminator = text + size; // an empty text inside the caller's buffer

    Char* lastSlash = nullptr;
    Char* lastDot = nullptr;
    for (Char* p = text; p != terminator; ++p) {
        if (*p == Char('/'))
            lastSlash = p;
        else if (*p == Char('.'))
            lastDot = p;
    }

    Char* nameStart = text;
    if (lastSlash != nullptr) {
        *lastSlash = 0;
        nameStart = lastSlash + 1;
    }
    Char* ext = terminator;
    if (lastDot != nullptr && lastDot > nameStart) {
        *lastDot = 0;
        ext = lastDot + 1;
    }
    if (directory != nullptr)
        *directory = lastSlash != nullptr ? text : terminator;
    if (name != nullptr)
        *name = nameStart;
    if (extension != nullptr)
        *extension = ext;
}
} // namespace

void splitPath(char* text, char** directory, char** name, char** extension) {
    ZQ_GUARD;
    splitPathImpl(text, directory, name, extension);
}

void splitPath(char16_t* text, char16_t** directory, char16_t** name, char16_t** extension) {
    ZQ_GUARD;
    splitPathImpl(text, directory, name, extension);
}

namespace {
template <typename Char>
void forwardSlashes(Char* text) {
    for (; *text != 0; ++text)
        if (*text == Char('\\'))
            *text = Char('/');
}
} // namespace

void toForwardSlashes(char* text) { forwardSlashes(text); }

void toForwardSlashes(char16_t* text) { forwardSlashes(text); }

std::string executablePath() {
    ZQ_GUARD;
    // Room for the longest UTF-8 form of the system's path and the zero: a path of non-ASCII
    // names is not lost to the buffer.
    char buffer[MAX_PATH_UTF8_BYTES + 1] = {};
    if (!getExecutablePath(buffer, sizeof(buffer)))
        return std::string();
    std::string path(buffer);
    sanitisePath(path);
    return path;
}

std::string executableDirectory() {
    ZQ_GUARD;
    return getFilePath(executablePath());
}

std::string executableName() {
    ZQ_GUARD;
    const std::string path = executablePath();
    const std::string_view file = getFileName(path);
    return std::string(file.substr(0, file.find('.')));
}

namespace {
ModulePathParts splitModulePath() {
    ModulePathParts p;
    if (!getExecutablePathW(p.path, MAX_PATH_UNITS))
        p.path[0] = 0;
    const std::u16string_view path(p.path, length(p.path));
    const std::size_t separator = path.find_last_of(u"\\/");
    std::u16string_view directory =
        separator == std::u16string_view::npos ? std::u16string_view() : path.substr(0, separator);
    const std::u16string_view file = separator == std::u16string_view::npos ? path : path.substr(separator + 1);
    std::u16string_view stem = file.substr(0, file.rfind(u'.'));
    // Without the executable's path (it has no exact form, or does not fit), or without its
    // directory, the reports go to the working directory under a fixed name, never to the root of
    // the file system under a name that is only a time stamp.
    if (separator == std::u16string_view::npos || stem.empty()) {
        ZQ::LogSourceLoc where;
        where.category = "CStdRQ";
        ZQ::logPrintf(getAppLogger(), where, ZQ::LogLevel::ERROR,
                      "The executable's path cannot be used: reports are written in the working directory.\n");
        directory = u".";
        if (stem.empty())
            stem = u"program";
    }
    std::copy(directory.begin(), directory.end(), p.directory);
    std::copy(stem.begin(), stem.end(), p.stem);
    p.directoryLength = directory.size();
    p.stemLength = stem.size();
    return p;
}

ModulePathParts& splitModulePathOnce() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ModulePathParts& s_parts = *new ModulePathParts(splitModulePath());
    return s_parts;
}
} // namespace

const ModulePathParts& modulePathParts() { return splitModulePathOnce(); }

void resplitModulePathForTesting() { splitModulePathOnce() = splitModulePath(); }

// The command-line texts are never destroyed: an exit job or a crash report that runs after the
// static destructors (which would end texts first made in main before the core's shut-down) reads
// them whole.
const char* commandLine() {
    static const std::string& text = *new std::string(platform::processCommandLine());
    return text.c_str();
}

namespace {
// The command line's wide form, made only when it converts exactly: its arguments (paths among
// them) are bytes, and bytes that are not UTF-8 would come back as other characters, naming other
// files. Such a line has no wide form; it is given as empty, with an ERROR.
std::u16string exactWideCommandLine() {
    std::optional<std::u16string> exact = platform::exactUtf16(platform::processCommandLine());
    if (exact)
        return std::move(*exact);
    ZQ::LogSourceLoc site;
    site.category = "CStdRQ";
    ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::ERROR,
                  "The command line holds bytes that are not UTF-8: it has no wide form.\n");
    return std::u16string();
}
} // namespace

const char16_t* wideCommandLine() {
    static const std::u16string& text = *new std::u16string(exactWideCommandLine());
    return text.c_str();
}

namespace {
void logRefusedPath(std::string_view why) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, "Path refused: {}\n", why);
}

// Creates each directory before a separator of the UTF-8 path, handed on as its bytes are.
void makeDirectoriesOf(std::string_view path) {
    if (path.size() >= WORK_BUFFER_UNITS)
        return;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (!isSeparator(path[i]) || path[i - 1] == ':')
            continue;
        platform::createDirectory(path.substr(0, i));
    }
}
} // namespace

// Whether a counted path holds a zero, which would end it early at the system; refused with a line.
template <typename Text>
bool refusedForItsZero(Text path) {
    if (path.find(typename Text::value_type{0}) == Text::npos)
        return false;
    logRefusedPath("a path holds a zero, which would end it early and name another file");
    return true;
}

bool systemPathOf(std::string_view path, std::string& out) {
    if (refusedForItsZero(path))
        return false;
    out.assign(path);
    return true;
}

bool systemPathOf(std::u16string_view path, std::string& out) {
    if (refusedForItsZero(path))
        return false;
    std::optional<std::string> exact = platform::exactUtf8(path);
    if (!exact) {
        logRefusedPath("a UTF-16 path holds an unpaired surrogate, which would name another file");
        return false;
    }
    out = std::move(*exact);
    return true;
}

bool widePathOf(std::string_view path, std::u16string& out) {
    if (refusedForItsZero(path))
        return false;
    std::optional<std::u16string> exact = platform::exactUtf16(path);
    if (!exact) {
        logRefusedPath("a path holds bytes that are not UTF-8, which would name another file");
        return false;
    }
    out = std::move(*exact);
    return true;
}

bool widePathOf(std::string_view path, char16_t* out, std::size_t units) {
    if (out == nullptr || units == 0)
        return false;
    out[0] = 0;
    std::u16string wide;
    if (!widePathOf(path, wide))
        return false;
    if (wide.size() >= units) {
        logRefusedPath("a path is longer than its buffer, and cut it would name another file");
        return false;
    }
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = 0;
    return true;
}

void makeDirectories(const char16_t* path) {
    ZQ_GUARD;
    const std::u16string_view wide(path, length(path));
    std::string utf8;
    if (wide.size() < WORK_BUFFER_UNITS && systemPathOf(wide, utf8))
        makeDirectoriesOf(utf8);
}

void makeDirectories(const char* utf8Path) {
    ZQ_GUARD;
    makeDirectoriesOf(utf8Path);
}

void copyToClipboard(const void* data, std::size_t size, uint32_t format) {
    ZQ_GUARD;
    platform::clipboard::setData(format, data, size);
}

void copyToClipboard(const char16_t* text) {
    ZQ_GUARD;
    copyToClipboard(text, (length(text) + 1) * sizeof(char16_t), platform::clipboard::kFormatUnicodeText);
}

std::u16string getClipboardText() {
    ZQ_GUARD;
    std::vector<unsigned char> bytes;
    if (!platform::clipboard::getData(platform::clipboard::kFormatUnicodeText, bytes))
        return std::u16string();
    std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    text.resize(std::min(text.size(), text.find(u'\0')));
    return text;
}

void toDisplayText(char16_t* out, std::size_t size, const char* text) {
    ZQ_GUARD;
    if (out == nullptr || size == 0)
        return;
    std::string display;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            display.push_back('\r');
        display.push_back(*p);
    }
    const std::u16string wide = platform::toUtf16(display);
    const std::size_t count = std::min(wide.size(), size - 1);
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(count), out);
    out[count] = 0;
}

const char* lastErrorText() {
    ZQ_GUARD;
    const int error = errno;
    const int prefix =
        std::snprintf(s_lastErrorText, sizeof(s_lastErrorText), "(0x%08X) ", static_cast<unsigned>(error));
    const std::string message = platform::errnoText(error);
    std::snprintf(s_lastErrorText + prefix, sizeof(s_lastErrorText) - static_cast<std::size_t>(prefix), "%s",
                  message.c_str());
    if (char* lineFeed = std::strrchr(s_lastErrorText, '\n')) {
        if (lineFeed > s_lastErrorText && lineFeed[-1] == '\r')
            --lineFeed;
        *lineFeed = '\0';
    }
    return s_lastErrorText;
}

namespace {
// The report directories as set (empty: the default). Never destroyed: a report settled after the
// static destructors (an exit on another thread) still reads them.
WholeText& crashDirectoryText() {
    static WholeText& text = *new WholeText;
    return text;
}

WholeText& allocationsDirectoryText() {
    static WholeText& text = *new WholeText;
    return text;
}

// Puts `path` in force whole when it fits and has an exact system form; anything else is refused
// with an ERROR and the directory in force stays, so a report still goes where it went.
bool setDirectory(WholeText& directory, const char16_t* path) {
    if (path == nullptr) {
        logRefusedPath("a report directory is missing");
        return false;
    }
    const std::u16string_view text(path, length(path));
    if (text.size() >= MAX_PATH_UNITS) {
        logRefusedPath("a report directory is longer than its buffer, and cut it would name another one");
        return false;
    }
    std::string system;
    if (!systemPathOf(text, system))
        return false;
    directory.set(std::u16string(text));
    return true;
}

// The directory in force: the one set, else the executable's directory followed by `suffix`
// (empty when that does not fit).
std::u16string directoryInForce(const WholeText& directory, std::u16string_view suffix) {
    std::u16string set = directory.get();
    if (!set.empty())
        return set;
    const ModulePathParts& parts = modulePathParts();
    if (parts.directoryLength + suffix.size() >= MAX_PATH_UNITS)
        return std::u16string();
    std::u16string fallback(parts.directory, parts.directoryLength);
    fallback += suffix;
    return fallback;
}
} // namespace

std::u16string crashDirectory() {
    ZQ_GUARD;
    return directoryInForce(crashDirectoryText(), u"/crashes/");
}

std::u16string allocationsDirectory() {
    ZQ_GUARD;
    return directoryInForce(allocationsDirectoryText(), u"/allocations/");
}

bool setCrashDirectory(const char16_t* path) {
    ZQ_GUARD;
    return setDirectory(crashDirectoryText(), path);
}

bool setAllocationsDirectory(const char16_t* path) {
    ZQ_GUARD;
    return setDirectory(allocationsDirectoryText(), path);
}

std::u16string baseFileName() {
    ZQ_GUARD;
    const ModulePathParts& parts = modulePathParts();
    std::u16string suffix;
    getTimestampSuffix(suffix);
    std::u16string name(parts.stem, parts.stemLength);
    name += suffix;
    return name;
}

std::u16string randomSuffix() {
    ZQ_GUARD;
    // The suffix tells this process's reports from those of another process of the same program
    // made in the same second: the process id (below 2^22 on this system) in the high bits, so no
    // two running processes share a suffix, and a count of this process's suffixes in the low ten.
    static std::atomic<unsigned> s_suffixCount{0};
    const unsigned value = ((platform::currentProcessId() & 0x3FFFFFu) << 10) | (s_suffixCount.fetch_add(1) & 0x3FFu);
    char narrow[RANDOM_SUFFIX_UNITS + 1] = {};
    std::snprintf(narrow, sizeof(narrow), "_%08x", value);
    return std::u16string(narrow, narrow + std::strlen(narrow));
}

std::u16string reportFileName(std::u16string_view directory, std::u16string_view baseName, std::u16string_view suffix,
                              std::u16string_view extension) {
    ZQ_GUARD;
    if (directory.size() + baseName.size() + suffix.size() + extension.size() >= MAX_PATH_UNITS)
        return std::u16string(); // a cut file name would name a different file
    std::u16string name;
    name.reserve(MAX_PATH_UNITS);
    name.append(directory).append(baseName).append(suffix).append(extension);
    return name;
}

std::u16string crashFileName(bool withRandomSuffix) {
    return reportFileName(crashDirectory(), baseFileName(), withRandomSuffix ? randomSuffix() : std::u16string(),
                          u".crash");
}

std::u16string allocationsFileName(bool withRandomSuffix) {
    return reportFileName(allocationsDirectory(), baseFileName(), withRandomSuffix ? randomSuffix() : std::u16string(),
                          u".allocations");
}

std::u16string allocStateFileName(bool withRandomSuffix) {
    return reportFileName(allocationsDirectory(), baseFileName(), withRandomSuffix ? randomSuffix() : std::u16string(),
                          u".allocstate");
}
} // namespace ZQUtil
