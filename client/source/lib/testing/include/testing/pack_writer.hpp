// Test fixtures: writers of pack index files (".idx") and of package files, built from the file
// format itself and independent of the resource manager's own index, so tests can hold the two
// against each other.
//
//   PackIndexWriter w(hashes);              // the hashes come from the test (see below)
//   w.addVolume("maps_0001.pkg");
//   w.addFile("a/b/c.bin", w.volumes[0].id, offset, size);
//   std::string file = w.bytes();           // header + image
//
// The image lays out, with no padding: the 40-byte root, the resource records (32 bytes each),
// their name texts, the file records (48 bytes each), the volume records (24 bytes each) and
// their name texts. Array and text fields hold signed 64-bit offsets from the record holding
// them. The record lists are public so that tests can damage them before writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meshfold::testing {

// The hashes of the format, which the testing library does not carry itself: the checksum of
// the image and the identifier of a resource path.
struct PackIndexHashes {
    std::uint32_t (*checksum)(const void* data, std::size_t size);
    std::uint64_t (*resourceId)(std::string_view path);
};

class PackIndexWriter {
public:
    struct Resource {
        std::string name; // written with a closing NUL
        std::uint64_t id = 0;
        std::uint64_t parentId = 0;
    };
    struct FileInfo {
        std::uint64_t resourceId = 0;
        std::uint64_t volumeId = 0;
        std::uint64_t offset = 0;
        std::uint64_t compressionInfo = 0;
        std::uint32_t size = 0;
        std::uint32_t crc32 = 0;
        std::uint32_t unpackedSize = 0;
    };
    struct Volume {
        std::string name;
        std::uint64_t id = 0;
    };

    // Where the parts lie in the image, for tests that patch it.
    struct Layout {
        std::size_t resources = 0;
        std::vector<std::size_t> resourceTexts; // one per resource
        std::size_t fileInfos = 0;
        std::size_t volumes = 0;
        std::vector<std::size_t> volumeTexts;
        std::size_t end = 0;
    };

    explicit PackIndexWriter(PackIndexHashes hashes) : hashes_(hashes) {}

    // A stored file at a '/'-separated path, with a resource for it and for each directory on
    // its path that has none yet. The unpacked size defaults to the stored one.
    PackIndexWriter& addFile(std::string_view path, std::uint64_t volumeId, std::uint64_t offset, std::uint32_t size,
                             std::uint64_t compressionInfo = 0, std::uint32_t crc32 = 0,
                             std::int64_t unpackedSize = -1);
    // A volume whose id is the identifier of its name.
    PackIndexWriter& addVolume(std::string_view name);

    Layout layout() const;
    std::string image() const;
    // The 16-byte header ("ISFP", version 0x02000000, the image's checksum, bitness 64,
    // endianness 0) followed by `image`.
    std::string withHeader(const std::string& image) const;
    std::string bytes() const { return withHeader(image()); }

    // Writes bytes() as the whole file; throws std::runtime_error when it cannot.
    void writeFile(const std::filesystem::path& path) const;

    std::vector<Resource> resources;
    std::vector<FileInfo> fileInfos;
    std::vector<Volume> volumes;

private:
    PackIndexHashes hashes_;
};

// A package file: the stored bytes of its entries one after another.
class PackageWriter {
public:
    // Appends an entry's stored bytes; returns the entry's offset in the package.
    std::uint64_t add(std::string_view stored);
    const std::string& bytes() const { return bytes_; }
    // Throws std::runtime_error when the file cannot be written.
    void writeFile(const std::filesystem::path& path) const;

private:
    std::string bytes_;
};

// Writes `bytes` as the whole file at `path`; throws std::runtime_error when it cannot.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace meshfold::testing
