// IFileSystem: the abstract file system through which the resource manager reaches every file,
// addressed by UTF-8 paths in which both '/' and '\' separate components. A path is absolute
// when it begins with '/' or '\' or has ':' as its second character; every other path is a
// resource path, relative to the file system's base.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "platform/path_component.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/directory_walker.hpp"
#include "resmgr/file_streamer.hpp"

// Whether a stdio mode writes: "w", "a" or an update mode ("+"). A file system that cannot write
// refuses every such mode.
bool opensForWriting(const char* mode);

// What a type query found.
enum class FileType : uint32_t {
    NOT_FOUND = 0,
    DIRECTORY = 1,
    FILE = 2,
};

// The optional out record of getFileType. Times are seconds since 1970-01-01 00:00 UTC.
struct FileInfo {
    uint64_t size = 0;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint64_t accessed = 0;
};

// The optional out record of getFileTypeEx: a caller sets FLAG_CRC32 in `flags` to have `crc32`
// filled with the zlib CRC-32 of a file's content.
struct FileInfoEx : FileInfo {
    static constexpr uint32_t FLAG_CRC32 = 1;

    uint32_t flags = 0;
    uint32_t crc32 = 0;
};

// Receives the resource manager's modification notices; file systems pass the set on.
class ResourceModificationListener;
using ResourceModificationListeners = std::set<ResourceModificationListener*>;

class IFileSystem : public SafeReferenceCountBase<StandardDeleter> {
public:
    virtual ~IFileSystem();

    virtual FileType getFileType(std::string_view path, FileInfo* info) = 0;
    virtual FileType getFileTypeEx(std::string_view path, FileInfoEx* info) = 0;
    virtual bool setFileReadOnly(std::string_view path, bool readOnly) = 0;
    // The names in a directory (files and directories alike), each checked where it is listed:
    // an entry whose name is not one path component is left out (with a WARNING), so every name
    // handed out can be joined to the directory and names an entry of it.
    virtual std::vector<platform::fs::PathComponent> readDirectory(std::string_view path) = 0;
    // The file at `position` of the directory's listing; null when there is none.
    virtual SmartPointer<BinaryBlock> readFile(std::string_view directory, uint64_t position) = 0;
    // The whole file; null when it cannot be read.
    virtual SmartPointer<BinaryBlock> readFile(std::string_view path) = 0;
    virtual bool makeDirectory(std::string_view path) = 0;
    // Base: false.
    virtual bool reservedQuery();
    // Takes the block over (it must not be null). Base: releases it and fails.
    virtual bool writeFile(std::string_view path, SmartPointer<BinaryBlock> block, bool binary);
    // Writes the streamer's remaining content. Base: false.
    virtual bool writeFileFromStreamer(std::string_view path, const SmartPointer<IFileStreamer>& streamer);
    virtual bool moveFileOrDirectory(std::string_view from, std::string_view to) = 0;
    virtual bool copyFileOrDirectory(std::string_view from, std::string_view to) = 0;
    virtual bool eraseFileOrDirectory(std::string_view path) = 0;
    // A stdio stream that the caller closes, or null. Base: null.
    virtual std::FILE* posixFileOpen(std::string_view path, const char* mode);
    virtual SmartPointer<IFileStreamer> streamFile(std::string_view path) = 0;
    virtual std::string getAbsolutePath(std::string_view path) = 0;
    virtual void enableModificationMonitor(bool enable) = 0;
    virtual void flushModificationMonitor(const ResourceModificationListeners& listeners) = 0;
    // What the directory at `path` leads to, for walks that must not enter one directory twice
    // (DirectoryWalker). Base: the device and inode of the native directory that
    // getAbsolutePath names, else this file system and the normalised path.
    virtual DirectoryIdentity directoryIdentity(std::string_view path);
    // Base: false.
    virtual bool isReadOnly() const;
    // Base: the mount path as the only element.
    virtual std::vector<std::string> getBasePaths() const;
    // A hook for file systems that map paths in their own way; every file system here answers
    // false without looking at the arguments. Base: false.
    virtual bool tryResolveCustomizedAbsolutePath(std::string_view path, std::string& resolved);

    // True when the mount entry named a realm: such a file system never becomes a manager's
    // default, receives no new files through the facade and does not answer the facade's
    // getAbsolutePath for directories.
    bool isRealmSpecific() const { return realmSpecific_; }
    // The standardised path under which a manager mounted it; empty otherwise.
    const std::string& mountPath() const { return mountPath_; }
    void setMountPath(std::string mountPath) { mountPath_ = std::move(mountPath); }

protected:
    explicit IFileSystem(bool realmSpecific = false) : realmSpecific_(realmSpecific) {}

    bool realmSpecific_;
    std::string mountPath_;
};

using IFileSystemPtr = SmartPointer<IFileSystem>;
