#include "resmgr/file_system_host.hpp"

#include <cctype>
#include <mutex>

#include "cstdrq/guard.hpp"
#include "platform/file_system.hpp"
#include "resmgr/file_systems_manager.hpp"

namespace {
class DefaultFileSystemHost final : public FileSystemHost {
public:
    IFileSystemPtr nativeFileSystem() override {
        // Made on first use and kept for the whole run: file systems may ask for it from any
        // static destructor.
        static IFileSystem* const native = NativeFileSystem::create("", false, false).release();
        return IFileSystemPtr(native);
    }

    bool ensurePathToFileExists(std::string_view path, bool keepDrivePrefix) override {
        return resmgr::ensurePathToFileExistsThrough(*nativeFileSystem(), path, keepDrivePrefix);
    }

    void checkAccessFromCallingThread(std::string_view, std::string_view, std::string_view) override {}

    std::string currentDirectory() override {
        std::string directory = platform::fs::currentDirectory();
        for (char& c : directory)
            if (c == '\\')
                c = '/';
        if (directory.empty() || directory.back() != '/')
            directory += '/';
        return directory;
    }
};

BorrowedInstance<FileSystemHost> s_host;
// Serialises the installations (a change is a withdrawal and a publication).
std::mutex s_installingHost;
} // namespace

FileSystemHostUse fileSystemHost() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static DefaultFileSystemHost& defaultHost = *new DefaultFileSystemHost();
    return FileSystemHostUse(s_host, defaultHost);
}

void setFileSystemHost(FileSystemHost* host) { s_host.replace(s_installingHost, host); }

bool fileSystemHostUsedByThisThread() { return s_host.heldByThisThread(); }

namespace resmgr {
bool ensurePathToFileExistsThrough(IFileSystem& fileSystem, std::string_view path, bool keepDrivePrefix) {
    ZQ_GUARD;
    std::string text(path);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    const size_t last = text.rfind('/');
    if (last == std::string::npos)
        return true;
    size_t start = 0;
    if (!keepDrivePrefix && text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])))
        start = 2;
    for (size_t slash = text.find('/', start); slash != std::string::npos && slash <= last;
         slash = text.find('/', slash + 1)) {
        const std::string directory = text.substr(0, slash);
        // Nothing to make for the root, a drive, or an empty component.
        if (slash <= start || directory.back() == '/' || directory.back() == ':')
            continue;
        if (fileSystem.getFileType(directory, nullptr) != FileType::NOT_FOUND)
            continue;
        if (!fileSystem.makeDirectory(directory) && fileSystem.getFileType(directory, nullptr) != FileType::DIRECTORY)
            return false;
    }
    return true;
}
} // namespace resmgr
