// FilenameCaseChecker: makes a file system behave as if case mattered everywhere. A path is
// compared with the spelling its components have on disk (found by a walk that matches each
// component without regard to ASCII case); a path whose case differs counts as missing, with one
// WARNING per distinct path text. When a debugger is attached at construction every path passes.
#pragma once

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
    // for a path text not checked before logs the WARNING when `log` is set.
    bool check(std::string_view path, bool log);

    // The spelling on disk of the path; for a path that cannot be found, its normalised text
    // with '\' separators.
    std::string filenameOnDisk(std::string_view path);

    // Whether two spellings name the same path with the same case: a drive letter's case, the
    // separator kind, one trailing '.' and then one trailing separator do not count.
    static bool compare(std::string_view onDisk, std::string_view path);

    bool isBypassed() const { return bypassed_; }

private:
    // The cache entry of the path, made first when missing; the caller holds the lock.
    const std::string& cachePath(std::string_view path, bool* alreadyCached);

    // Key: the path exactly as checked; value: its spelling on disk. Never shrinks.
    std::unordered_map<std::string, std::string> cache_;
    ZQ::CriticalSectionMutex mutex_;
    bool bypassed_;
};
