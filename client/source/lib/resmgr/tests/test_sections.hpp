// Test doubles and helpers for the section tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resmgr/bin_section.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/datasection.hpp"

namespace resmgr_test {

// A block owning a copy of `bytes`.
inline BinaryBlockPtr makeBlock(std::string_view bytes) {
    return BinaryBlockPtr(new BinaryBlock(bytes.data(), static_cast<int64_t>(bytes.size()), "test"));
}

inline std::string blockBytes(const BinaryBlockPtr& block) {
    return block ? std::string(block->cdata(), static_cast<size_t>(block->len())) : std::string();
}

// The smallest section kind: a tag and a vector of children, with every optional operation left
// to the base class. Children at the indices in `unopenable` answer openChild with null, the way
// a directory entry that cannot be loaded does. writeEntry records what it was asked to save.
class VectorSection : public DataSection {
public:
    explicit VectorSection(std::string tag) : tag_(std::move(tag)) {}

    static SmartPointer<VectorSection> make(std::string tag) {
        return SmartPointer<VectorSection>(new VectorSection(std::move(tag)));
    }

    size_t countChildren() override { return children_.size(); }
    DataSectionPtr openChild(size_t index) override {
        if (index >= children_.size() || isUnopenable(index)) {
            return DataSectionPtr();
        }
        return children_[index];
    }
    DataSectionPtr newSection(std::string tag, DataSectionCreator* = nullptr) override {
        DataSectionPtr child(new VectorSection(std::move(tag)));
        children_.push_back(child);
        return child;
    }
    DataSectionPtr findChild(std::string_view tag, DataSectionCreator* = nullptr) override {
        for (const DataSectionPtr& c : children_) {
            if (c->sectionName() == tag) {
                return c;
            }
        }
        return DataSectionPtr();
    }
    void delChild(DataSectionPtr) override {}
    void delChild(std::string_view) override {}
    void delChildren() override { children_.clear(); }
    std::string sectionName() override { return tag_; }
    int64_t bytes() override { return 0; }
    bool save(std::string_view) override { return false; }

    void addChild(DataSectionPtr child) { children_.push_back(std::move(child)); }
    void markUnopenable(size_t index) { unopenable_.push_back(index); }

private:
    bool isUnopenable(size_t index) const {
        for (size_t i : unopenable_) {
            if (i == index) {
                return true;
            }
        }
        return false;
    }

    std::string tag_;
    std::vector<DataSectionPtr> children_;
    std::vector<size_t> unopenable_;
};

// A parent that accepts saves and records them.
class RecordingParent : public VectorSection {
public:
    RecordingParent() : VectorSection("parent") {}
    bool writeEntry(const SaveImage& image, bool isBinary) override {
        saved.emplace_back(image.name(), isBinary);
        return true;
    }
    std::vector<std::pair<std::string, bool>> saved;
};

// (name, bytes) of every entry visitEntries reports, and its result.
struct VisitResult {
    bool ok = false;
    std::vector<std::pair<std::string, std::string>> entries;
};

inline VisitResult visitAll(const BinaryBlockPtr& block) {
    VisitResult r;
    r.ok = BinSection::visitEntries(block, [&](std::string_view name, std::span<char> bytes) {
        r.entries.emplace_back(std::string(name), std::string(bytes.data(), bytes.size()));
    });
    return r;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

} // namespace resmgr_test
