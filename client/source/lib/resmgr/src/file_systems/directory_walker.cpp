#include "resmgr/directory_walker.hpp"

#include <cstring>

#include "platform/file_system.hpp"
#include "resmgr/dir_section.hpp"
#include "resmgr/file_system.hpp"

namespace {
template <typename T>
void appendRaw(std::string& key, const T& value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    key.append(bytes, sizeof(T));
}
} // namespace

void DirectoryIdentity::addNative(std::uint64_t device, std::uint64_t inode) {
    key_ += 'n';
    appendRaw(key_, device);
    appendRaw(key_, inode);
}

void DirectoryIdentity::addIndexed(const void* index, std::uint64_t directory) {
    key_ += 'i';
    appendRaw(key_, index);
    appendRaw(key_, directory);
}

void DirectoryIdentity::addPath(const void* fileSystem, std::string_view normalisedPath) {
    key_ += 'p';
    appendRaw(key_, fileSystem);
    appendRaw(key_, normalisedPath.size());
    key_ += normalisedPath;
}

bool DirectoryIdentity::ofNative(const std::string& path, DirectoryIdentity& out) {
    platform::fs::Status status;
    if (path.empty() || platform::fs::queryStatus(path, true, status) != 0 ||
        status.kind != platform::fs::Kind::Directory) {
        return false;
    }
    out.addNative(status.device, status.inode);
    return true;
}

bool DirectoryWalker::enter(const DirectoryIdentity& identity) { return visited_.insert(identity.key()).second; }

bool DirectoryWalker::enterNative(const std::string& path) {
    DirectoryIdentity identity;
    if (!DirectoryIdentity::ofNative(path, identity)) {
        identity.addPath(nullptr, path);
    }
    return enter(identity);
}

bool DirectoryWalker::enter(IFileSystem& fileSystem, std::string_view path) {
    return enter(fileSystem.directoryIdentity(path));
}

bool DirectoryWalker::identityOf(DataSection& section, DirectoryIdentity& out) {
    auto* directory = dynamic_cast<DirSection*>(&section);
    if (directory == nullptr || directory->fileSystem() == nullptr) {
        return false;
    }
    out = directory->fileSystem()->directoryIdentity(directory->path());
    return true;
}

bool DirectoryWalker::enter(DataSection& section) {
    DirectoryIdentity identity;
    return !identityOf(section, identity) || enter(identity);
}

bool DirectoryWalker::enter(DataSection& first, DataSection& second) {
    DirectoryIdentity firstIdentity;
    DirectoryIdentity secondIdentity;
    if (!identityOf(first, firstIdentity) || !identityOf(second, secondIdentity)) {
        return true;
    }
    DirectoryIdentity pair;
    pair.addPath(nullptr, firstIdentity.key());
    pair.addPath(nullptr, secondIdentity.key());
    return enter(pair);
}
