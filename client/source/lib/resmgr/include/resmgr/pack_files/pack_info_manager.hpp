// Pack files: the package registry of one pack file system. At start-up it opens every volume
// that the pack index lists, once, for its full path and size; the accessors manager later asks
// it for a volume's path by id. It can also create a new, empty package under the next free
// number, named "{index base name}_{number:04}.pkg".
//
// The registry takes no lock: init runs before the file system is shared, and registerNewPack
// must not run while others look paths up.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace pfs {

class IPackFileSystemIndex;

struct PackInfo {
    std::u16string path;    // the package's full path
    std::string name;       // its file name
    std::uint64_t size = 0; // bytes when opened at start-up; 0 for one registered later
    std::uint64_t id = 0;   // the volume id, as the index stores it
};

// The file name and id of package `number` of the index named `base`: "{}_{:04}.pkg", kept to
// its file-name part, and the ResourceID of that name.
std::pair<std::uint64_t, std::string> makePackageName(std::string_view base, std::uint32_t number);

class PackInfoManager {
public:
    PackInfoManager(IPackFileSystemIndex* index, std::uint64_t packSizeLimit, std::string packsPath);

    // Registers every volume of the index; false, with "Can't open pack {}.\n" logged, at the
    // first package that cannot be opened (those before it stay registered).
    bool init();

    // Creates the next package file (truncating one that exists), adds its volume to the index
    // and registers it. Null, changing nothing, when the file cannot be created.
    const PackInfo* registerNewPack();

    // The full path of the first package with that id, or null.
    const std::u16string* getPackPath(std::uint64_t id) const;
    const PackInfo* getPackInfo(std::uint64_t id) const;
    // The last package registered, or null.
    const PackInfo* getLastPack() const;
    // The file-name part of a path: what follows its last '\' or '/'.
    static std::string getFileName(std::string_view path);

    std::uint32_t nextPackNumber() const { return nextPackNumber_; }
    // Kept from the configuration; nothing reads it.
    std::uint64_t packSizeLimit() const { return packSizeLimit_; }
    const std::deque<PackInfo>& packs() const { return packs_; }

private:
    IPackFileSystemIndex* index_;
    std::deque<PackInfo> packs_; // entries keep their address as more are registered
    std::string packsPath_;
    std::uint32_t nextPackNumber_ = 1;
    std::uint64_t packSizeLimit_;
};

} // namespace pfs
