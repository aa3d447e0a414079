// DirectoryWalker: the one place every recursive walk of directories goes through: walks of the
// resource root's file systems, of directory sections (purging, saving, copying, comparing) and
// the tool's walks of native trees. A walk asks it before it enters a directory, and a directory
// already entered by this walk (reached again through a link back up the tree, or through a
// second link to it) is not entered again: links end neither in endless recursion nor in a walk
// that grows exponentially with their number.
//
// A directory is known by what it leads to: the device and inode of a native directory (links
// followed), a pack index's directory, and for a file system that joins others (the resource
// root's facade) the directories of all of them that hold the path. A directory whose identity
// cannot be read is known by its file system and normalised path.
#pragma once

#include <string_view>

#include "platform/directory_walker.hpp"

class DataSection;
class IFileSystem;

using DirectoryIdentity = platform::fs::DirectoryIdentity;

// The platform's walker, which knows native directories by device and inode, taught the
// directories of file systems and of directory sections.
class DirectoryWalker : public platform::fs::DirectoryWalker {
public:
    using platform::fs::DirectoryWalker::enter;

    // The directory at `path` of the file system.
    bool enter(IFileSystem& fileSystem, std::string_view path);
    // A directory section by its directory; any other section (a tree in memory) is entered.
    bool enter(DataSection& section);
    // A pair of sections walked side by side (a comparison): a pair of directories is entered
    // once; any pair with a section that is not a directory is entered.
    bool enter(DataSection& first, DataSection& second);

    // The directory identity of a directory section; false for any other section.
    static bool identityOf(DataSection& section, DirectoryIdentity& out);
};
