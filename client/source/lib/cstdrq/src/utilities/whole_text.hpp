// A process-wide text (a report's directory or path) that a setter replaces and a reader takes
// whole: every reader gets the value in force at one instant, never a mix of an old and a new one.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace ZQUtil {
class WholeText final {
public:
    // The text in force; empty when none was set. The lock is held only to copy a pointer: no
    // allocation and no other lock under it, so the fatal road's settling may read it.
    std::u16string get() const {
        const std::shared_ptr<const std::u16string> value = share();
        return value != nullptr ? *value : std::u16string();
    }

    // The text in force without a copy of it (null when none was set): for a reader that must not
    // allocate, such as the exit sequence under a shortage.
    std::shared_ptr<const std::u16string> share() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

    // Puts `text` in force in one step; its copy is made, and the old one let go, outside the lock.
    void set(std::u16string text) {
        std::shared_ptr<const std::u16string> value = std::make_shared<const std::u16string>(std::move(text));
        const std::lock_guard<std::mutex> lock(mutex_);
        value_.swap(value);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::u16string> value_;
};
} // namespace ZQUtil
