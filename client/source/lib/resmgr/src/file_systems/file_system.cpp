/*
 * Holds the fallback behaviour of the file system interface: a derived class that overrides
 * nothing here refuses writes, opens no FILE, reports itself writable and has its mount path as
 * its one base path.
 */
#include "resmgr/file_system.hpp"

#include <cstring>

#include "cstdrq/zq_util.hpp"
#include "platform/stdio_files.hpp"

bool opensForWriting(const char* mode) {
    // Plain "r" and "rb" fail all three tests; "r+" is caught by its plus sign.
    return mode != nullptr && (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr ||
                               std::strchr(mode, '+') != nullptr);
}

IFileSystem::~IFileSystem() = default;

bool IFileSystem::reservedQuery() { return false; }

bool IFileSystem::writeFile(std::string_view, SmartPointer<BinaryBlock> block, bool) {
    block = nullptr;
    return false;
}

bool IFileSystem::writeFileFromStreamer(std::string_view, const SmartPointer<IFileStreamer>&) { return false; }

std::FILE* IFileSystem::posixFileOpen(std::string_view, const char*) { return nullptr; }

DirectoryIdentity IFileSystem::directoryIdentity(std::string_view path) {
    DirectoryIdentity identity;
    const std::string absolute = getAbsolutePath(path);
    // Without a native identity the normalised path is added together with this file system's
    // address, which tells equal paths of two file systems apart.
    if (absolute.empty() || !DirectoryIdentity::ofNative(platform::nativePath(absolute), identity)) {
        identity.addPath(this, ZQUtil::normalisePath(path));
    }
    return identity;
}

bool IFileSystem::isReadOnly() const { return false; }

std::vector<std::string> IFileSystem::getBasePaths() const { return {mountPath_}; }

bool IFileSystem::tryResolveCustomizedAbsolutePath(std::string_view, std::string&) { return false; }
