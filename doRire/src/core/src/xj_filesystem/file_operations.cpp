#include "xj/file_operations.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "file_path_check.hpp"
#include "xj/hooks.hpp"
#include "xj/path.hpp"
#include "platform/file_system.hpp"
#include "platform/tree_removal.hpp"

namespace XJ::FileSystem {
namespace {

FileType typeOfKind(platform::fs::Kind kind) {
    switch (kind) {
    case platform::fs::Kind::Directory:
        return FileType::Directory;
    case platform::fs::Kind::File:
        return FileType::File;
    case platform::fs::Kind::None:
        break;
    }
    return FileType::None;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    }
    return true;
}

// mkdir that accepts an existing directory (links followed); an existing non-directory is EEXIST.
int makeOneDirectory(const std::string& osPath) {
    const int err = platform::fs::makeDirectory(osPath);
    if (err != EEXIST)
        return err;
    platform::fs::Status status;
    if (platform::fs::queryStatus(osPath, true, status) == 0 && status.kind == platform::fs::Kind::Directory) {
        return 0;
    }
    return EEXIST;
}

std::string_view trimTrailingSlashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

} // namespace

namespace Detail {

FileType getFileType(std::string_view path) {
    std::string osPath;
    if (toOsPath(path, osPath))
        return FileType::None;
    platform::fs::Status status;
    if (platform::fs::queryStatus(osPath, true, status) != 0)
        return FileType::None;
    return typeOfKind(status.kind);
}

FileType getFileType(const char16_t* wpath) {
    if (wpath == nullptr)
        return FileType::None;
    XJ_ASSERT(wpath[0] != L'\0');
    std::string path;
    if (!wideToUtf8(wpath, path))
        return FileType::None;
    return getFileType(std::string_view(path));
}

} // namespace Detail

bool exists(std::string_view path) { return Detail::getFileType(path) != FileType::None; }
bool isDirectory(std::string_view path) { return Detail::getFileType(path) == FileType::Directory; }
bool isFile(std::string_view path) { return Detail::getFileType(path) == FileType::File; }

namespace {

// Runs a two-path platform operation after both paths passed the layer's checks.
std::error_code twoPathOperation(std::string_view source, std::string_view destination,
                                 int (*operation)(const std::string&, const std::string&)) {
    if (source.empty() || destination.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::string from, to;
    if (auto ec = Detail::toOsPath(source, from))
        return ec;
    if (auto ec = Detail::toOsPath(destination, to))
        return ec;
    if (int err = operation(from, to))
        return Detail::fromErrno(err);
    return {};
}

} // namespace

std::error_code copyFile(std::string_view source, std::string_view destination) {
    return twoPathOperation(source, destination, &platform::fs::copyFile);
}

std::error_code moveFile(std::string_view source, std::string_view destination) {
    return twoPathOperation(source, destination, &platform::fs::moveFile);
}

std::error_code removeAll(std::string_view path) {
    if (path.empty())
        return std::make_error_code(std::errc::invalid_argument);
    std::string osPath;
    if (auto ec = Detail::toOsPath(path, osPath))
        return ec;
    // A trailing separator would make the system follow a link to the directory it names:
    // "tree/link/" removes the link, never what it points to.
    osPath.resize(std::max<std::size_t>(trimTrailingSlashes(osPath).size(), 1));
    // The platform's one removal walk: relative to the directories it opened, never through a
    // link, never into a folder something is mounted on (EXDEV). An entry whose name is no
    // component (one holding '\' or starting with a drive) is left as a listing leaves it out:
    // its directory stays, and the removal fails.
    const int error = platform::fs::removeTree(osPath, platform::fs::RemovedNames::OnlyComponents);
    return error == 0 || error == ENOENT ? std::error_code() : Detail::fromErrno(error);
}

std::error_code createDirectories(std::string_view path) {
    if (path.empty())
        return std::make_error_code(std::errc::invalid_argument);
    std::string full;
    if (auto ec = Detail::toOsPath(path, full))
        return ec;
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();

    // Root prefix: a drive ("C:"), or a network root ("//server"); nothing to create there.
    std::size_t rootPrefix = 0;
    if (full.size() >= 2 && full[1] == ':') {
        rootPrefix = 2;
    } else if (full.size() >= 2 && full[0] == '/' && full[1] == '/') {
        const std::size_t next = full.find('/', 2);
        rootPrefix = next == std::string::npos ? full.size() : next;
    }

    const int whole = makeOneDirectory(full);
    if (whole == 0)
        return {};
    if (whole == EEXIST)
        return Detail::fromErrno(whole);

    // Create each missing level from the top. Empty prefixes (the root '/', doubled separators)
    // name nothing to create.
    for (std::size_t i = full.find('/', rootPrefix + 1); i != std::string::npos; i = full.find('/', i + 1)) {
        if (i == 0 || full[i - 1] == '/')
            continue;
        if (int err = makeOneDirectory(full.substr(0, i)); err != 0 && err != EEXIST) {
            return Detail::fromErrno(err);
        }
    }
    if (int err = makeOneDirectory(full))
        return Detail::fromErrno(err);
    return {};
}

std::error_code setFileReadOnly(std::string_view path, bool readOnly) {
    if (path.empty())
        return std::make_error_code(std::errc::invalid_argument);
    std::string osPath;
    if (auto ec = Detail::toOsPath(path, osPath))
        return ec;
    if (int err = platform::fs::setReadOnly(osPath, readOnly))
        return Detail::fromErrno(err);
    return {};
}

std::error_code getLastWriteTime(std::string_view path, std::int64_t& time) {
    time = -1;
    if (path.empty())
        return std::make_error_code(std::errc::invalid_argument);
    std::string osPath;
    if (auto ec = Detail::toOsPath(path, osPath))
        return ec;
    platform::fs::Status status;
    if (int err = platform::fs::queryStatus(osPath, true, status))
        return Detail::fromErrno(err);
    time = status.lastWriteTime;
    return {};
}

std::error_code getRealPathCase(std::string& path, bool* differs) {
    if (path.empty())
        return std::make_error_code(std::errc::invalid_argument);
    // From here on the caller's path keeps '/' separators, on every exit.
    toForwardSlashes(path);
    std::string input;
    if (auto ec = Detail::toOsPath(path, input))
        return ec;

    std::string out;
    std::size_t pos = 0;
    if (input.size() >= 2 && isAsciiLetter(input[0]) && input[1] == ':') {
        out = {upperAscii(input[0]), ':'};
        pos = 2;
    }
    while (pos < input.size() && input[pos] == '/')
        out += input[pos++];

    const auto notFound = std::make_error_code(std::errc::no_such_file_or_directory);
    std::vector<platform::fs::DirEntry> entries;
    // Only the spelling of a name counts as a difference: the separators between the names are
    // kept as they are given, doubled ones included.
    bool caseDiffers = false;
    while (pos < input.size()) {
        std::size_t end = input.find('/', pos);
        if (end == std::string::npos)
            end = input.size();
        const std::string_view component(input.data() + pos, end - pos);
        pos = end;
        while (pos < input.size() && input[pos] == '/')
            ++pos;

        const std::string dir = out.empty() ? std::string(".") : out;
        std::string candidate = out + std::string(component);
        platform::fs::Status status;
        std::string onDisk(component);
        if (platform::fs::queryStatus(candidate, false, status) != 0) {
            // Not spelled like this on disk: look for the entry that matches without regard to case.
            if (platform::fs::listDirectory(dir, entries) != 0)
                return notFound;
            bool found = false;
            for (const auto& entry : entries) {
                if (equalsIgnoringAsciiCase(entry.name.text(), component)) {
                    onDisk = entry.name.text();
                    found = true;
                    break;
                }
            }
            if (!found)
                return notFound;
        }
        caseDiffers = caseDiffers || onDisk != component;
        out += onDisk;
        if (pos < input.size())
            out.append(input, end, pos - end);
    }
    if (out.empty())
        return notFound;

    if (differs)
        *differs = caseDiffers;
    path = std::move(out);
    return {};
}

std::string getCurrentDirectory() {
    std::string dir = platform::fs::currentDirectory();
    toForwardSlashes(dir);
    return dir;
}

bool setCurrentDirectory(std::string_view path) {
    std::string osPath;
    if (Detail::toOsPath(path, osPath))
        return false;
    return platform::fs::setCurrentDirectory(osPath) == 0;
}

} // namespace XJ::FileSystem
