// Test doubles for the path and typed-value tests: a section kind that keeps its children in a
// vector, stores one value per type, writes every findChild/newSection call (and whether a
// creator came with it) into a journal shared by its tree, and can act like a directory section,
// whose deletions remove nothing.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resmgr/datasection.hpp"

namespace resmgr_test {

using Journal = std::vector<std::string>;

// Copied by value into every child that newSection builds without a creator: the flag is
// duplicated, while the shared pointer makes all those copies write to one journal.
struct TreeOptions {
    bool removesChildren = true; // false: delChild removes nothing, as in a directory section
    // Evaluated for each TreeOptions built without a journal, so two trees made with default
    // options keep separate logs; passing the same pointer to both joins them. It must not be
    // null, because every recording dereferences it.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

// Children sit in a vector and values in a map keyed by the accessor's name. Lookups and creations
// are journaled before they run, so a find that fails or a creator that answers null still leaves
// its entry.
class TreeSection : public DataSection {
public:
    using Options = TreeOptions;

    explicit TreeSection(std::string tag, Options options = {}) : tag_(std::move(tag)), options_(std::move(options)) {}

    static SmartPointer<TreeSection> make(std::string tag, Options options = {}) {
        return SmartPointer<TreeSection>(new TreeSection(std::move(tag), std::move(options)));
    }

    const Journal& journal() const { return *options_.journal; }
    // Empties the log of the whole tree, not just of this section, since children made without a
    // creator write to the same vector.
    void clearJournal() { options_.journal->clear(); }

    size_t countChildren() override { return children_.size(); }
    DataSectionPtr openChild(size_t index) override {
        return index < children_.size() ? children_[index] : DataSectionPtr();
    }
    // Journaled as "new a" or "new a +creator" for the tag "a".
    DataSectionPtr newSection(std::string tag, DataSectionCreator* creator = nullptr) override {
        record("new", tag, creator);
        // A creator decides the kind of the child and receives this section as its parent. Without
        // one, the child takes a copy of options_, and with it the same journal and the same
        // deletion behaviour.
        DataSectionPtr child = creator != nullptr ? creator->create(DataSectionPtr(this), tag)
                                                  : DataSectionPtr(new TreeSection(tag, options_));
        // A creator may answer null. Such a child is not kept, because findChild and delChild call
        // sectionName() on each element without testing it.
        if (child) {
            children_.push_back(child);
        }
        return child;
    }
    // The creator is only noted in the journal: children are held ready made, so there is nothing
    // to load. Where tags repeat, the child added first wins.
    DataSectionPtr findChild(std::string_view tag, DataSectionCreator* creator = nullptr) override {
        record("find", tag, creator);
        for (const DataSectionPtr& child : children_) {
            if (child->sectionName() == tag) {
                return child;
            }
        }
        return DataSectionPtr();
    }
    // Matches by object, not by tag, so a sibling of the same name stays. Unlike the overload
    // below, it writes nothing to the journal.
    void delChild(DataSectionPtr child) override {
        if (!options_.removesChildren) {
            return;
        }
        for (auto it = children_.begin(); it != children_.end(); ++it) {
            if (it->get() == child.get()) {
                // The erase invalidates the iterator, so the loop must end here.
                children_.erase(it);
                return;
            }
        }
    }
    // The request is journaled before the flag is tested, so it shows even when nothing is
    // removed. Only the first match goes: of two children "a", one call leaves the second.
    void delChild(std::string_view tag) override {
        options_.journal->push_back("del " + std::string(tag));
        if (!options_.removesChildren) {
            return;
        }
        for (auto it = children_.begin(); it != children_.end(); ++it) {
            if ((*it)->sectionName() == tag) {
                children_.erase(it);
                return;
            }
        }
    }
    // Does not consult removesChildren, which governs the two delChild overloads, and leaves no
    // journal entry.
    void delChildren() override { children_.clear(); }
    std::string sectionName() override { return tag_; }
    int64_t bytes() override { return 0; }
    bool save(std::string_view) override { return false; }
    // Accepts every save and keeps only its name and format, for example "save hull binary"; the
    // image's bytes are not stored.
    bool writeEntry(const SaveImage& image, bool isBinary) override {
        options_.journal->push_back("save " + image.name() + (isBinary ? " binary" : " text"));
        return true;
    }

    // One stored value per type.
#define RESMGR_TEST_VALUE(Name, Type)                                                                                  \
    Type as##Name(Type defaultValue) override { return get<Type>(#Name, defaultValue); }                               \
    bool set##Name(Type value) override {                                                                              \
        values_[#Name] = value;                                                                                        \
        return true;                                                                                                   \
    }
    // Each line yields a getter and setter pair whose key is the first argument, not the C++ type.
    // After setInt(5), asLong(0) still gives 0, because "Int" and "Long" are separate entries;
    // Matrix34 and Matrix44 are separate in the same way.
    RESMGR_TEST_VALUE(Bool, bool)
    RESMGR_TEST_VALUE(Int, int)
    RESMGR_TEST_VALUE(UInt, unsigned int)
    RESMGR_TEST_VALUE(Long, int32_t)
    RESMGR_TEST_VALUE(Int64, int64_t)
    RESMGR_TEST_VALUE(UInt64, uint64_t)
    RESMGR_TEST_VALUE(Float, float)
    RESMGR_TEST_VALUE(Double, double)
    RESMGR_TEST_VALUE(Vector2, Vector2)
    RESMGR_TEST_VALUE(Vector3, Vector3)
    RESMGR_TEST_VALUE(Vector4, Vector4)
    RESMGR_TEST_VALUE(Matrix34, Matrix)
    RESMGR_TEST_VALUE(Matrix44, Matrix)
#undef RESMGR_TEST_VALUE

    std::string asString(const std::string& defaultValue, int) override { return get("String", defaultValue); }
    // Converted to an owning string because get() casts back to exactly std::string; a stored view
    // would fail that cast and could outlive its characters.
    bool setString(std::string_view value) override {
        values_["String"] = std::string(value);
        return true;
    }
    std::u16string asWideString(const std::u16string& defaultValue, int) override {
        return get("WideString", defaultValue);
    }
    bool setWideString(std::u16string_view value) override {
        values_["WideString"] = std::u16string(value);
        return true;
    }
    std::string asBlob(const std::string& defaultValue) override { return get("Blob", defaultValue); }
    bool setBlob(const std::string& value) override {
        values_["Blob"] = value;
        return true;
    }
    bool setIsAttribute(bool flag) override {
        attribute_ = flag;
        return true;
    }
    bool isAttribute() override { return attribute_; }
    BinaryBlockPtr asBinary() override { return get("Binary", BinaryBlockPtr()); }
    // A null block is stored like any other, so asBinary answers null both for it and for a value
    // never set.
    bool setBinary(BinaryBlockPtr block) override {
        values_["Binary"] = std::move(block);
        return true;
    }
    // Reads what setMatrix44 stored. The count comes first because operator[] on a missing key
    // would insert an empty value, and the cast would then throw.
    Vector4 asMatrix44Row(int row, Vector4 defaultValue) override {
        return values_.count("Matrix44") != 0 ? std::any_cast<Matrix>(values_["Matrix44"]).row(row) : defaultValue;
    }

private:
    void record(const char* what, std::string_view tag, DataSectionCreator* creator) {
        options_.journal->push_back(std::string(what) + " " + std::string(tag) +
                                    (creator != nullptr ? " +creator" : ""));
    }

    // T must be exactly the type stored under the name: any_cast converts nothing and throws
    // std::bad_any_cast on a mismatch. A new accessor pair therefore has to use one type on both
    // sides.
    template <typename T>
    T get(const char* name, const T& defaultValue) {
        const auto it = values_.find(name);
        return it != values_.end() ? std::any_cast<T>(it->second) : defaultValue;
    }

    std::string tag_;
    Options options_;
    std::vector<DataSectionPtr> children_;
    std::map<std::string, std::any> values_;
    bool attribute_ = false;
};

// A creator that makes plain TreeSections and records every call.
class RecordingCreator final : public DataSectionCreator {
public:
    // The child gets default options, so what happens on it goes to a journal of its own and not
    // to the parent's. The creation itself is found in calls.
    DataSectionPtr create(DataSectionPtr, std::string tag) override {
        calls.push_back("create " + tag);
        return DataSectionPtr(new TreeSection(tag));
    }
    // With both arguments present, the tag "a" is recorded as "load a with parent with block"; a
    // null argument drops its part.
    DataSectionPtr load(DataSectionPtr parent, std::string tag, BinaryBlockPtr block) override {
        calls.push_back("load " + tag + (parent ? " with parent" : "") + (block ? " with block" : ""));
        return DataSectionPtr(new TreeSection(tag));
    }
    std::vector<std::string> calls;
};

} // namespace resmgr_test
