// Whole-tree operations of DataSection: deep and merging copies, the two three-way comparisons
// and the push of section values into the watcher tree. They work on any kind through the
// virtual interface, and only binary sections are told apart (by run-time type).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/watcher.hpp"
#include "file_system_log.hpp"
#include "platform/path_component.hpp"
#include "resmgr/bin_section.hpp"
#include "resmgr/datasection.hpp"
#include "resmgr/dir_section.hpp"
#include "resmgr/directory_walker.hpp"

namespace {
// Byte order of the common part (unsigned bytes, the difference's sign decides), then the
// shorter text first.
int compareText(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const int difference = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        if (difference != 0) {
            return difference;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// This count minus the other's as a 32-bit signed number.
int childCountDifference(DataSection& self, DataSection& other) {
    return static_cast<int32_t>(static_cast<uint32_t>(self.countChildren()) -
                                static_cast<uint32_t>(other.countChildren()));
}

// Children compared pairwise by index; a child that cannot be opened is smaller than one that
// can, and two such children are equal. A pair of directories the walk compared before (or is
// comparing further up) counts as equal here: its difference, if any, is found where it is.
template <typename Compare>
int compareChildren(DataSection& self, DataSection& other, DirectoryWalker& walker, Compare compareOne) {
    const size_t count = self.countChildren();
    for (size_t index = 0; index < count; ++index) {
        DataSectionPtr mine = self.openChild(index);
        DataSectionPtr theirs = other.openChild(index);
        int result = 0;
        if (!mine) {
            result = theirs ? -1 : 0;
        } else if (!theirs || walker.enter(*mine, *theirs)) {
            result = compareOne(*mine, theirs);
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// True when `section` is `root` or lies anywhere below it. The walk keeps its own list of sections
// to visit, so a deep tree cannot exhaust the call stack, and enters each directory once.
bool isWithin(const DataSection* section, const DataSectionPtr& root) {
    std::vector<DataSectionPtr> pending{root};
    DirectoryWalker walker;
    while (!pending.empty()) {
        const DataSectionPtr current = std::move(pending.back());
        pending.pop_back();
        if (current.get() == section) {
            return true;
        }
        if (!walker.enter(*current)) {
            continue;
        }
        const size_t count = current->countChildren();
        for (size_t index = 0; index < count; ++index) {
            if (DataSectionPtr child = current->openChild(index)) {
                pending.push_back(std::move(child));
            }
        }
    }
    return false;
}

void logRefusal(const char* operation, DataSection& destination, const DataSectionPtr& source) {
    resmgr::fs_detail::logFs(ZQ::LogLevel::ERROR, resmgr::fs_detail::CATEGORY_RESMGR,
                             "DataSection::{}: '{}' is the destination '{}' or one of its ancestors; nothing copied\n",
                             operation, source->sectionName(), destination.sectionName());
}

// A copy whose source holds the destination would walk its own copies without end (each new
// copy joins the tree being copied): it is refused with an ERROR before anything changes.
bool refusedAsOwnAncestor(const char* operation, DataSection& destination, const DataSectionPtr& source) {
    if (!isWithin(&destination, source)) {
        return false;
    }
    logRefusal(operation, destination, source);
    return true;
}

bool bothBinary(DataSection& destination, const DataSectionPtr& source) {
    return dynamic_cast<BinSection*>(&destination) != nullptr && dynamic_cast<BinSection*>(source.get()) != nullptr;
}

// The deep copy once the source is known not to hold the destination. A source directory that
// the walk copied before is not copied again.
void copyTree(DataSection& destination, const DataSectionPtr& source, bool modifyCurrent, DirectoryWalker& walker) {
    if (bothBinary(destination, source)) {
        // The children travel inside the bytes.
        BinaryBlockPtr content = source->asBinary();
        BinaryBlockPtr privateCopy;
        if (content) {
            privateCopy = BinaryBlockPtr(new BinaryBlock(content->cdata(), content->len(), "DataSection::copy"));
        }
        if (modifyCurrent) {
            destination.setBinary(privateCopy);
        } else {
            destination.writeBinary(source->sectionName(), privateCopy);
        }
        return;
    }
    if (modifyCurrent) {
        destination.delChildren();
        destination.setString(source->asString(std::string(), 0));
        destination.setIsAttribute(source->isAttribute());
    }
    const DataSectionIterator end = source->end();
    for (DataSectionIterator it = source->begin(); it != end; ++it) {
        DataSectionPtr sourceChild = *it;
        if (!walker.enter(*sourceChild)) {
            continue;
        }
        DataSectionPtr child = destination.newSection(sourceChild->sectionName());
        if (child) {
            copyTree(*child, sourceChild, true, walker);
        }
    }
}

// The destination's child named `name`, made when missing. The name is one entry's: in a
// directory, whose file system reads a joined name again as a path, only one path component is
// merged (a source child named ".." or "..\\x", read from a file, would reach the files beside
// the directory); any other name is skipped with a WARNING.
DataSectionPtr mergedChild(DataSection& destination, const std::string& name) {
    if (auto* directory = dynamic_cast<DirSection*>(&destination)) {
        const char* problem = nullptr;
        const std::optional<platform::fs::PathComponent> checked = platform::fs::PathComponent::check(name, &problem);
        if (!checked) {
            resmgr::fs_detail::logFs(ZQ::LogLevel::WARNING, resmgr::fs_detail::CATEGORY_RESMGR,
                                     "DataSection::copySections: skipping '{}' in the directory '{}': its name {}\n",
                                     name.substr(0, platform::fs::MAX_PATH_COMPONENT_LENGTH), destination.sectionName(),
                                     problem);
            return DataSectionPtr();
        }
        return directory->openEntry(*checked, true);
    }
    return destination.openSection(name, true, nullptr);
}

// The merging copy once the source is known not to hold the destination; a source directory
// the walk merged before is not merged again.
void mergeTree(DataSection& destination, const DataSectionPtr& source, DirectoryWalker& walker) {
    destination.setString(source->asString(std::string(), 0));
    const DataSectionIterator end = source->end();
    for (DataSectionIterator it = source->begin(); it != end; ++it) {
        DataSectionPtr sourceChild = *it;
        if (!walker.enter(*sourceChild)) {
            continue;
        }
        DataSectionPtr child = mergedChild(destination, sourceChild->sectionName());
        if (child && child.get() != sourceChild.get()) {
            mergeTree(*child, sourceChild, walker);
        }
    }
}

// The walk of a deep copy or merge starts in the source.
DirectoryWalker walkerFrom(DataSection& source) {
    DirectoryWalker walker;
    walker.enter(source);
    return walker;
}

int compareSections(DataSection& self, const DataSectionPtr& other, DirectoryWalker& walker);
int binaryCompareSections(DataSection& self, const DataSectionPtr& other, DirectoryWalker& walker);
void pushWatcherValues(DataSection& self, const std::string& path, DirectoryWalker& walker);

// A missing content counts as empty.
int compareContent(const BinaryBlockPtr& mine, const BinaryBlockPtr& theirs) {
    if (mine && theirs) {
        return mine->compare(*theirs);
    }
    const int64_t myLength = mine ? mine->len() : 0;
    const int64_t theirLength = theirs ? theirs->len() : 0;
    return myLength < theirLength ? -1 : (myLength > theirLength ? 1 : 0);
}
} // namespace

void DataSection::copy(DataSectionPtr source, bool modifyCurrent) {
    ZQ_GUARD;
    if (!source) {
        return;
    }
    // Between two binary sections the bytes are copied before anything changes, so only a copy
    // onto itself needs refusing there; any other pair walks the source while it grows.
    if ((source.get() == this || !bothBinary(*this, source)) && refusedAsOwnAncestor("copy", *this, source)) {
        return;
    }
    DirectoryWalker walker = walkerFrom(*source);
    copyTree(*this, source, modifyCurrent, walker);
}

void DataSection::copySections(DataSectionPtr source) {
    ZQ_GUARD;
    if (!source || refusedAsOwnAncestor("copySections", *this, source)) {
        return;
    }
    DirectoryWalker walker = walkerFrom(*source);
    mergeTree(*this, source, walker);
}

void DataSection::copySections(DataSectionPtr source, std::string_view tag) {
    ZQ_GUARD;
    if (!source) {
        return;
    }
    std::vector<DataSectionPtr> tagged;
    const DataSectionIterator end = source->end();
    for (DataSectionIterator it = source->begin(); it != end; ++it) {
        DataSectionPtr sourceChild = *it;
        if (sourceChild->sectionName() == tag) {
            tagged.push_back(std::move(sourceChild));
        }
    }
    // Only the tagged children are walked, and their copies are appended to this section: the
    // walk meets its own copies only when this section lies inside one of those children.
    if (std::any_of(tagged.begin(), tagged.end(),
                    [this](const DataSectionPtr& sourceChild) { return isWithin(this, sourceChild); })) {
        logRefusal("copySections", *this, source);
        return;
    }
    DirectoryWalker walker = walkerFrom(*source);
    for (const DataSectionPtr& sourceChild : tagged) {
        if (!walker.enter(*sourceChild)) {
            continue;
        }
        DataSectionPtr child = newSection(sourceChild->sectionName());
        if (child) {
            copyTree(*child, sourceChild, true, walker);
        }
    }
}

namespace {
int compareSections(DataSection& self, const DataSectionPtr& other, DirectoryWalker& walker) {
    if (!other) {
        return 1;
    }
    if (const int names = compareText(self.sectionName(), other->sectionName()); names != 0) {
        return names;
    }
    if (const int values = compareText(self.asString(std::string(), 0), other->asString(std::string(), 0));
        values != 0) {
        return values;
    }
    if (const int counts = childCountDifference(self, *other); counts != 0) {
        return counts;
    }
    return compareChildren(self, *other, walker, [&walker](DataSection& mine, const DataSectionPtr& theirs) {
        return compareSections(mine, theirs, walker);
    });
}

int binaryCompareSections(DataSection& self, const DataSectionPtr& other, DirectoryWalker& walker) {
    if (!other) {
        return 1;
    }
    if (const int names = compareText(self.sectionName(), other->sectionName()); names != 0) {
        return names;
    }
    if (const int counts = childCountDifference(self, *other); counts != 0) {
        return counts;
    }
    if (self.countChildren() != 0) {
        return compareChildren(self, *other, walker, [&walker](DataSection& mine, const DataSectionPtr& theirs) {
            return binaryCompareSections(mine, theirs, walker);
        });
    }
    return compareContent(self.asBinary(), other->asBinary());
}

// The pair of the sections at the top of a comparison.
DirectoryWalker walkerFrom(DataSection& self, const DataSectionPtr& other) {
    DirectoryWalker walker;
    if (other) {
        walker.enter(self, *other);
    }
    return walker;
}
} // namespace

int DataSection::compare(DataSectionPtr other) {
    DirectoryWalker walker = walkerFrom(*this, other);
    return compareSections(*this, other, walker);
}

int DataSection::binaryCompare(DataSectionPtr other) {
    DirectoryWalker walker = walkerFrom(*this, other);
    return binaryCompareSections(*this, other, walker);
}

void DataSection::setWatcherValues(std::string path) {
    ZQ_GUARD;
    DirectoryWalker walker = walkerFrom(*this);
    pushWatcherValues(*this, path, walker);
}

namespace {
void pushWatcherValues(DataSection& self, const std::string& path, DirectoryWalker& walker) {
    const DataSectionIterator end = self.end();
    for (DataSectionIterator it = self.begin(); it != end; ++it) {
        DataSectionPtr child = *it;
        if (!walker.enter(*child)) {
            continue;
        }
        const std::string name = child->sectionName();
        pushWatcherValues(*child, path.empty() ? name : path + "/" + name, walker);
    }

    std::string watcherPath = self.unsanitise(path);
    const std::string value = self.asString(std::string(), 0);
    // The top of a tree has no watcher of its own: the root directory refuses the empty path
    // (and would log an empty-segment error for it), so that attempt is left out.
    if (!watcherPath.empty()) {
        const Watchers::RootPtr root = Watchers::rootWatcher();
        if (root->setFromString(nullptr, watcherPath.c_str(), value.c_str())) {
            return;
        }
        std::replace(watcherPath.begin(), watcherPath.end(), '.', ' ');
        if (root->setFromString(nullptr, watcherPath.c_str(), value.c_str())) {
            return;
        }
    }
    if (!value.empty()) {
        resmgr::fs_detail::logFsPrintf(ZQ::LogLevel::INFO, resmgr::fs_detail::CATEGORY_RESMGR,
                                       "DataSection::setWatcherValues: Failed to set %s to %s\n", watcherPath.c_str(),
                                       value.c_str());
    }
}
} // namespace
