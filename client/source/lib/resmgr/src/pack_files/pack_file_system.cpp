/*
 * Serves files out of packs: an index finds the record of a path, an accessor reaches the stored
 * bytes and a decoder unpacks them. openRaw loads the index, builds the file system over it and
 * hands it out only if its pack info manager could start. Reads pass through openEntry first;
 * readFile then decodes the entry whole, streamFile wraps it for reading in steps, and
 * posixFileOpen copies what readFile returns into a temporary file. Creating, moving and copying
 * are refused, while erasing a file removes its record from the index.
 */
#include "resmgr/pack_files/pack_file_system.hpp"

#include <cstdio>

#include "cstdrq/guard.hpp"
#include "cstdrq/zq_util.hpp"
#include "file_system_log.hpp"
#include "platform/text_conversion.hpp"
#include "resmgr/pack_files/pack_file_accessors.hpp"
#include "resmgr/pack_files/pack_file_decoders.hpp"
#include "resmgr/pack_files/pack_file_streamer.hpp"

namespace pfs {
namespace {
using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;
} // namespace

void PackFileSystem::openRaw(IFileSystemPtr& out, std::string_view path, std::uint32_t& status,
                             const PackFileSystemConfig& config, std::unique_ptr<IPackFileSystemIndex> index) {
    ZQ_GUARD;
    // OPENED stands only if a file system is handed out below; each failing path has to overwrite
    // it before returning.
    status = OPENED;
    out = nullptr;
    if (!index)
        index = std::make_unique<PackFileSystemIndexImpl>();
    // A path with no UTF-16 form is refused (with an ERROR), never mounted as its look-alike.
    std::u16string widePath;
    if (!ZQUtil::widePathOf(path, widePath)) {
        status = NOT_OPENED;
        return;
    }
    switch (index->load(widePath)) {
    case PackageIndexStatus::LOADED: {
        // A constructor can't return a failure, so the object is asked afterwards. On failure out
        // stays null and the smart pointer drops the object together with the index it took over.
        SmartPointer<PackFileSystem> fileSystem(new PackFileSystem(std::move(index), config));
        if (!fileSystem->isInitialized()) {
            status = NOT_OPENED;
            return;
        }
        out = std::move(fileSystem);
        return;
    }
    // A version mismatch has its own status, so the caller can tell it from a pack that is absent
    // or damaged.
    case PackageIndexStatus::INVALID_VERSION:
        status = FOREIGN_VERSION;
        return;
    case PackageIndexStatus::CORRUPTED:
        // The index reader has said what is wrong with the file.
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "[PFS] can't mount {}: the pack index is corrupted\n", path);
        status = NOT_OPENED;
        return;
    case PackageIndexStatus::NOT_FOUND:
        break;
    }
    status = NOT_OPENED;
}

void PackFileSystem::createRaw(IFileSystemPtr& out, std::string_view path, std::uint32_t& status,
                               const PackFileSystemConfig&, std::unique_ptr<IPackFileSystemIndex>) {
    ZQ_GUARD;
    logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "[PFS] can't create {}: pack file systems are read-only\n", path);
    out = nullptr;
    status = NOT_OPENED;
}

// packInfoManager is built from index, packSizeLimit and packsPath, and accessors from index,
// packInfoManager and writeEntryTrailer. Members are built in the order the class declares them,
// whatever this list says, so those two must be declared after the members they take.
PackFileSystem::PackFileSystem(std::unique_ptr<IPackFileSystemIndex> ownedIndex, const PackFileSystemConfig& config)
    : IFileSystem(false), index(std::move(ownedIndex)), packsPath(config.packsPath),
      packSizeLimit(config.packSizeLimit), writeEntryTrailer(config.writeEntryTrailer),
      packInfoManager(index.get(), packSizeLimit, packsPath),
      accessors(index.get(), &packInfoManager, writeEntryTrailer) {
    ZQ_GUARD;
    // A failed init is not thrown but kept in initialized_, which openRaw reads to decide whether
    // to hand the object out.
    initialized_ = packInfoManager.init();
    if (initialized_) {
        mountPath_ = std::string(index->getName());
        return;
    }
    logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
          "[PFS] can't init pack info manager: at {} and relative packs path {}.\n", platform::toUtf8(index->getPath()),
          packsPath);
}

PackFileSystem::~PackFileSystem() = default;

std::optional<CompressionInfo> PackFileSystem::getFileCompressionInfo(std::string_view path) const {
    FileMetaData metadata;
    if (!index->getFileMetaData(path, metadata)) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "[PFS] Could not find file metadata of {}\n", path);
        return std::nullopt;
    }
    // Type and level share the one compressionInfo value and are split out of it here.
    return CompressionInfo{compressionType(metadata.compressionInfo), compressionLevel(metadata.compressionInfo)};
}

FileType PackFileSystem::fileType(std::string_view path, FileInfo* info, std::uint32_t* crc32) const {
    const FileType type = index->getResourceType(path);
    FileMetaData metadata;
    // Details are filled in only for a file and only when info is given, so a null info leaves
    // crc32 untouched too. For a directory the type is returned and info stays as the caller
    // passed it.
    if (type == FileType::FILE && info != nullptr && index->getFileMetaData(path, metadata)) {
        info->size = metadata.uncompressedSize;
        info->created = 0;
        info->modified = 0;
        info->accessed = 0;
        if (crc32 != nullptr)
            *crc32 = metadata.crc32;
    }
    return type;
}

FileType PackFileSystem::getFileType(std::string_view path, FileInfo* info) { return fileType(path, info, nullptr); }

FileType PackFileSystem::getFileTypeEx(std::string_view path, FileInfoEx* info) {
    return fileType(path, info, info != nullptr ? &info->crc32 : nullptr);
}

bool PackFileSystem::setFileReadOnly(std::string_view, bool) { return false; }

std::vector<platform::fs::PathComponent> PackFileSystem::readDirectory(std::string_view path) {
    std::vector<platform::fs::PathComponent> names;
    if (!index->dir(path, names))
        logFs(ZQ::LogLevel::DEBUG, CATEGORY_OTHER, "PFS Could not get {} content\n", path);
    return names;
}

SmartPointer<BinaryBlock> PackFileSystem::readFile(std::string_view, uint64_t) { return nullptr; }

bool PackFileSystem::openEntry(std::string_view path, SmartPointer<IFileRawAccessor>& accessor,
                               FileMetaData& metadata) {
    accessor = accessors.getReadAccessor(path);
    // The accessor may already be set when the metadata lookup fails, so callers must go by the
    // returned bool and not by the pointer.
    if (!accessor || !index->getFileMetaData(path, metadata))
        return false;
    // The sizes an index declares are bounded by the package that backs them: an entry running
    // past its package's end would have a decoder allocate what it can never fill.
    const auto* entry = dynamic_cast<const details::PackFileRawAccessor*>(accessor.get());
    // The question is put to a PackFileRawAccessor; for another kind of accessor the cast gives
    // null and the test is skipped.
    if (entry != nullptr && !entry->liesInsidePackage()) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "[PFS] {} lies beyond the end of its package ({} bytes)\n", path,
              accessor->size());
        accessor = nullptr;
        return false;
    }
    return true;
}

SmartPointer<BinaryBlock> PackFileSystem::readFile(std::string_view path) {
    ZQ_GUARD;
    SmartPointer<IFileRawAccessor> accessor;
    FileMetaData metadata;
    if (!openEntry(path, accessor, metadata))
        return nullptr;
    Decoder decoder;
    SmartPointer<BinaryBlock> block;
    // The block starts null and is returned as decode leaves it, so it alone tells the caller
    // whether there is data.
    decoder.decode(block, std::move(accessor), metadata);
    return block;
}

bool PackFileSystem::makeDirectory(std::string_view) { return false; }

bool PackFileSystem::moveFileOrDirectory(std::string_view, std::string_view) { return false; }

bool PackFileSystem::copyFileOrDirectory(std::string_view, std::string_view) { return false; }

// Works on the index and leaves the package bytes alone. A directory or an unknown path gives
// false.
bool PackFileSystem::eraseFileOrDirectory(std::string_view path) {
    return index->getResourceType(path) == FileType::FILE && index->removeRecord(path);
}

std::FILE* PackFileSystem::posixFileOpen(std::string_view path, const char* mode) {
    ZQ_GUARD;
    // A pack is read only: a write mode is refused, so that the caller (or the next mount of a
    // multi file system) sees it, rather than handed a temporary copy that stores nothing.
    if (opensForWriting(mode)) {
        logFs(ZQ::LogLevel::DEBUG, CATEGORY_OTHER, "[PackFileSystem::posixFileOpen] {} cannot be opened for writing\n",
              path);
        return nullptr;
    }
    const SmartPointer<BinaryBlock> block = readFile(path);
    if (!block)
        return nullptr;
    logFs(ZQ::LogLevel::INFO, CATEGORY_OTHER, "[PackFileSystem::posixFileOpen] use streamFile {}\n", path);
    // The file behind std::tmpfile is removed when the stream is closed, so the caller has only to
    // fclose it.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "[PackFileSystem::posixFileOpen] Unable to create temp file {}\n",
              path);
        return nullptr;
    }
    const auto length = static_cast<std::size_t>(block->len());
    // An empty entry skips the write and still yields a valid, empty stream.
    if (length != 0 && std::fwrite(block->cdata(), 1, length, file) != length) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "[PackFileSystem::posixFileOpen] temp file write failed\n");
        std::fclose(file);
        return nullptr;
    }
    // The write left the position at the end; without this the caller's first read would meet the
    // end of the file.
    std::rewind(file);
    return file;
}

SmartPointer<IFileStreamer> PackFileSystem::streamFile(std::string_view path) {
    ZQ_GUARD;
    SmartPointer<IFileRawAccessor> accessor;
    FileMetaData metadata;
    if (!openEntry(path, accessor, metadata))
        return nullptr;
    return PFSFileStreamer::create(std::move(accessor), metadata);
}

std::string PackFileSystem::getAbsolutePath(std::string_view) { return {}; }

DirectoryIdentity PackFileSystem::directoryIdentity(std::string_view path) {
    DirectoryIdentity identity;
    // A directory is identified by its index together with its path ID, so the same path in two
    // mounted packs gives two different pairs.
    identity.addIndexed(index.get(), evalResourceID(path).value);
    return identity;
}

void PackFileSystem::enableModificationMonitor(bool) {}

void PackFileSystem::flushModificationMonitor(const ResourceModificationListeners&) {}

} // namespace pfs
