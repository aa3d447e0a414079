// Test helper: makes file writes fail the way a full disk does. While the helper lives, the
// process may not write past `bytes` in any file (writes beyond fail with EFBIG instead of
// ending the process); the previous limit comes back when it goes out of scope.
#pragma once

#include <cstdint>

namespace meshfold::testing {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();

    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // Whether the limit could be set.
    bool active() const { return active_; }

private:
    bool active_ = false;
    std::uint64_t oldSoft_ = 0;
    std::uint64_t oldHard_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

} // namespace meshfold::testing
