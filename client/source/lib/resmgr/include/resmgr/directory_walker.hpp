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

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

class DataSection;
class IFileSystem;

class DirectoryIdentity {
public:
    void addNative(std::uint64_t device, std::uint64_t inode);
    // A directory of a pack index, by the index and the directory's number in it.
    void addIndexed(const void* index, std::uint64_t directory);
    // A directory known by its file system and its normalised path only.
    void addPath(const void* fileSystem, std::string_view normalisedPath);
    // Adds every part of another identity.
    void add(const DirectoryIdentity& other) { key_ += other.key_; }

    bool empty() const { return key_.empty(); }
    const std::string& key() const { return key_; }

    // The identity of the native directory at the system path `path`, links followed; false when
    // its status cannot be read or it is no directory.
    static bool ofNative(const std::string& path, DirectoryIdentity& out);

private:
    std::string key_;
};

class DirectoryWalker {
public:
    // True the first time this walk meets a directory of this identity: enter it. False when it
    // was entered before: leave it out.
    bool enter(const DirectoryIdentity& identity);
    // The native directory at the system path `path` (links followed). A path whose status
    // cannot be read is entered, once per path text: its listing will fail on its own.
    bool enterNative(const std::string& path);
    // The directory at `path` of the file system.
    bool enter(IFileSystem& fileSystem, std::string_view path);
    // A directory section by its directory; any other section (a tree in memory) is entered.
    bool enter(DataSection& section);
    // A pair of sections walked side by side (a comparison): a pair of directories is entered
    // once; any pair with a section that is not a directory is entered.
    bool enter(DataSection& first, DataSection& second);

    // The directory identity of a directory section; false for any other section.
    static bool identityOf(DataSection& section, DirectoryIdentity& out);

private:
    std::unordered_set<std::string> visited_;
};
