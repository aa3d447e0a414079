/*
 * Turns data sections and paths into directory identities and leaves the decision to the enter
 * overload that takes an identity. A section that is no DirSection, or has no file system, has no
 * identity and is let in without being passed on.
 */
#include "resmgr/directory_walker.hpp"

#include "resmgr/dir_section.hpp"
#include "resmgr/file_system.hpp"

bool DirectoryWalker::enter(IFileSystem& fileSystem, std::string_view path) {
    return enter(fileSystem.directoryIdentity(path));
}

bool DirectoryWalker::identityOf(DataSection& section, DirectoryIdentity& out) {
    auto* directory = dynamic_cast<DirSection*>(&section);
    if (directory == nullptr || directory->fileSystem() == nullptr) {
        return false;
    }
    out = directory->fileSystem()->directoryIdentity(directory->path());
    return true;
}

bool DirectoryWalker::enter(DataSection& section) {
    DirectoryIdentity identity;
    return !identityOf(section, identity) || enter(identity);
}

bool DirectoryWalker::enter(DataSection& first, DataSection& second) {
    DirectoryIdentity firstIdentity;
    DirectoryIdentity secondIdentity;
    // One side without an identity is enough to let the pair in.
    if (!identityOf(first, firstIdentity) || !identityOf(second, secondIdentity)) {
        return true;
    }
    DirectoryIdentity pair;
    pair.addPath(nullptr, firstIdentity.key());
    pair.addPath(nullptr, secondIdentity.key());
    return enter(pair);
}
