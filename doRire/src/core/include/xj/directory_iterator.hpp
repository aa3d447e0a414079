// doRire file layer: directory listing and the depth-first recursive walk.
//
// Entries come sorted (ASCII case-insensitive, then bytewise), so every walk is the same on every
// machine; "." and ".." are never listed. A symbolic link is listed as what it points to, but the
// recursive walk never descends through a linked directory (no cycles, nothing outside the tree).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xj/file_operations.hpp"

namespace platform::fs {
class DirectoryWalker;
class PathComponent;
} // namespace platform::fs

namespace XJ::FileSystem {

class DirectoryIterator {
public:
    // A relative path is taken below the current directory. A directory that cannot be listed
    // gives an iterator that is done at once.
    explicit DirectoryIterator(std::string_view path);
    ~DirectoryIterator();

    // Moves swap every field: a moved-from iterator is empty after construction and holds the
    // target's former state after assignment.
    DirectoryIterator(DirectoryIterator&& other) noexcept;
    DirectoryIterator& operator=(DirectoryIterator&& other) noexcept;
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    void rewind(); // lists the directory again from its first entry
    void next();   // requires !isDone()
    bool isDone() const;
    void close(); // ends the listing

    const std::string& currentName() const; // empty when done
    // The current entry's name as the checked component it was listed as; null when done.
    const platform::fs::PathComponent* currentComponent() const;
    FileType currentType() const;             // None when done
    std::uint64_t currentFileSize() const;    // 64-bit: large files are reported in full
    std::int64_t currentCreationTime() const; // seconds since 1970
    bool currentIsSymlink() const;

    const std::string& directoryPath() const { return directoryPath_; }

private:
    struct InternalData;

    std::string directoryPath_;
    std::unique_ptr<InternalData> internalData_; // the sorted listing and the current entry
};

// Depth first; each directory is reported before its contents. Entries are named relative to the
// root, levels joined with '/'. An entry whose name is not one path component (one holding '\',
// or starting with a drive such as "a:") is neither reported nor entered: joined to its directory
// it would be read back as a path to another file. A directory is entered once per walk, known by
// its device and inode: one mounted again below itself is reported but not entered again.
class RecursiveDirectoryIterator {
public:
    explicit RecursiveDirectoryIterator(std::string_view path); // requires an absolute path
    ~RecursiveDirectoryIterator();
    RecursiveDirectoryIterator(RecursiveDirectoryIterator&& other) noexcept;
    RecursiveDirectoryIterator(const RecursiveDirectoryIterator&) = delete;
    RecursiveDirectoryIterator& operator=(const RecursiveDirectoryIterator&) = delete;

    void rewind();
    void next(); // requires !isDone()
    bool isDone() const { return stack_.empty(); }
    const std::string& current() const; // requires !isDone()
    FileType currentType() const;       // requires !isDone()

private:
    // Moves out of finished listings.
    void settle();
    void updateCurrent();

    std::string rootPath_;
    std::string current_;
    std::vector<DirectoryIterator> stack_;
    std::unique_ptr<platform::fs::DirectoryWalker> walker_; // the directories this walk entered
};

} // namespace XJ::FileSystem
