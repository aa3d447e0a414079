// The resource root's path helpers, the user's standard directories and the version texts.
#include <algorithm>
#include <cstring>
#include <optional>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/string_utils.hpp"
#include "cstdrq/zq_util.hpp"
#include "platform/known_folders.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/zqresource.hpp"
#include "xj/file_operations.hpp"
#include "xj/logger.hpp"
#include "xj/path.hpp"

namespace {
// Folds only A to Z, so bytes of multi-byte UTF-8 characters must match exactly, and '/' and '\\'
// count as different. An empty prefix matches everything, so the caller has to rule it out.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// The text after the last '\\', '/' or '.', when that character is a '.'.
std::optional<std::string_view> extensionOf(std::string_view fileName) {
    // Searching for separators and dots together keeps a dot in a directory name from counting:
    // "a.b/c" stops at the '/' and gives no extension, while "a.tar.gz" gives "gz". A name ending
    // in '.' gives an empty extension, which is not the same as none. The result is a view into
    // fileName and must not outlive its text.
    const size_t last = fileName.find_last_of("\\/.");
    if (last == std::string_view::npos || fileName[last] != '.') {
        return std::nullopt;
    }
    return fileName.substr(last + 1);
}
} // namespace

// An empty path counts as not relative, so callers that treat it differently test for it
// themselves. A ':' in second place is enough to make a path absolute, with or without a slash
// after it: "C:a.dds" is not relative.
bool ZQResource::isPathRelative(std::string_view path) {
    if (path.empty() || (path.size() >= 2 && path[1] == ':')) {
        return false;
    }
    return path[0] != '/' && path[0] != '\\';
}

std::string_view ZQResource::getExtension(std::string_view path) { return XJ::FileSystem::getExtension(path); }

// Tries three sources in order: the file system linked to the name's extension, the manager's
// lookup, then the multi file system's own absolute path. The last one gives a name even to a file
// that was not found, so a returned path is no proof that the file exists.
std::string ZQResource::resolveFilename(std::string_view fileName) {
    ZQ_GUARD;
    const Borrow root = borrow();
    const SmartPointer<FileSystemsManager> manager = root ? root->fileSystemsManager() : nullptr;
    const IFileSystemPtr multi = root ? root->fileSystem() : nullptr;
    std::string result(fileName);
    if (!manager || !multi) {
        // No root: no file system resolves the name, which comes back as it is.
        ZQUtil::sanitisePath(result);
        return result;
    }
    const std::optional<std::string_view> extension = extensionOf(fileName);
    const IFileSystemPtr linked = extension ? manager->mounts().linkedFileSystem(*extension) : nullptr;
    if (linked) {
        result = linked->getAbsolutePath(fileName);
    } else if (manager->resolveToAbsolutePath(result) == FileType::NOT_FOUND) {
        // Starts again from fileName, because the failed lookup was handed result to write to.
        result = multi->getAbsolutePath(fileName);
    }
    ZQUtil::sanitisePath(result);
    return result;
}

// Turns an absolute path back into a name below a mounted path, roughly the reverse of
// resolveFilename. The first match in the order of getAllPaths wins, even if a later mount is
// longer. A relative name, or one under no mount, comes back sanitised and without trailing
// slashes.
std::string ZQResource::dissolveFilename(std::string_view fileName) {
    ZQ_GUARD;
    std::string name(fileName);
    ZQUtil::sanitisePath(name);
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    if (isPathRelative(name)) {
        return name;
    }
    const Borrow root = borrow();
    for (const std::string& mounted : root ? root->getAllPaths() : std::vector<std::string>()) {
        if (mounted.empty() || !startsWithIgnoringAsciiCase(name, mounted)) {
            continue;
        }
        // The name is the mounted directory itself, so nothing is left below it.
        if (name.size() == mounted.size()) {
            return std::string();
        }
        // The mounted path must end at a separator of the name: "C:/res" is no directory of
        // "C:/resources/a.dds".
        if (mounted.back() == '/' || mounted.back() == '\\') {
            return name.substr(mounted.size());
        }
        // With "C:/res" mounted, "C:/res/a.dds" has its '/' at index 6, and the text from index 7,
        // "a.dds", is returned.
        if (name[mounted.size()] == '/') {
            return name.substr(mounted.size() + 1);
        }
    }
    return name;
}

FileType ZQResource::resolveToAbsolutePath(std::string& path) {
    ZQ_GUARD;
    FileType type;
    // An absolute path is checked directly on disk and needs no root. An empty path goes to the
    // manager with the relative ones, and without a root both are NOT_FOUND.
    if (!path.empty() && !isPathRelative(path)) {
        type = NativeFileSystem::getAbsoluteFileType(path, nullptr);
    } else {
        const Borrow root = borrow();
        const SmartPointer<FileSystemsManager> manager = root ? root->fileSystemsManager() : nullptr;
        type = manager ? manager->resolveToAbsolutePath(path) : FileType::NOT_FOUND;
    }
    // Directories come back ending in a backslash, so a caller can append a file name directly.
    if (type == FileType::DIRECTORY && !path.empty() && path.back() != '\\') {
        path += '\\';
    }
    return type;
}

// Cuts a path back to its parent but keeps the slash of a drive root: "C:/res/a" gives "C:/res",
// "C:/res" gives "C:/", and "C:" gives "C:/". Only '/' is seen as a separator, and a path without
// one is returned whole.
std::string ZQResource::fixCommonRootPath(std::string_view path) {
    if (!path.empty() && path.back() == ':') {
        return std::string(path) + '/';
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return std::string(path);
    }
    if (slash > 0 && path[slash - 1] == ':') {
        return std::string(path.substr(0, slash + 1));
    }
    return std::string(path.substr(0, slash));
}

// Without a root, the answer is NOT_FOUND and info is left untouched.
FileType ZQResource::getFileType(std::string_view path, FileInfo* info) {
    ZQ_GUARD;
    const Borrow root = borrow();
    const IFileSystemPtr multi = root ? root->fileSystem() : nullptr;
    return multi ? multi->getFileType(path, info) : FileType::NOT_FOUND;
}

bool ZQResource::eraseFileOrDirectory(std::string_view path) {
    ZQ_GUARD;
    const Borrow root = borrow();
    const IFileSystemPtr multi = root ? root->fileSystem() : nullptr;
    return multi && multi->eraseFileOrDirectory(path);
}

bool ZQResource::ensurePathToFileExists(std::string_view path, bool native) {
    ZQ_GUARD;
    if (path.empty()) {
        return false;
    }
    // An absolute path names native directories: the multi file system would make them below a
    // mount's base.
    const bool throughNative = native || ZQUtil::isAbsolutePath(path);
    const IFileSystemPtr fileSystem = throughNative ? nativeFileSystem() : this->fileSystem();
    if (!fileSystem) {
        return false;
    }
    return resmgr::ensurePathToFileExistsThrough(*fileSystem, path, native);
}

std::string ZQResource::getCurrentDirectory() {
    std::string directory = XJ::FileSystem::getCurrentDirectory();
    directory += '/';
    ZQUtil::sanitisePath(directory);
    return directory;
}

bool ZQResource::setCurrentDirectory(std::string_view directory) {
    return XJ::FileSystem::setCurrentDirectory(directory);
}

// Cuts text that is too long and always terminates it: ten bytes into a dst of four store three
// bytes and the '\0'. dstSize must be at least 1, since dstSize - 1 would wrap round at 0. The cut
// counts bytes, not characters.
void ZQResource::storeincstring(std::string_view text, char* dst, size_t dstSize) {
    RQ_ASSERT(dst && dstSize);
    const size_t length = std::min(text.size(), dstSize - 1);
    std::memcpy(dst, text.data(), length);
    dst[length] = '\0';
}

void ZQResource::storeincstring(std::string_view text, char16_t (&buffer)[kWideBufferUnits]) {
    buffer[0] = u'\0';
    // A failed conversion empties the buffer again, so callers never see partly converted text.
    if (!text.empty() && !zq_utf8tow(text, buffer, kWideBufferUnits)) {
        buffer[0] = u'\0';
    }
}

// The description serves only the log message. A found directory ends in '/', so an empty result
// can only mean failure.
std::string ZQResource::getStandardDirectoryPath(const char* description, int folderId) {
    ZQ_GUARD;
    std::string path;
    // The create flag is combined with the folder id to ask for a missing folder to be made.
    const uint32_t result = platform::getFolderPath(folderId | platform::kFolderFlagCreate, path);
    if (result != platform::kFolderOk) {
        ZQ::LogSourceLoc site;
        site.category = "ResMgr";
        ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::INFO, "ZQResource: Couldn't locate %s directory: 0x%08x\n",
                      description, result);
        return std::string();
    }
    ZQUtil::sanitisePath(path);
    path += '/';
    return path;
}

const std::string& ZQResource::appDataDirectory(bool roaming) {
    // Both are found on the first call, whichever is asked.
    struct Directories {
        std::string roaming = getStandardDirectoryPath("roaming application data", platform::kFolderRoamingAppData);
        std::string local = getStandardDirectoryPath("local application data", platform::kFolderLocalAppData);
    };
    // The static is set up once, even with several threads calling, and is never deleted, so the
    // returned references stay valid during program exit. A failed lookup is kept as well: the
    // empty string is returned from then on without another try.
    static const Directories& directories = *new Directories();
    return roaming ? directories.roaming : directories.local;
}

const std::string& ZQResource::userDocumentsDirectory() {
    static const std::string& directory =
        *new std::string(getStandardDirectoryPath("My Documents", platform::kFolderDocuments));
    return directory;
}

const std::string& ZQResource::userPicturesDirectory() {
    static const std::string& directory =
        *new std::string(getStandardDirectoryPath("My Pictures", platform::kFolderPictures));
    return directory;
}

std::string ZQResource::getAppVersionString(std::string_view field) {
    static_cast<void>(field);
    // The root never holds version data (there is no version resource to load it from).
    return std::string();
}

std::string ZQResource::getAppVersionLanguage() { return std::string(); }

// Like the three getters below, asks getAppVersionString once and keeps that answer for the rest
// of the run. Version data that became available after the first call would not show up here.
const std::string& ZQResource::appCompanyName() {
    static const std::string& text = *new std::string(getAppVersionString("CompanyName"));
    return text;
}

const std::string& ZQResource::appFileVersion() {
    static const std::string& text = *new std::string(getAppVersionString("FileVersion"));
    return text;
}

const std::string& ZQResource::appProductName() {
    static const std::string& text = *new std::string(getAppVersionString("ProductName"));
    return text;
}

const std::string& ZQResource::appProductVersion() {
    static const std::string& text = *new std::string(getAppVersionString("ProductVersion"));
    return text;
}
