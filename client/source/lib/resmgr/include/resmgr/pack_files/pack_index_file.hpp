// Pack files: the pack index file (".idx"). A file is a 16-byte header followed by one
// relocatable image (red/ppa.hpp) of a pfs::PackageIndexPrototype record tree: the resources
// (files and the directories on their paths), one record per stored file saying which package
// (volume) holds its bytes, where and how they are compressed, and the volumes.
//
// In memory the array fields and name texts are pointers; in an image they are signed 64-bit
// offsets from the record that holds them. The image has no padding, so records of a loaded
// file lie at any byte offset: read and write them with red::ppa::load / store, never through
// a pointer to the record type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cstdrq/smartpointer.hpp"
#include "red/ppa.hpp"
#include "red/types/string.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/identifiers.hpp"

namespace pfs {

// The outcome of loading index files.
enum class PackageIndexStatus : std::uint32_t {
    NOT_FOUND = 0,       // nothing could be read
    CORRUPTED = 1,       // a file failed its checks
    LOADED = 2,          //
    INVALID_VERSION = 3, // a file is of another format version
};

// Bytes 0 to 15 of the file.
struct IndexFileHeader {
    static constexpr std::uint32_t MAGIC = 0x50465349; // the bytes "ISFP"
    static constexpr std::uint32_t VERSION = 0x02000000;
    static constexpr std::size_t SIZE = 16;

    std::uint32_t magic = MAGIC;
    std::uint32_t version = VERSION;
    std::uint32_t checksum = 0;   // MurmurHash3 x86_32, seed 0, of the image
    std::uint16_t bitness = 64;   // width of the image's offsets; never checked
    std::uint16_t endianness = 0; // 0: little-endian
};
static_assert(sizeof(IndexFileHeader) == IndexFileHeader::SIZE);

// One file or directory.
struct ResourcePrototype {
    red::types::String name; // last path component, with its closing NUL
    ResourceID ID;           // of the normalised path
    ResourceID parentID;     // of the directory holding it; "." for the top level
};

// One stored file.
struct FileInfoPrototype {
    ResourceID resourceID;             // the ID of the file's resource
    ResourceID volumeID;               // the ID of the volume whose package holds the bytes
    std::uint64_t offset = 0;          // of the stored bytes in the package
    std::uint64_t compressionInfo = 0; // type in bits 32-63, level in bits 0-15
    std::uint32_t size = 0;            // stored bytes
    std::uint32_t crc32 = 0;           // kept and reported, never computed
    std::uint32_t unpackedSize = 0;    // bytes after decoding
    std::uint32_t padding = 0;
};

// One package file.
struct VolumePrototype {
    red::types::String name;
    ResourceID ID;
};

// The root of the image.
struct PackageIndexPrototype {
    std::uint32_t resourcesNumber = 0;
    std::uint32_t fileInfosNumber = 0;
    std::uint32_t volumesNumber = 0;
    std::uint32_t padding = 0;
    ResourcePrototype* resources = nullptr;
    FileInfoPrototype* fileInfos = nullptr;
    VolumePrototype* volumes = nullptr;
};

static_assert(sizeof(ResourcePrototype) == 32 && offsetof(ResourcePrototype, ID) == 16 &&
              offsetof(ResourcePrototype, parentID) == 24);
static_assert(sizeof(FileInfoPrototype) == 48 && offsetof(FileInfoPrototype, size) == 32 &&
              offsetof(FileInfoPrototype, crc32) == 36 && offsetof(FileInfoPrototype, unpackedSize) == 40);
static_assert(sizeof(VolumePrototype) == 24 && offsetof(VolumePrototype, ID) == 16);
static_assert(sizeof(PackageIndexPrototype) == 40 && offsetof(PackageIndexPrototype, resources) == 16 &&
              offsetof(PackageIndexPrototype, fileInfos) == 24 && offsetof(PackageIndexPrototype, volumes) == 32);

// The name of a record's text: its first size - 1 bytes; empty when there is no text or it
// begins with a NUL.
std::string_view nameOf(const red::types::String& name);

// What is wrong with a file's header, if anything: either another version or a reason text
// ("Size is too small", "Mismatching magic", "Mismatching endianess", "Mismatching checksum").
struct HeaderProblem {
    bool otherVersion = false;
    const char* reason = nullptr;
};

// Checks the header of a whole loaded file of `length` bytes: the length, the magic, the
// version, the endianness and the checksum of the image, in that order.
std::optional<HeaderProblem> checkHeader(const void* bytes, std::size_t length);

// Fills bytes 0 to 15 of `block`, whose bytes from 16 on hold a packed image of `imageLength`.
void writeHeader(void* block, std::size_t imageLength);

// Reads the index file at `path` (UTF-16, either separator): the header check, the unpack of
// the image in place and the check that every resource is named by one path component, with
// the messages of each failure (ERROR, category "Other"). On
// LOADED `block` holds the file and `root` its root record (file byte 16).
PackageIndexStatus readIndexFile(std::u16string_view path, SmartPointer<BinaryBlock>& block, const std::uint8_t*& root);

// Packs the tree at `root` and writes it with its header as the file at `path`, replacing any
// old file only once the new one is complete. False, with the message logged, when packing,
// writing or replacing fails; a failed write leaves the old file untouched.
bool writeIndexFile(std::u16string_view path, const PackageIndexPrototype& root);

} // namespace pfs

// The image layout of the records, for the passes of red/ppa.hpp.
template <>
struct red::ppa::TypeOf<pfs::PackageIndexPrototype> {
    static const TypeInfo& info;
};
