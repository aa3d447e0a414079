// Test helper: bind mounts made by tests (which need the right to mount; a test skips itself
// where the process has none), and their removal in every case.
#pragma once

#include <string>

namespace meshfold::testing {

// Mounts the folder `from` at the folder `at` (a bind mount: the same file system seen at a second
// place). 0 or the errno value; EPERM where the process may not mount.
int bindMount(const std::string& from, const std::string& at);

// Whether this process may make bind mounts (tried once, below `scratch`, and undone).
bool mayMount(const std::string& scratch);

// Unmounts every mount at or below `root`, deepest first, those stacked on one another included.
void unmountAllBelow(const std::string& root);

// Unmounts everything below a folder when it goes out of scope: declared after the folder's
// TempDir, it runs first, so the folder's removal never reaches into a mount.
class MountsBelow {
public:
    explicit MountsBelow(std::string root) : root_(std::move(root)) {}
    ~MountsBelow() { unmountAllBelow(root_); }
    MountsBelow(const MountsBelow&) = delete;
    MountsBelow& operator=(const MountsBelow&) = delete;

private:
    std::string root_;
};

} // namespace meshfold::testing
