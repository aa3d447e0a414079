// Platform layer: what a recursive walk of directories knows them by.
//
// A walk asks its DirectoryWalker before it enters a directory, and a directory already entered
// by this walk (reached again through a link or a bind mount of a directory above it, or through
// a second link to it) is not entered again: neither links nor mounts end in endless recursion
// or in a walk that grows exponentially with their number.
//
// A directory is known by what it leads to, never by its path text: the device and inode of a
// native directory (links followed). Walkers of other trees add their own keys (a pack index's
// directory, a file system and its normalised path where no identity can be read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace platform::fs {

class DirectoryIdentity {
public:
    void addNative(std::uint64_t device, std::uint64_t inode);
    // A directory of an index kept in memory, by the index and the directory's number in it.
    void addIndexed(const void* index, std::uint64_t directory);
    // A directory known by its owner (a file system) and its normalised path only.
    void addPath(const void* owner, std::string_view normalisedPath);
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
    // Forgets every directory entered: the walk starts again.
    void clear() { visited_.clear(); }

private:
    std::unordered_set<std::string> visited_;
};

} // namespace platform::fs
