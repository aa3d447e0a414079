// Test helper: a fresh temporary directory that is removed with everything in it when the
// helper goes out of scope. Tests build their file fixtures inside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace meshfold::testing {

class TempDir {
public:
    // Creates a new, empty, uniquely named directory under the system's temporary directory.
    TempDir();
    // Removes the directory and its contents. Symbolic links inside are removed, never followed.
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path of the directory, '/' separators, no trailing '/'.
    const std::string& path() const { return path_; }

    // path() + "/" + relative.
    std::string join(std::string_view relative) const;

    // Creates `relative` and its missing parents; returns the full path.
    std::string makeDir(std::string_view relative) const;

    // Writes `bytes` to `relative` (creating missing parents, replacing an existing file);
    // returns the full path.
    std::string writeFile(std::string_view relative, std::string_view bytes) const;

    // The whole content of `relative` (a path relative to the directory, or an absolute path);
    // empty when it cannot be read.
    std::string readFile(std::string_view relative) const;

    // Creates a symbolic link `relative` that points to `target` (stored as given).
    std::string makeSymlink(std::string_view target, std::string_view relative) const;

    // True when something (a dangling link included) exists at `relative`.
    bool exists(std::string_view relative) const;

private:
    std::string path_;
};

// Every entry below `root` (links not followed), relative to it with '/' between names and
// directories ending in '/', sorted.
std::vector<std::string> entriesBelow(const std::string& root);

} // namespace meshfold::testing
