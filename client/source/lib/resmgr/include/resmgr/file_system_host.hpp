// The services the file systems ask of the resource manager that owns them: its native file
// system (for absolute paths), directory creation along a path, and the report of file
// accesses from threads that should not touch files.
//
// The resource manager installs itself as the host. Until one is installed (or after it is
// removed) a default host answers: a process-wide native file system with an empty base,
// directory creation through it, and no access reports. File systems outlive the resource manager
// and are used on any thread: each use of the host borrows the installed one, and removing it waits
// for the uses under way.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cstdrq/borrowed_instance.hpp"
#include "resmgr/file_system.hpp"

class FileSystemHost {
public:
    virtual ~FileSystemHost() = default;

    // The native file system (empty base) that serves absolute paths.
    virtual IFileSystemPtr nativeFileSystem() = 0;

    // Creates every missing directory along the path, up to its last '/'. A leading drive
    // prefix (a letter and a colon) is skipped unless `keepDrivePrefix`. False when a directory
    // cannot be made.
    virtual bool ensurePathToFileExists(std::string_view path, bool keepDrivePrefix) = 0;

    // Called before each file access with the file system's text (its base, or empty), the
    // path and the caller's name; reports accesses from threads marked as not to touch files.
    virtual void checkAccessFromCallingThread(std::string_view fileSystem, std::string_view path,
                                              std::string_view caller) = 0;

    // The process's current directory with '/' separators and a trailing '/'.
    virtual std::string currentDirectory() = 0;
};

// A use of the installed host, or of the default one; the installed host stays installed and
// whole while the use lives. Like its borrow, neither copied nor moved: it ends on the thread that
// took it.
class FileSystemHostUse {
public:
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;
    static void* operator new(std::size_t, void*) = delete;

    FileSystemHost* operator->() const noexcept { return m_host; }
    FileSystemHost& operator*() const noexcept { return *m_host; }

private:
    friend FileSystemHostUse fileSystemHost();
    FileSystemHostUse(BorrowedInstance<FileSystemHost>& installed, FileSystemHost& fallback) noexcept
        : m_installed(installed.borrow()), m_host(m_installed ? m_installed.get() : &fallback) {}

    BorrowedInstance<FileSystemHost>::Borrow m_installed;
    FileSystemHost* m_host;
};

// A use of the installed host, or of the default one.
FileSystemHostUse fileSystemHost();
// Installs a host (null: back to the default). Returns once no use of the host installed before is
// under way any more; fatal when the calling thread holds a use of it.
void setFileSystemHost(FileSystemHost* host);
// Whether the calling thread holds a use of the installed host (which removing it would wait for).
bool fileSystemHostUsedByThisThread();

namespace resmgr {
// The default host's directory creation, for hosts that want the same behaviour: every missing
// directory along the path up to its last '/' is made through `fileSystem`.
bool ensurePathToFileExistsThrough(IFileSystem& fileSystem, std::string_view path, bool keepDrivePrefix);
} // namespace resmgr
