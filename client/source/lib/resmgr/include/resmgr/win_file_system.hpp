// WinFileSystem: the file system over the machine's own files. Each instance serves one base
// directory: resource paths are appended to the base, absolute paths are used as they are.
// Lookups are checked against the case of the names on disk (FilenameCaseChecker), and a
// resolver callback that another component installs may redirect paths before access; it is told
// whether an access writes, so that it can leave writes where they were aimed.
//
// Resource paths stay inside the base: a path whose ".." components climb above it is refused
// with an ERROR. Paths too long for the system's limits are refused with an ERROR, never cut.
// A failed write is a failed result; the file being written is replaced only once its new
// content is complete.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "resmgr/file_system.hpp"
#include "resmgr/filename_case_checker.hpp"

namespace platform::fs {
class ReplacingFileWriter;
}

class WinFileSystem final : public IFileSystem {
public:
    // What a resolver is asked for.
    enum class AccessType : int {
        WRITE = 1,     // writeFile, writeFileFromStreamer, posixFileOpen with a mode that writes
        FILE_TYPE = 2, // getFileType, getFileTypeEx
        OPEN = 3,      // posixFileOpen for reading, readFile, streamFile
    };
    using PathResolver = std::function<std::string(std::string_view path, AccessType type)>;

    // Longest path, in UTF-16 units without the terminator, that the type query takes: its
    // buffer of 1,024 units holds the 4-unit long-path prefix and the terminator too.
    static constexpr size_t MAX_TYPE_QUERY_UNITS = 1024 - 4 - 1;
    // Longest path, in UTF-16 units without the terminator, that opening and the other file
    // operations take.
    static constexpr size_t MAX_PATH_UNITS = 1024 - 1;
    // Longest path setFileReadOnly takes (a 260-unit buffer with its terminator).
    static constexpr size_t MAX_ATTRIBUTE_PATH_UNITS = 260 - 1;
    // Read and write size of the streamer loops.
    static constexpr size_t STREAM_CHUNK = 131072;

    // A base that is not empty and does not end with a separator gets '\' appended.
    WinFileSystem(std::string basePath, bool realmSpecific);
    ~WinFileSystem() override;

    // A resolver's place in its file system, which whoever installed it holds: letting it go (its
    // end, or `reset`) takes the resolver out only while the file system still holds this very
    // resolver, so an installer never removes one that another installed after it. It keeps the
    // file system it names.
    class [[nodiscard]] PathResolverRegistration {
    public:
        PathResolverRegistration() = default;
        PathResolverRegistration(PathResolverRegistration&& other) noexcept
            : fileSystem_(std::move(other.fileSystem_)), resolver_(std::move(other.resolver_)) {}
        PathResolverRegistration& operator=(PathResolverRegistration&& other) noexcept {
            if (this != &other) {
                reset();
                fileSystem_ = std::move(other.fileSystem_);
                resolver_ = std::move(other.resolver_);
            }
            return *this;
        }
        ~PathResolverRegistration() { reset(); }
        // True when it took its own resolver out of the file system (still its own).
        bool reset();
        explicit operator bool() const noexcept { return resolver_ != nullptr; }

    private:
        friend WinFileSystem;
        PathResolverRegistration(SmartPointer<WinFileSystem> fileSystem, std::shared_ptr<const PathResolver> resolver)
            : fileSystem_(std::move(fileSystem)), resolver_(std::move(resolver)) {}
        SmartPointer<WinFileSystem> fileSystem_;
        std::shared_ptr<const PathResolver> resolver_;
    };
    // Makes `resolver` the one `fileSystem` asks from now on, in place of any other; an empty
    // function or a null file system installs nothing (the registration is empty). The registration
    // keeps the counted link it is handed, never one made from the file system itself.
    static PathResolverRegistration installPathResolver(SmartPointer<WinFileSystem> fileSystem, PathResolver resolver);
    // False when no resolver is set; else stores its answer in `out`.
    bool resolvePath(std::string_view path, AccessType type, std::string& out) const;
    // A new file system over the same base, neither realm-specific nor read-only.
    SmartPointer<WinFileSystem> clone() const;

    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    const std::string& basePath() const { return basePath_; }

    // The type (and, when `info` is given, the size and times) of an absolute path.
    static FileType getAbsoluteFileType(std::string_view path, FileInfo* info);
    static FileType getAbsoluteFileTypeInternal(std::string_view path, FileInfo* info);

    FileType getFileType(std::string_view path, FileInfo* info) override;
    FileType getFileTypeEx(std::string_view path, FileInfoEx* info) override;
    bool setFileReadOnly(std::string_view path, bool readOnly) override;
    std::vector<platform::fs::PathComponent> readDirectory(std::string_view path) override;
    SmartPointer<BinaryBlock> readFile(std::string_view directory, uint64_t position) override;
    SmartPointer<BinaryBlock> readFile(std::string_view path) override;
    bool makeDirectory(std::string_view path) override;
    bool writeFile(std::string_view path, SmartPointer<BinaryBlock> block, bool binary) override;
    bool writeFileFromStreamer(std::string_view path, const SmartPointer<IFileStreamer>& streamer) override;
    bool moveFileOrDirectory(std::string_view from, std::string_view to) override;
    bool copyFileOrDirectory(std::string_view from, std::string_view to) override;
    bool eraseFileOrDirectory(std::string_view path) override;
    std::FILE* posixFileOpen(std::string_view path, const char* mode) override;
    SmartPointer<IFileStreamer> streamFile(std::string_view path) override;
    std::string getAbsolutePath(std::string_view path) override;
    void enableModificationMonitor(bool) override {}
    void flushModificationMonitor(const ResourceModificationListeners&) override {}
    bool isReadOnly() const override { return readOnly_; }

private:
    // The resolver step: `path` becomes the resolver's answer. True when that answer is
    // absolute and the operation belongs to the native file system (`delegate` set).
    bool resolve(std::string_view& path, std::string& storage, AccessType type, IFileSystemPtr& delegate) const;
    // The base followed by the path, after the containment and length checks (ERROR logged,
    // false returned when one fails).
    bool fullPath(std::string_view path, std::string& out, const char* caller) const;
    // fullPath in the form handed to the system: '/' separators, "." and ".." resolved as text
    // (so the system never resolves a ".." after following a link), no trailing separator.
    bool systemPath(std::string_view path, std::string& out, const char* caller) const;
    // The path as getAbsolutePath gives it, with the same checks.
    bool absolutePath(std::string_view path, std::string& out, const char* caller) const;
    // The opening steps of posixFileOpen after the resolver: the read-only mode filter, the
    // normalised absolute path, the case check and the checks above. False refuses.
    bool prepareOpen(std::string_view path, const char* mode, std::string& full) const;
    // The listing of a full path (sorted); a left-out entry's WARNING names the directory `shown`.
    std::vector<platform::fs::PathComponent> listDirectory(const std::string& full, std::string_view shown) const;
    // Opens the replacing writer of a full path; a failure other than a missing place is logged.
    static bool openWriter(platform::fs::ReplacingFileWriter& writer, const std::string& full);
    // Moves or copies between two full paths unless read-only.
    bool transfer(std::string_view from, std::string_view to, int (*operation)(const std::string&, const std::string&),
                  const char* caller);
    void reportAccess(std::string_view fileSystem, std::string_view path, std::string_view caller) const;

    std::string basePath_;
    bool readOnly_ = false;
    mutable FilenameCaseChecker caseChecker_;
    mutable std::mutex resolverMutex_;
    std::shared_ptr<const PathResolver> pathResolver_;
};
