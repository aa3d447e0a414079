/*
 * Turns a folder number into an absolute path taken from the environment, then checks or makes the
 * directory there. The creation flag is split from the number first; the rest picks a variable and
 * a suffix, and the resulting path is queried. A missing directory is an error unless creation was
 * asked for, and errno values are mapped to the folder codes the caller gets.
 */
#include "platform/known_folders.hpp"

#include <cerrno>
#include <optional>

#include "platform/environment.hpp"
#include "platform/file_system.hpp"

namespace platform {
namespace {
bool isAbsolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

// The directory without trailing '/' (the root stays "/"), followed by `below`.
std::string joined(std::string base, const char* below) {
    // A HOME of "/home/u//" gives "/home/u/Documents"; the size check keeps a lone "/" from being
    // emptied here.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base == "/") {
        base.clear();
    }
    return base + below;
}

std::uint32_t codeOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EEXIST:
        return kFolderPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kFolderAccessDenied;
    default:
        return kFolderFailed;
    }
}

// Makes every missing directory of the absolute path; a level that exists as something else
// than a directory fails.
int makeDirectories(const std::string& path) {
    // The search starts at 1 to skip the root's slash: "/a/b" is taken as "/a", then "/a/b", where
    // npos makes substr return the whole path and ends the loop.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        fs::Status status;
        // EEXIST from makeDirectory is tolerated, since the level may appear between the query and
        // the call.
        if (fs::queryStatus(level, true, status) == 0) {
            if (status.kind != fs::Kind::Directory) {
                return ENOTDIR;
            }
        } else if (const int error = fs::makeDirectory(level); error != 0 && error != EEXIST) {
            return error;
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}
} // namespace

std::uint32_t getFolderPath(int folder, std::string& path) {
    path.clear();
    const bool create = (folder & kFolderFlagCreate) != 0;
    const std::optional<std::string> home = getEnvironmentVariable("HOME");
    std::string found;
    switch (folder & ~kFolderFlagCreate) {
    case kFolderRoamingAppData:
    case kFolderLocalAppData:
        // A relative or empty XDG_DATA_HOME counts as unset, so HOME decides.
        if (const std::optional<std::string> dataHome = getEnvironmentVariable("XDG_DATA_HOME"); isAbsolute(dataHome)) {
            found = joined(*dataHome, "");
        } else if (isAbsolute(home)) {
            found = joined(*home, "/.local/share");
        }
        break;
    case kFolderDocuments:
        if (isAbsolute(home)) {
            found = joined(*home, "/Documents");
        }
        break;
    case kFolderPictures:
        if (isAbsolute(home)) {
            found = joined(*home, "/Pictures");
        }
        break;
    default:
        return kFolderInvalidArgument;
    }
    if (found.empty()) {
        return kFolderPathNotFound;
    }
    fs::Status status;
    const int error = fs::queryStatus(found, true, status);
    if (error == 0 && status.kind != fs::Kind::Directory) {
        return kFolderPathNotFound;
    }
    if (error != 0) {
        if (!create) {
            return codeOf(error);
        }
        if (const int made = makeDirectories(found); made != 0) {
            return codeOf(made);
        }
    }
    // Filled only on success; every return above leaves it empty.
    path = std::move(found);
    return kFolderOk;
}
} // namespace platform
