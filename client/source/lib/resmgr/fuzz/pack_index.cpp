// Fuzz harness of the pack index file (".idx"): the input is the file, loaded by a pack index
// (header check, unpack in place, maps built from the records), whose tree is then walked from
// the top level with every look-up of a path. The file is then mounted as a pack file system of
// a resource root (beside a directory of loose files, with a package of fixed bytes for each
// volume it names), and the root's walkers go over it as callers would: the root directory
// section with every entry opened, the facade's listing with every file read whole (by its path
// and by its position), streamed, opened as a stdio stream and refused by the pack for writing,
// and the hierarchical configuration's eager build. The index is also loaded from a listing of
// its directory. The header
// checksum is set right for the fuzzed image (a wrong one only ever reaches the first check).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/text_conversion.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/hierarchical_config.hpp"
#include "resmgr/murmur_hash3.hpp"
#include "resmgr/pack_files/pack_file_system_index.hpp"
#include "resmgr/pack_files/pack_info_manager.hpp"
#include "platform/path_component.hpp"
#include "resmgr/zqresource.hpp"

namespace {
// Visits the children of `path` and their children, for a bounded number of look-ups and levels
// (a name such as "." leads back to a directory already seen).
void walk(const pfs::PackFileSystemIndexImpl& index, const std::string& path, int depth, int& budget) {
    std::vector<std::pair<platform::fs::PathComponent, pfs::IndexRecord>> entries;
    index.dir(path, entries);
    for (const auto& [name, record] : entries) {
        if (--budget < 0)
            return;
        const std::string child = platform::fs::joinPath(path + "/", name);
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

// Reads a file of the facade every way a caller can, each to its end.
void readEveryWay(IFileSystem& facade, const std::string& path) {
    static_cast<void>(facade.readFile(path));
    if (const SmartPointer<IFileStreamer> streamer = facade.streamFile(path)) {
        std::string buffer(70001, '\0');
        std::uint64_t total = 0;
        for (std::uint64_t got = 1; got != 0 && total <= streamer->size();) {
            got = streamer->read(buffer.size(), buffer.data());
            total += got;
        }
        if (total > streamer->size())
            std::abort(); // never more than the file
    }
    if (std::FILE* file = facade.posixFileOpen(path, "rb"))
        std::fclose(file);
}

// The facade's tree from `path` down, every file read (by its path and by its position in the
// listing), for a bounded number of entries. The pack itself refuses to open any of them for
// writing.
void walkFacade(IFileSystem& facade, IFileSystem& pack, const std::string& path, int depth, int& budget) {
    const std::vector<platform::fs::PathComponent> names = facade.readDirectory(path);
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (--budget < 0)
            return;
        const std::string child = platform::fs::joinPath(path, names[position]);
        static_cast<void>(facade.readFile(path, position));
        const FileType type = facade.getFileType(child, nullptr);
        if (type == FileType::FILE) {
            readEveryWay(facade, child);
            if (std::FILE* file = pack.posixFileOpen(child, "r+b")) {
                std::fclose(file);
                std::abort(); // a pack cannot be written
            }
        } else if (type == FileType::DIRECTORY && depth < 32)
            walkFacade(facade, pack, child, depth + 1, budget);
    }
}

// The sections below `section`, each opened, for a bounded number of entries.
void walkSections(const DataSectionPtr& section, int depth, int& budget) {
    const std::size_t count = section->countChildren();
    for (std::size_t i = 0; i < count; ++i) {
        if (--budget < 0)
            return;
        if (const DataSectionPtr child = section->openChild(i); child && depth < 32)
            walkSections(child, depth + 1, budget);
    }
}

// Mounts the index in a resource root over the loose directory and walks it.
void mountAndWalk(const std::filesystem::path& indexPath, const pfs::PackFileSystemIndexImpl& index) {
    const std::filesystem::path directory = indexPath.parent_path();
    static const std::string package(3 * 65536, '\x5A');
    for (const auto& [name, id] : index.getVolumes()) {
        const std::string file = pfs::PackInfoManager::getFileName(name);
        if (platform::fs::PathComponent::check(file))
            meshfold::fuzz::writeFile(directory / file, reinterpret_cast<const std::uint8_t*>(package.data()),
                                      package.size());
    }
    const std::filesystem::path loose = meshfold::fuzz::scratchDirectory() / "loose";
    ZQResource::init(std::vector<std::string>{loose.native()});
    FileSystemsManager& manager = *ZQResource::borrow()->fileSystemsManager();
    if (const MountId id = manager.addPackFileSystem(indexPath.native())) {
        int budget = 4096;
        walkFacade(*ZQResource::borrow()->fileSystem(), *manager.getFileSystem(id), "", 0, budget);
        budget = 4096;
        walkSections(ZQResource::borrow()->rootSection(), 0, budget);
        HierarchicalConfig config("rules.xml", "");
        if (!config.get("a/b.dds"))
            std::abort(); // a built configuration always answers
    }
    if (ZQResource::fini() != StepAnswer::DONE) {
        std::abort(); // nothing here holds a use of the root
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    std::filesystem::create_directories(root / "loose" / "a");
    std::filesystem::create_directories(root / "pack");
    const std::string rules = "<root><rule><pattern>.*</pattern><loose>1</loose></rule></root>";
    meshfold::fuzz::writeFile(root / "loose" / "rules.xml", reinterpret_cast<const std::uint8_t*>(rules.data()),
                              rules.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (size >= pfs::IndexFileHeader::SIZE) {
        const std::uint32_t sum =
            resmgr::murmurHash3_x86_32(file.data() + pfs::IndexFileHeader::SIZE, size - pfs::IndexFileHeader::SIZE, 0);
        std::memcpy(file.data() + 8, &sum, sizeof sum);
    }
    const std::filesystem::path path = meshfold::fuzz::scratchDirectory() / "pack" / "fuzz.idx";
    if (!meshfold::fuzz::writeFile(path, file.data(), file.size()))
        std::abort();

    pfs::PackFileSystemIndexImpl index;
    if (index.load(platform::toUtf16(path.string())) == pfs::PackageIndexStatus::LOADED) {
        int budget = 4096;
        walk(index, ".", 0, budget);
        for (const auto& [name, id] : index.getVolumes())
            static_cast<void>(index.getVolumeName(id));
        mountAndWalk(path, index);
        // The same file found in a listing of its directory (beside the packages of its volumes).
        pfs::PackFileSystemIndexImpl fromDirectory;
        static_cast<void>(fromDirectory.load(platform::toUtf16(path.parent_path().string())));
    }
    return 0;
}
