// FilenameCaseChecker: makes a file system behave as if case mattered everywhere. A path is
// compared with the spelling its components have on disk; a path whose case differs counts as
// missing, with one WARNING per distinct path text. When a debugger is attached at construction
// every path passes.
//
// On this case-sensitive system a path that exists exactly as written has that spelling, and one
// that does not is missing whatever else the disk holds. Only a missing path that the WARNING may
// be about is looked up without regard to ASCII case, through one index of names per directory,
// kept under the directory's absolute path while the directory is unchanged. The disk is read
// outside the checker's locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cstdrq/critical_section_mutex.hpp"

class FilenameCaseChecker {
public:
    FilenameCaseChecker();
    ~FilenameCaseChecker() = default;

    FilenameCaseChecker(const FilenameCaseChecker&) = delete;
    FilenameCaseChecker& operator=(const FilenameCaseChecker&) = delete;

    // True when the path's case matches the disk (or the checker is bypassed). A mismatch found
    // for a path text not checked before logs the WARNING when `log` is set. A path missing as
    // written is looked up without regard to case only when `log` is set: without the WARNING
    // it is simply missing.
    bool check(std::string_view path, bool log);

    // The spelling on disk of the path; for a path that cannot be found, its normalised text
    // with '\' separators.
    std::string filenameOnDisk(std::string_view path);

    // Whether two spellings name the same path with the same case: a drive letter's case, the
    // separator kind, one trailing '.' and then one trailing separator do not count.
    static bool compare(std::string_view onDisk, std::string_view path);

    bool isBypassed() const { return bypassed_; }
    // How many directory listings the indexes were built from so far.
    std::size_t directoryListings() const { return listings_.load(std::memory_order_relaxed); }

private:
    struct Spelling {
        std::string onDisk;
        // Whether a missing path was looked up without regard to case.
        bool searched = false;
    };
    // The names of one directory by their ASCII lower-case form, the first of each form in the
    // listing's order, with the directory's modification time when it was listed.
    struct DirectoryIndex {
        std::int64_t lastWriteTime = 0;
        std::unordered_map<std::string, std::string> byFoldedName;
    };

    // The cached spelling of the path, or one worked out now (outside the lock) and cached; a
    // cached one that was not searched is searched again when `search` is set.
    Spelling spellingOf(std::string_view path, bool search, bool* alreadyCached);
    // The spelling on disk of a normalised path ('/' separators), searched through the
    // directory indexes when it does not exist as written and `search` is set.
    std::string spellingOnDisk(const std::string& normalised, bool search);
    // The index of a directory (a system path), listed again when the directory changed; null
    // when it cannot be listed.
    std::shared_ptr<const DirectoryIndex> directoryIndex(const std::string& directory);

    // Key: the path exactly as checked; value: its spelling on disk. Never shrinks.
    std::unordered_map<std::string, Spelling> cache_;
    ZQ::CriticalSectionMutex mutex_;
    // Key: a directory's absolute system path. Guarded by indexMutex_.
    std::unordered_map<std::string, std::shared_ptr<const DirectoryIndex>> indexes_;
    ZQ::CriticalSectionMutex indexMutex_;
    std::atomic<std::size_t> listings_{0};
    bool bypassed_;
};
