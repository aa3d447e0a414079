/*
 * Reads and writes an index file, which is a header followed by one packed image of records. The
 * field tables describe the records to red::ppa, and that one description drives measuring,
 * packing and unpacking. A load checks the header, unpacks the image in place so that its offsets
 * become addresses, and only then follows them to check the names. A save packs, stores the header
 * and puts a copy through the load's checks before it opens the file.
 */
#include "resmgr/pack_files/pack_index_file.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "file_system_log.hpp"
#include "platform/file_system.hpp"
#include "platform/replacing_file_writer.hpp"
#include "platform/stdio_files.hpp"
#include "cstdrq/zq_util.hpp"
#include "resmgr/murmur_hash3.hpp"
#include "platform/path_component.hpp"
#include "xj/byte_reader.hpp"

namespace pfs {
namespace {
using red::ppa::Field;
using red::ppa::FieldKind;
using red::ppa::TypeInfo;
using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;

// Only members that carry an address are listed. A new pointer member needs an entry here, or
// nothing would tell red::ppa to turn it into an offset.
constexpr Field kResourceFields[] = {
    {"name", FieldKind::Embedded, offsetof(ResourcePrototype, name), 0, &red::ppa::kStringType}};
constexpr TypeInfo kResourceType{"pfs::ResourcePrototype", sizeof(ResourcePrototype), kResourceFields};
constexpr TypeInfo kFileInfoType{"pfs::FileInfoPrototype", sizeof(FileInfoPrototype), {}};
constexpr Field kVolumeFields[] = {
    {"name", FieldKind::Embedded, offsetof(VolumePrototype, name), 0, &red::ppa::kStringType}};
constexpr TypeInfo kVolumeType{"pfs::VolumePrototype", sizeof(VolumePrototype), kVolumeFields};
// Each entry pairs the offset of a pointer with the offset of its own element count; the two must
// stay matched, as the count gives the array's length.
constexpr Field kRootFields[] = {
    {"resources", FieldKind::Array, offsetof(PackageIndexPrototype, resources),
     offsetof(PackageIndexPrototype, resourcesNumber), &kResourceType},
    {"fileInfos", FieldKind::Array, offsetof(PackageIndexPrototype, fileInfos),
     offsetof(PackageIndexPrototype, fileInfosNumber), &kFileInfoType},
    {"volumes", FieldKind::Array, offsetof(PackageIndexPrototype, volumes),
     offsetof(PackageIndexPrototype, volumesNumber), &kVolumeType},
};
constexpr TypeInfo kRootType{"pfs::PackageIndexPrototype", sizeof(PackageIndexPrototype), kRootFields};

// Covers the image without the header, with seed 0. It must be taken over the packed form, because
// unpacking rewrites offsets as addresses in place and so changes the bytes.
std::uint32_t imageChecksum(const std::uint8_t* image, std::size_t length) {
    return resmgr::murmurHash3_x86_32(image, length, 0);
}

// Every resource is named by one path component: walkers join the names to directory paths,
// and a name such as "..", "/abs/path" or "a/b" would lead them to another file, possibly one
// outside every mount. Null when every name is one; otherwise why the first bad name is not, with
// its entry and the name.
const char* resourceNameProblem(const std::uint8_t* rootAddress, std::uint32_t& entry, std::string_view& name) {
    // The image must be unpacked already, because root.resources is used as an address here.
    const PackageIndexPrototype root = red::ppa::load<PackageIndexPrototype>(rootAddress);
    const auto* resources = reinterpret_cast<const std::uint8_t*>(root.resources);
    for (std::uint32_t i = 0; i < root.resourcesNumber; ++i) {
        const auto resource = red::ppa::load<ResourcePrototype>(resources + std::size_t{i} * sizeof(ResourcePrototype));
        name = nameOf(resource.name);
        const char* problem = nullptr;
        if (!platform::fs::PathComponent::check(std::string(name), &problem)) {
            entry = i;
            name = name.substr(0, platform::fs::MAX_PATH_COMPONENT_LENGTH);
            return problem;
        }
    }
    return nullptr;
}

// The load's check of an image after its header: its records' counts and offsets (turned into
// addresses in place), then its names. The text of the failure, empty when the image loads.
std::string imageProblem(std::uint8_t* image, std::size_t length) {
    red::ppa::Traceback tb;
    if (!red::ppa::unpack<PackageIndexPrototype>(tb, image, length)) {
        char text[red::ppa::kTracebackTextSize];
        return std::string(text, tb.write(text, sizeof(text)));
    }
    std::uint32_t entry = 0;
    std::string_view name;
    if (const char* problem = resourceNameProblem(image, entry, name))
        return "the name '" + std::string(name) + "' of entry " + std::to_string(entry) + " " + problem;
    return {};
}
} // namespace
} // namespace pfs

// Lets unpack, size and pack find the description from the record type alone.
const red::ppa::TypeInfo& red::ppa::TypeOf<pfs::PackageIndexPrototype>::info = pfs::kRootType;

namespace pfs {

std::string_view nameOf(const red::types::String& name) {
    // The stored size counts the closing NUL: "data" has size 5 and gives a view of 4 characters.
    // Size 0 has to be caught first, as size - 1 would wrap round. The view refers to the record's
    // text and copies nothing.
    if (name.size == 0 || name.text == nullptr || name.text[0] == '\0')
        return {};
    return std::string_view(name.text, name.size - 1);
}

// No value means that the header is accepted. The version is tested before the endianness and the
// checksum, so a file of another version is reported as such and not as damaged.
std::optional<HeaderProblem> checkHeader(const void* bytes, std::size_t length) {
    const XJ::ByteReader reader(bytes, length);
    IndexFileHeader header;
    if (!reader.readAt(0, header))
        return HeaderProblem{false, "Size is too small"};
    if (header.magic != IndexFileHeader::MAGIC)
        return HeaderProblem{false, "Mismatching magic"};
    // The reason is null in this one case, so a caller must look at otherVersion before it prints
    // the reason.
    if (header.version != IndexFileHeader::VERSION)
        return HeaderProblem{true, nullptr};
    if (header.endianness != 0)
        return HeaderProblem{false, "Mismatching endianess"};
    const std::size_t imageLength = reader.size() - IndexFileHeader::SIZE;
    if (header.checksum != imageChecksum(reader.bytesAt(IndexFileHeader::SIZE, imageLength), imageLength))
        return HeaderProblem{false, "Mismatching checksum"};
    return std::nullopt;
}

// The image must already lie packed behind the header's room, because its checksum is computed
// here.
void writeHeader(void* block, std::size_t imageLength) {
    auto* bytes = static_cast<std::uint8_t*>(block);
    IndexFileHeader header;
    header.checksum = imageChecksum(bytes + IndexFileHeader::SIZE, imageLength);
    XJ::storeLittleEndian(bytes, header);
}

// The outputs are set only on LOADED; on any other status block and root keep what they held. root
// points into block, so it is valid only as long as the block is kept.
PackageIndexStatus readIndexFile(std::u16string_view path, SmartPointer<BinaryBlock>& block,
                                 const std::uint8_t*& root) {
    std::string narrowPath;
    if (!ZQUtil::systemPathOf(path, narrowPath))
        return PackageIndexStatus::NOT_FOUND;
    std::FILE* file = platform::openFileShared(narrowPath, "rb");
    if (file == nullptr)
        return PackageIndexStatus::NOT_FOUND;
    std::int64_t length = -1;
    if (platform::fs::seekFile(file, 0, SEEK_END) == 0)
        length = platform::fs::tellFile(file);
    // Measuring left the position at the end, so it must go back to 0 before the read. A length of
    // 0 passes here and is refused by checkHeader as too small.
    if (length < 0 || platform::fs::seekFile(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return PackageIndexStatus::NOT_FOUND;
    }
    SmartPointer<BinaryBlock> loaded(new BinaryBlock(nullptr, length, "pfs index"));
    // What could be read is what is checked: a short read fails the checksum.
    const std::size_t got = loaded->hasData() ? std::fread(loaded->data(), 1, std::size_t(loaded->len()), file) : 0;
    std::fclose(file);
    auto* bytes = reinterpret_cast<std::uint8_t*>(loaded->data());

    if (const std::optional<HeaderProblem> problem = checkHeader(bytes, got)) {
        if (problem->otherVersion) {
            logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Found index with invalid version: {}\n.", narrowPath);
            return PackageIndexStatus::INVALID_VERSION;
        }
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Corrupted index file '{}': {}\n", narrowPath, problem->reason);
        return PackageIndexStatus::CORRUPTED;
    }

    std::uint32_t entry = 0;
    std::string_view name;
    red::ppa::Traceback tb;
    // These are the same two steps as in imageProblem, logged separately. A check added to one
    // belongs in the other too, or writeIndexFile could accept an image that this function
    // refuses.
    if (!red::ppa::unpack<PackageIndexPrototype>(tb, bytes + IndexFileHeader::SIZE, got - IndexFileHeader::SIZE)) {
        char text[red::ppa::kTracebackTextSize];
        tb.write(text, sizeof(text));
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Failed to load index file '{}': {}\n", narrowPath,
              std::string_view(text));
        return PackageIndexStatus::CORRUPTED;
    }
    if (const char* problem = resourceNameProblem(bytes + IndexFileHeader::SIZE, entry, name)) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Corrupted index file '{}': the name '{}' of entry {} {}\n",
              narrowPath, name, entry, problem);
        return PackageIndexStatus::CORRUPTED;
    }
    // Moving the pointer leaves the bytes where they are, so the addresses made by unpack and the
    // root below stay valid.
    block = std::move(loaded);
    root = bytes + IndexFileHeader::SIZE;
    return PackageIndexStatus::LOADED;
}

bool writeIndexFile(std::u16string_view path, const PackageIndexPrototype& root) {
    std::string narrowPath;
    if (!ZQUtil::systemPathOf(path, narrowPath))
        return false;
    red::ppa::Traceback tb;
    // This pass only measures. An error here skips the allocation and the packing, and both passes
    // report through the same tb, so one test below covers them.
    const std::uint64_t imageLength = red::ppa::size(tb, root);
    std::unique_ptr<std::uint8_t[]> block;
    if (!tb.hasError()) {
        block.reset(new std::uint8_t[IndexFileHeader::SIZE + imageLength]);
        red::ppa::pack(tb, block.get() + IndexFileHeader::SIZE, std::size_t(imageLength), root);
    }
    if (tb.hasError()) {
        char text[red::ppa::kTracebackTextSize];
        tb.write(text, sizeof(text));
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Can't write index file '{}': {}\n", narrowPath,
              std::string_view(text));
        return false;
    }
    writeHeader(block.get(), std::size_t(imageLength));
    // Written only when its own load accepts it: the load's check runs on a copy of the image.
    std::vector<std::uint8_t> loadable(block.get() + IndexFileHeader::SIZE,
                                       block.get() + IndexFileHeader::SIZE + imageLength);
    if (const std::string problem = imageProblem(loadable.data(), loadable.size()); !problem.empty()) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Can't write index file '{}': it would not load back: {}\n",
              narrowPath, problem);
        return false;
    }

    platform::fs::ReplacingFileWriter writer;
    const std::size_t total = IndexFileHeader::SIZE + std::size_t(imageLength);
    // The commit is reached only if the open succeeded and every byte was written; a failure at
    // any of the three steps leads to abandon.
    const bool written = writer.open(platform::nativePath(narrowPath)) == 0 &&
                         std::fwrite(block.get(), 1, total, writer.stream()) == total && writer.commit() == 0;
    if (!written) {
        writer.abandon();
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Can't write index file '{}'\n", narrowPath);
        return false;
    }
    return true;
}

} // namespace pfs
