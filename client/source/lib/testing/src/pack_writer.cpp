/*
 * Builds a pack index and package files for tests. Adding files and volumes to the index only
 * collects records; `image()` then takes all positions from `layout()`, so the string is sized
 * once and records can point at names stored after them. Resource, parent and volume ids come from
 * the same `hashes_` object, which links the records to each other. `PackageWriter` gathers the
 * stored bytes and hands back the offsets that index entries need.
 */
#include "testing/pack_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace meshfold::testing {
namespace {
constexpr std::size_t kPackRootSize = 40;
constexpr std::size_t kResourceSize = 32;
constexpr std::size_t kFileInfoSize = 48;
constexpr std::size_t kVolumeSize = 24;

template <typename T>
void putValue(std::string& out, std::size_t at, T value) {
    // Written byte by byte as little-endian. The field must lie inside the string, which is
    // already at full size.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[at + i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}

// The offset field of an array or text: from the record holding it; 0 for nothing.
std::int64_t distance(std::size_t from, std::size_t to, bool present) {
    return present ? static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from) : 0;
}
} // namespace

PackIndexWriter& PackIndexWriter::addFile(std::string_view path, std::uint64_t volumeId, std::uint64_t offset,
                                          std::uint32_t size, std::uint64_t compressionInfo, std::uint32_t crc32,
                                          std::int64_t unpackedSize) {
    // Walks the path one component at a time and registers each prefix as a resource. For
    // "a/b.txt" that is "a", whose parent is the id of the empty path, and then "b.txt" with "a"
    // as parent. After the last component `start` is one past the size, which ends the loop.
    std::size_t start = 0;
    std::string parent;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string prefix(path.substr(0, slash));
        // The id is hashed from the whole prefix, so equal names in different directories stay
        // apart.
        const std::uint64_t id = hashes_.resourceId(prefix);
        // Directories shared with earlier files are added once. File infos have no such check, so
        // adding a path twice gives two of them.
        if (std::none_of(resources.begin(), resources.end(), [id](const Resource& r) { return r.id == id; }))
            resources.push_back(
                Resource{std::string(path.substr(start, slash - start)), id, hashes_.resourceId(parent)});
        parent = prefix;
        start = slash + 1;
    }
    FileInfo info;
    // The same id the loop gave the last component, which ties this record to its resource.
    info.resourceId = hashes_.resourceId(path);
    info.volumeId = volumeId;
    info.offset = offset;
    info.compressionInfo = compressionInfo;
    info.size = size;
    info.crc32 = crc32;
    // A negative size means the entry is not packed, so the stored size is used for both.
    info.unpackedSize = unpackedSize < 0 ? size : static_cast<std::uint32_t>(unpackedSize);
    fileInfos.push_back(info);
    return *this;
}

PackIndexWriter& PackIndexWriter::addVolume(std::string_view name) {
    // The id is the hash of the name. `addFile` stores its volume id as given, without looking it
    // up here.
    volumes.push_back(Volume{std::string(name), hashes_.resourceId(name)});
    return *this;
}

// Must reserve exactly what `image()` writes, in the same order and without padding. One file "a"
// and one volume "v" give resources at 40, its text at 72, file infos at 74, volumes at 122, the
// volume text at 146 and the end at 148.
PackIndexWriter::Layout PackIndexWriter::layout() const {
    Layout layout;
    std::size_t at = kPackRootSize;
    layout.resources = at;
    at += resources.size() * kResourceSize;
    for (const Resource& resource : resources) {
        layout.resourceTexts.push_back(at);
        at += resource.name.size() + 1;
    }
    layout.fileInfos = at;
    at += fileInfos.size() * kFileInfoSize;
    layout.volumes = at;
    at += volumes.size() * kVolumeSize;
    for (const Volume& volume : volumes) {
        layout.volumeTexts.push_back(at);
        at += volume.name.size() + 1;
    }
    layout.end = at;
    return layout;
}

std::string PackIndexWriter::image() const {
    const Layout l = layout();
    // The zero fill also covers the bytes no field claims, such as 12 to 15 of the root.
    std::string out(l.end, '\0');
    putValue<std::uint32_t>(out, 0, static_cast<std::uint32_t>(resources.size()));
    putValue<std::uint32_t>(out, 4, static_cast<std::uint32_t>(fileInfos.size()));
    putValue<std::uint32_t>(out, 8, static_cast<std::uint32_t>(volumes.size()));
    // The root lies at 0, so its distances equal absolute positions. An empty list stores 0
    // instead of the place its table would have.
    putValue<std::int64_t>(out, 16, distance(0, l.resources, !resources.empty()));
    putValue<std::int64_t>(out, 24, distance(0, l.fileInfos, !fileInfos.empty()));
    putValue<std::int64_t>(out, 32, distance(0, l.volumes, !volumes.empty()));

    // The size includes the closing zero byte, and the offset counts from the record: a text at 72
    // for a record at 40 stores 32.
    auto putName = [&out](std::size_t record, std::size_t text, const std::string& name) {
        putValue<std::uint32_t>(out, record, static_cast<std::uint32_t>(name.size() + 1));
        putValue<std::int64_t>(out, record + 8, distance(record, text, true));
        std::memcpy(out.data() + text, name.c_str(), name.size() + 1);
    };
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const std::size_t record = l.resources + i * kResourceSize;
        putName(record, l.resourceTexts[i], resources[i].name);
        putValue<std::uint64_t>(out, record + 16, resources[i].id);
        putValue<std::uint64_t>(out, record + 24, resources[i].parentId);
    }
    for (std::size_t i = 0; i < fileInfos.size(); ++i) {
        const std::size_t record = l.fileInfos + i * kFileInfoSize;
        const FileInfo& info = fileInfos[i];
        putValue<std::uint64_t>(out, record, info.resourceId);
        putValue<std::uint64_t>(out, record + 8, info.volumeId);
        putValue<std::uint64_t>(out, record + 16, info.offset);
        putValue<std::uint64_t>(out, record + 24, info.compressionInfo);
        putValue<std::uint32_t>(out, record + 32, info.size);
        putValue<std::uint32_t>(out, record + 36, info.crc32);
        putValue<std::uint32_t>(out, record + 40, info.unpackedSize);
    }
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const std::size_t record = l.volumes + i * kVolumeSize;
        putName(record, l.volumeTexts[i], volumes[i].name);
        putValue<std::uint64_t>(out, record + 16, volumes[i].id);
    }
    return out;
}

std::string PackIndexWriter::withHeader(const std::string& image) const {
    std::string out(16, '\0');
    out.replace(0, 4, "ISFP");
    putValue<std::uint32_t>(out, 4, 0x02000000);
    // The checksum covers the image alone, so it does not depend on the other header fields.
    putValue<std::uint32_t>(out, 8, hashes_.checksum(image.data(), image.size()));
    putValue<std::uint16_t>(out, 12, 64);
    return out + image;
}

void PackIndexWriter::writeFile(const std::filesystem::path& path) const { writeWholeFile(path, bytes()); }

std::uint64_t PackageWriter::add(std::string_view stored) {
    // The size before appending is the entry's offset. Entries lie back to back: adding 10 bytes
    // and then 5 returns 0 and 10.
    const std::uint64_t offset = bytes_.size();
    bytes_.append(stored);
    return offset;
}

void PackageWriter::writeFile(const std::filesystem::path& path) const { writeWholeFile(path, bytes_); }

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, and a failed open, write or flush leaves the stream in a failed
    // state, so one test afterwards catches them all.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace meshfold::testing
