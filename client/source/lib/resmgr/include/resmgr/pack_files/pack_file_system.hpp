// Pack files: the pack file system, the read-only IFileSystem over a set of package files. Its
// pack index maps each resource path to an entry (the package that holds it, the entry's offset,
// stored size, compression and unpacked size); reading a file opens a raw accessor on the
// entry's bytes and decodes it with the decoder of its compression. A file-systems manager
// makes one for a mount of type "PFS".
//
// Index files and packages are outside data: a damaged index or a package that cannot be opened
// refuses the mount with an ERROR, and every operation that would change the file system is a
// refused operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resmgr/file_system.hpp"
#include "resmgr/pack_files/pack_file_accessors.hpp"
#include "resmgr/pack_files/pack_file_system_index.hpp"
#include "resmgr/pack_files/pack_info_manager.hpp"

namespace pfs {

// What a mount passes to a pack file system.
struct PackFileSystemConfig {
    std::string packsPath;           // the packages' directory, relative to the index's directory
    std::uint64_t packSizeLimit = 0; // kept; nothing reads it
    bool writeEntryTrailer = false;  // reaches only the accessors' entry-trailer write
};

// The compression of a stored file: the type (0 stored, 1 deflate, 2 blocks, 3 to 7 Oodle) and
// its level.
struct CompressionInfo {
    std::uint32_t compressionType = 0;
    std::uint32_t compressionLevel = 0;

    bool operator==(const CompressionInfo&) const = default;
};

class PackFileSystem final : public IFileSystem {
public:
    // The status of openRaw.
    static constexpr std::uint32_t OPENED = 0;
    static constexpr std::uint32_t FOREIGN_VERSION = 1; // the index is of another format version
    static constexpr std::uint32_t NOT_OPENED = 2;      // no index, a damaged one, or a package missing

    // Loads the index at `path` (one ".idx" file, or every one of a directory) into `index` (a
    // new one when empty) and opens its packages. `out` is the file system, or empty with the
    // status saying why; a damaged index or a package that cannot be opened is an ERROR.
    static void openRaw(IFileSystemPtr& out, std::string_view path, std::uint32_t& status,
                        const PackFileSystemConfig& config, std::unique_ptr<IPackFileSystemIndex> index = nullptr);
    // Pack file systems are only read: a refused operation (an ERROR, `out` empty).
    static void createRaw(IFileSystemPtr& out, std::string_view path, std::uint32_t& status,
                          const PackFileSystemConfig& config, std::unique_ptr<IPackFileSystemIndex> index = nullptr);

    // Takes a loaded index over and registers its packages; see isInitialized.
    PackFileSystem(std::unique_ptr<IPackFileSystemIndex> index, const PackFileSystemConfig& config);
    ~PackFileSystem() override;

    // False when a package of the index could not be opened (an ERROR was logged); such a file
    // system is not handed out.
    bool isInitialized() const { return initialized_; }

    // The compression of a stored file; empty (an ERROR) for a path the index has no file of.
    std::optional<CompressionInfo> getFileCompressionInfo(std::string_view path) const;

    // A file reports its unpacked size and no times; a directory leaves the record untouched.
    FileType getFileType(std::string_view path, FileInfo* info) override;
    // As getFileType, with the stored CRC-32 whatever the flags ask.
    FileType getFileTypeEx(std::string_view path, FileInfoEx* info) override;
    // Refused: false.
    bool setFileReadOnly(std::string_view path, bool readOnly) override;
    std::vector<platform::fs::PathComponent> readDirectory(std::string_view path) override;
    // Empty.
    SmartPointer<BinaryBlock> readFile(std::string_view directory, uint64_t position) override;
    // The decoded file; empty for an unknown path, a package that cannot be read or an entry
    // that does not decode to its unpacked size.
    SmartPointer<BinaryBlock> readFile(std::string_view path) override;
    bool makeDirectory(std::string_view path) override;
    bool moveFileOrDirectory(std::string_view from, std::string_view to) override;
    bool copyFileOrDirectory(std::string_view from, std::string_view to) override;
    // Forgets a file in the index in memory; the packages keep their bytes.
    bool eraseFileOrDirectory(std::string_view path) override;
    // The decoded file in an anonymous temporary file, positioned at 0; the mode is ignored.
    std::FILE* posixFileOpen(std::string_view path, const char* mode) override;
    SmartPointer<IFileStreamer> streamFile(std::string_view path) override;
    // Empty: packed files have no path on the disk.
    std::string getAbsolutePath(std::string_view path) override;
    // The index's directory: the number of the path's normalised text.
    DirectoryIdentity directoryIdentity(std::string_view path) override;
    void enableModificationMonitor(bool enable) override;
    void flushModificationMonitor(const ResourceModificationListeners& listeners) override;
    bool isReadOnly() const override { return true; }

    const IPackFileSystemIndex& getIndex() const { return *index; }
    const PackInfoManager& getPackInfoManager() const { return packInfoManager; }

private:
    // The index's type of the path; for a file with metadata, the record's size and times, and
    // the stored CRC-32 when `crc32` is given.
    FileType fileType(std::string_view path, FileInfo* info, std::uint32_t* crc32) const;
    // The entry's accessor and metadata; false when either is missing.
    bool openEntry(std::string_view path, SmartPointer<IFileRawAccessor>& accessor, FileMetaData& metadata);

    std::unique_ptr<IPackFileSystemIndex> index;
    std::string packsPath;
    std::uint64_t packSizeLimit;
    bool writeEntryTrailer;
    PackInfoManager packInfoManager;
    details::PackFileAccessorsManager accessors;
    bool initialized_ = false;
};

} // namespace pfs
