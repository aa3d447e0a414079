/*
 * Presents all the mounted file systems of one manager as a single file system. Lookups and reads
 * ask the mounts in turn and take the first answer that is not a miss, so an earlier mount hides
 * the same path in a later one; directory listings and identities are instead gathered from every
 * mount. Writes and absolute paths may first be routed by the path's extension to a linked file
 * system, and the manager's default file system serves where a new directory, or a path found
 * nowhere, needs a home. The facade holds no mounts itself: it reaches them through the manager.
 */
#include <algorithm>
#include <iterator>
#include <mutex>

#include "cstdrq/guard.hpp"
#include "cstdrq/zq_util.hpp"
#include "file_system_log.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/file_systems_manager.hpp"

using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;

namespace {
// Moves, copies and erases through a facade pick the first file system that succeeds, which
// may not be the one the caller thinks of; the first one in the process says so once.
void showMessageOnAmbiguousOperation() {
    static std::once_flag once;
    // The flag is shared by move, copy and erase, so whichever runs first uses up the one message
    // for all three.
    std::call_once(once, [] {
        logFs(ZQ::LogLevel::INFO, CATEGORY_OTHER,
              "Copying/moving/erasing operation is ambiguous and may work in unintended way.\n");
    });
}

// Puts line breaks only between entries: "a" and "b" give "a\nb", and an empty list gives an empty
// string.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}
} // namespace

FileSystemsManager::MultiFileSystem::MultiFileSystem(SmartPointer<FileSystemsManager> manager)
    : IFileSystem(false), manager_(std::move(manager)) {}

FileSystemsManager::MultiFileSystem::~MultiFileSystem() = default;

// The result is a view into `path`, without the dot, and lives no longer than the caller's text.
// Only the last dot counts: "a/b.tar.gz" gives "gz", while "name." gives nothing.
std::string_view FileSystemsManager::MultiFileSystem::getExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == path.size())
        return {};
    // A dot before the last separator belongs to a directory: in "dir.d/file" the separator at 5
    // lies past the dot at 3, so there is no extension. Both kinds of slash count, as the path is
    // not normalised here.
    const size_t separator = path.find_last_of("/\\");
    if (separator != std::string_view::npos && separator > dot)
        return {};
    return path.substr(dot + 1);
}

// Each operation reads the mounts once and works on that snapshot to its end, whatever another
// thread mounts or unmounts meanwhile.
template <typename Operation>
bool FileSystemsManager::MultiFileSystem::anySucceeds(const Operation& operation) const {
    // Stops at the first success, so later mounts are left untouched; with nothing mounted the
    // result is false.
    for (const IFileSystemPtr& fileSystem : manager_->mounts()) {
        if (operation(*fileSystem))
            return true;
    }
    return false;
}

// The choice rests on the extension alone; whether the file exists there is not asked. Callers
// must be ready for null.
IFileSystemPtr FileSystemsManager::MultiFileSystem::linkedFileSystem(const Mounts& mounts, std::string_view path) {
    return mounts.linkedFileSystem(getExtension(path));
}

FileType FileSystemsManager::MultiFileSystem::getFileType(std::string_view path, FileInfo* info) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    for (const IFileSystemPtr& fileSystem : mounts) {
        const FileType type = fileSystem->getFileType(path, info);
        if (type != FileType::NOT_FOUND)
            return type;
    }
    return FileType::NOT_FOUND;
}

FileType FileSystemsManager::MultiFileSystem::getFileTypeEx(std::string_view path, FileInfoEx* info) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    for (const IFileSystemPtr& fileSystem : mounts) {
        const FileType type = fileSystem->getFileTypeEx(path, info);
        if (type != FileType::NOT_FOUND)
            return type;
    }
    return FileType::NOT_FOUND;
}

// Only the first mount that succeeds is changed; a copy of the file in a later mount keeps its
// flag.
bool FileSystemsManager::MultiFileSystem::setFileReadOnly(std::string_view path, bool readOnly) {
    ZQ_GUARD;
    return anySucceeds([&](IFileSystem& fileSystem) { return fileSystem.setFileReadOnly(path, readOnly); });
}

DirectoryIdentity FileSystemsManager::MultiFileSystem::directoryIdentity(std::string_view path) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    DirectoryIdentity identity;
    // No early exit here: a directory present in several mounts is made up of all of them, so each
    // one contributes to the identity.
    for (const IFileSystemPtr& fileSystem : mounts) {
        if (fileSystem->getFileType(path, nullptr) == FileType::DIRECTORY) {
            identity.add(fileSystem->directoryIdentity(path));
        }
    }
    // With no identity gathered, the path itself stands in, tied to this facade and normalised so
    // that different spellings of one path can agree.
    if (identity.empty()) {
        identity.addPath(this, ZQUtil::normalisePath(path));
    }
    return identity;
}

std::vector<platform::fs::PathComponent> FileSystemsManager::MultiFileSystem::readDirectory(std::string_view path) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    // Each mount's listing holds only checked names, so the merged one does too.
    std::vector<platform::fs::PathComponent> result;
    for (const IFileSystemPtr& fileSystem : mounts) {
        std::vector<platform::fs::PathComponent> listing = fileSystem->readDirectory(path);
        // Both set_difference and inplace_merge need sorted ranges; `result` stays sorted from one
        // round to the next.
        std::sort(listing.begin(), listing.end());
        if (result.empty()) {
            result = std::move(listing);
            continue;
        }
        std::vector<platform::fs::PathComponent> added;
        // Keeps only the names not yet listed, so a name found in two mounts appears once. With
        // `result` {a, c} and a listing {a, b}, `added` is {b}, the insert gives {a, c, b} with
        // `middle` 2, and the merge gives {a, b, c}.
        std::set_difference(std::make_move_iterator(listing.begin()), std::make_move_iterator(listing.end()),
                            result.begin(), result.end(), std::back_inserter(added));
        // Kept as an offset, not an iterator, because the insert may reallocate the vector.
        const auto middle = static_cast<std::ptrdiff_t>(result.size());
        result.insert(result.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        std::inplace_merge(result.begin(), result.begin() + middle, result.end());
    }
    return result;
}

// The position is handed to each mount unchanged; it is not translated from the merged order that
// readDirectory returns.
SmartPointer<BinaryBlock> FileSystemsManager::MultiFileSystem::readFile(std::string_view directory, uint64_t position) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    for (const IFileSystemPtr& fileSystem : mounts) {
        if (SmartPointer<BinaryBlock> block = fileSystem->readFile(directory, position))
            return block;
    }
    return nullptr;
}

SmartPointer<BinaryBlock> FileSystemsManager::MultiFileSystem::readFile(std::string_view path) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    for (const IFileSystemPtr& fileSystem : mounts) {
        if (SmartPointer<BinaryBlock> block = fileSystem->readFile(path))
            return block;
    }
    return nullptr;
}

bool FileSystemsManager::MultiFileSystem::makeDirectory(std::string_view path) {
    ZQ_GUARD;
    // Only the default file system is asked: without one, or when it fails, the other mounts are
    // not tried.
    const IFileSystemPtr fileSystem = manager_->getDefaultFileSystem();
    return fileSystem && fileSystem->makeDirectory(path);
}

bool FileSystemsManager::MultiFileSystem::writeFile(std::string_view path, SmartPointer<BinaryBlock> block,
                                                    bool binary) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    // An absolute path goes straight to the native file system, past both links and mounts.
    if (ZQUtil::isAbsolutePath(path))
        return fileSystemHost()->nativeFileSystem()->writeFile(path, std::move(block), binary);

    if (const IFileSystemPtr linked = linkedFileSystem(mounts, path)) {
        const std::string absolute = linked->getAbsolutePath(path);
        // The block is passed as a copy of the pointer, since a failed linked write falls through
        // to the mounts below, which still need it.
        if (!absolute.empty() && fileSystemHost()->ensurePathToFileExists(absolute, false) &&
            linked->writeFile(path, block, binary))
            return true;
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Can't write a '{}' file into the linked '{}' fs\n", path,
              linked->mountPath());
    }

    // A file that already exists is written where it is found, realm-specific mount or not, and
    // that mount's result is final even when it is a failure.
    for (const IFileSystemPtr& fileSystem : mounts) {
        if (fileSystem->getFileType(path, nullptr) != FileType::NOT_FOUND)
            return fileSystem->writeFile(path, std::move(block), binary);
    }
    // A new file goes to the first mount that accepts it, but never to a realm-specific one. The
    // block is not moved, because a refusal leaves it for the next mount.
    for (const IFileSystemPtr& fileSystem : mounts) {
        if (!fileSystem->isRealmSpecific() && fileSystem->writeFile(path, block, binary))
            return true;
    }
    return false;
}

bool FileSystemsManager::MultiFileSystem::moveFileOrDirectory(std::string_view from, std::string_view to) {
    ZQ_GUARD;
    showMessageOnAmbiguousOperation();
    // Both paths go to the same mount in one call, so this does not move anything from one mount
    // to another.
    return anySucceeds([&](IFileSystem& fileSystem) { return fileSystem.moveFileOrDirectory(from, to); });
}

bool FileSystemsManager::MultiFileSystem::copyFileOrDirectory(std::string_view from, std::string_view to) {
    ZQ_GUARD;
    showMessageOnAmbiguousOperation();
    return anySucceeds([&](IFileSystem& fileSystem) { return fileSystem.copyFileOrDirectory(from, to); });
}

bool FileSystemsManager::MultiFileSystem::eraseFileOrDirectory(std::string_view path) {
    ZQ_GUARD;
    showMessageOnAmbiguousOperation();
    // One mount at most loses the path; if a later mount has it too, lookups will find that one
    // afterwards.
    return anySucceeds([&](IFileSystem& fileSystem) { return fileSystem.eraseFileOrDirectory(path); });
}

std::FILE* FileSystemsManager::MultiFileSystem::posixFileOpen(std::string_view path, const char* mode) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    // Links matter only for writing; opening for reading goes directly to the mounts in order.
    if (opensForWriting(mode)) {
        if (const IFileSystemPtr linked = linkedFileSystem(mounts, path)) {
            const std::string absolute = linked->getAbsolutePath(path);
            std::FILE* file = nullptr;
            // `file` stays null when there is no absolute path or its directories can't be
            // ensured, so those cases share the error below with a failed open, and the mounts are
            // then tried.
            if (!absolute.empty() && fileSystemHost()->ensurePathToFileExists(absolute, false))
                file = linked->posixFileOpen(path, mode);
            if (file != nullptr)
                return file;
            logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
                  "Can't open a '{}' file for writing in the linked fs with the following paths:\n{}\n", path,
                  joinLines(linked->getBasePaths()));
        }
    }
    for (const IFileSystemPtr& fileSystem : mounts) {
        if (std::FILE* file = fileSystem->posixFileOpen(path, mode))
            return file;
    }
    return nullptr;
}

SmartPointer<IFileStreamer> FileSystemsManager::MultiFileSystem::streamFile(std::string_view path) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    for (const IFileSystemPtr& fileSystem : mounts) {
        if (SmartPointer<IFileStreamer> streamer = fileSystem->streamFile(path))
            return streamer;
    }
    return nullptr;
}

std::string FileSystemsManager::MultiFileSystem::getAbsolutePath(std::string_view path) {
    ZQ_GUARD;
    const Mounts mounts = manager_->mounts();
    // A link decides the answer before any mount is asked, even for a file that does not exist
    // yet.
    if (const IFileSystemPtr linked = linkedFileSystem(mounts, path))
        return linked->getAbsolutePath(path);
    for (const IFileSystemPtr& fileSystem : mounts) {
        const FileType type = fileSystem->getFileType(path, nullptr);
        // A directory in a realm-specific mount is passed over, while a file there is accepted. A
        // directory found only in such a mount therefore ends up resolved by the default file
        // system.
        if (type == FileType::FILE || (type == FileType::DIRECTORY && !fileSystem->isRealmSpecific()))
            return fileSystem->getAbsolutePath(path);
    }
    // No file system has it and there is no default to create it in: no answer.
    const IFileSystemPtr fallback = mounts.defaultFileSystem();
    return fallback ? fallback->getAbsolutePath(path) : std::string();
}

void FileSystemsManager::MultiFileSystem::enableModificationMonitor(bool enable) {
    manager_->enableModificationMonitor(enable);
}

void FileSystemsManager::MultiFileSystem::flushModificationMonitor(const ResourceModificationListeners& listeners) {
    manager_->flushModificationMonitor(listeners);
}

std::vector<std::string> FileSystemsManager::MultiFileSystem::getBasePaths() const { return manager_->knownPaths(); }

// Always declines and leaves the output string untouched.
bool FileSystemsManager::MultiFileSystem::tryResolveCustomizedAbsolutePath(std::string_view, std::string&) {
    ZQ_GUARD;
    return false;
}
