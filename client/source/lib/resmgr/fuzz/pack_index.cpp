// Fuzz harness of the pack index file (".idx"): the input is the file, loaded by a pack index
// (header check, unpack in place, maps built from the records), whose tree is then walked from
// the top level with every look-up of a path. The header checksum is set right for the fuzzed
// image (a wrong one only ever reaches the first check).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/text_conversion.hpp"
#include "resmgr/murmur_hash3.hpp"
#include "resmgr/pack_files/pack_file_system_index.hpp"

namespace {
// Visits the children of `path` and their children, for a bounded number of look-ups and levels
// (a name such as "." leads back to a directory already seen).
void walk(const pfs::PackFileSystemIndexImpl& index, const std::string& path, int depth, int& budget) {
    std::vector<std::pair<std::string, pfs::IndexRecord>> entries;
    index.dir(path, entries);
    for (const auto& [name, record] : entries) {
        if (--budget < 0)
            return;
        const std::string child = path + "/" + name;
        pfs::FileMetaData meta;
        FileInfoEx info;
        const FileType type = index.getResourceType(child);
        if ((type == FileType::FILE) != index.getFileMetaData(child, meta) ||
            (type == FileType::FILE) != index.getFileInfoEx(child, info))
            std::abort(); // a file has its record, anything else has none
        if (depth < 32)
            walk(index, child, depth + 1, budget);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (size >= pfs::IndexFileHeader::SIZE) {
        const std::uint32_t sum =
            resmgr::murmurHash3_x86_32(file.data() + pfs::IndexFileHeader::SIZE, size - pfs::IndexFileHeader::SIZE, 0);
        std::memcpy(file.data() + 8, &sum, sizeof sum);
    }
    const std::filesystem::path path = meshfold::fuzz::scratchDirectory() / "fuzz.idx";
    if (!meshfold::fuzz::writeFile(path, file.data(), file.size()))
        std::abort();

    pfs::PackFileSystemIndexImpl index;
    if (index.load(platform::toUtf16(path.string())) == pfs::PackageIndexStatus::LOADED) {
        int budget = 4096;
        walk(index, ".", 0, budget);
        for (const auto& [name, id] : index.getVolumes())
            static_cast<void>(index.getVolumeName(id));
    }
    return 0;
}
