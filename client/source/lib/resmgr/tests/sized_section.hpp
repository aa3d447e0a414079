// A test section with a chosen size that reports its destruction, for the cache and census tests.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "test_sections.hpp"

namespace resmgr_test {

class SizedSection : public VectorSection {
public:
    SizedSection(std::string tag, int64_t size, bool* destroyed = nullptr)
        : VectorSection(std::move(tag)), size_(size), destroyed_(destroyed) {}
    ~SizedSection() override {
        if (onDestroy) {
            onDestroy();
        }
        if (destroyed_ != nullptr) {
            *destroyed_ = true;
        }
    }

    static DataSectionPtr make(std::string tag, int64_t size, bool* destroyed = nullptr) {
        return DataSectionPtr(new SizedSection(std::move(tag), size, destroyed));
    }

    int64_t bytes() override { return size_; }

    // Runs while the section is being destroyed: its count is zero, and it is still registered.
    std::function<void()> onDestroy;

private:
    int64_t size_;
    bool* destroyed_;
};

} // namespace resmgr_test
