// Resource manager: BinSection, the data section over a binary section container.
//
// A binary section's value is a BinaryBlock. Its children, when asked for, are the entries of
// the container held in that block, parsed lazily and borrowing the block's bytes. From then on
// the children are the section's content and asking for the value writes them back as one
// container. visitEntries and recollect are the container's reader and writer; the reader is
// also how `.primitives` files and their companions are split.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resmgr/binary_block.hpp"
#include "resmgr/datasection.hpp"

class BinSectionCreator final : public DataSectionCreator {
public:
    // A new BinSection with that tag and no block.
    DataSectionPtr create(DataSectionPtr parent, std::string tag) override;
    // A new BinSection with that tag over the block.
    DataSectionPtr load(DataSectionPtr parent, std::string tag, BinaryBlockPtr block) override;
};

class BinSection : public DataSection {
public:
    // Called once per entry with views into the block; they live as long as the block.
    using EntryVisitor = std::function<void(std::string_view name, std::span<char> bytes)>;

    // Container limits: what the reader accepts and the writer agrees to write.
    static constexpr uint32_t kMagic = 0x42A14E65;
    static constexpr uint64_t kMaxEntryBytes = 0x10100000;
    static constexpr uint64_t kMaxNameBytes = 4096;
    static constexpr uint64_t kMinContainerBytes = 12;
    // The deepest nesting read: a section inside this many containers keeps its bytes as its
    // value and has no children, so whole-tree walks (copies, comparisons, destruction) stay
    // within the call stack whatever the file holds.
    static constexpr uint32_t kMaxNestingDepth = 1024;

    BinSection(std::string tag, BinaryBlockPtr block);
    ~BinSection() override;

    // The creator that makes binary sections, for the section factory.
    static DataSectionCreator* creator();

    // Reads the container in `block`, calling `visitor` for each entry in index order. True when
    // the index was read to its end without fault; entries visited before a fault stay visited.
    // Never reads outside the block.
    static bool visitEntries(const BinaryBlockPtr& block, const EntryVisitor& visitor);

    // Writes the current children as one container (magic, 4-aligned data, long index records,
    // index length); a child without a value is written as an empty entry. Without children,
    // the section's own block (may be null), or an empty block when the children that block
    // held were all removed. Null, with an ERROR logged, when a child's value or name exceeds
    // what the reader accepts, when a child's own children cannot be written (at any depth), when
    // the bytes cannot be allocated, or when the reader, run on the finished container at this
    // section's depth, would not give back the entries written.
    BinaryBlockPtr recollect();

    size_t countChildren() override;
    DataSectionPtr openChild(size_t index) override;
    DataSectionPtr newSection(std::string tag, DataSectionCreator* creator = nullptr) override;
    DataSectionPtr findChild(std::string_view tag, DataSectionCreator* creator = nullptr) override;
    void delChild(DataSectionPtr child) override;
    void delChild(std::string_view tag) override;
    void delChildren() override;
    std::string sectionName() override;
    int64_t bytes() override;
    bool save(std::string_view saveAsFileName = {}) override;
    void setParent(DataSectionPtr parent) override;
    BinaryBlockPtr asBinary() override;
    bool setBinary(BinaryBlockPtr block) override;

    SaveImage saveImage() override;

private:
    // The value asBinary gives, rebuilt from the children when they are the content. False when
    // that rebuild failed (logged), which a null value alone would not tell from "no value".
    bool rebuildValue(BinaryBlockPtr& value);
    // The state of the section and of every binary section below it, as one hold of the section
    // mutex took it: a save writes this one state of the whole tree, whatever other threads change
    // meanwhile. A section of the tree lies `depth` containers deep; one that lies as deep as
    // containers are read keeps its children out of the reading and cannot be written.
    struct Snapshot {
        DataSectionPtr section;
        std::string name;
        uint64_t generation = 0;
        uint32_t depth = 0;
        bool introspected = false;
        bool holdsChildren = false;
        bool tooDeep = false;
        // False for a child of another kind, which is read through its own interface.
        bool binary = true;
        size_t childCount = 0;
        BinaryBlockPtr block;
        std::vector<Snapshot> children;
    };
    // Takes the snapshot; the caller holds the section mutex.
    void snapshotLocked(Snapshot& out);
    Snapshot snapshot();
    // A container rebuilt from a snapshot's children, to be stored over the state it came from.
    struct Rebuilt {
        DataSectionPtr section;
        uint64_t generation;
        bool holdsChildren;
        BinaryBlockPtr block;
    };
    // The snapshot's value: its block, or the container written from its children, rebuilt the
    // same way at every level (each container so made is added to `rebuilt`). False, with an
    // ERROR logged, when a container cannot be written.
    static bool valueOf(const Snapshot& state, BinaryBlockPtr& value, std::vector<Rebuilt>& rebuilt);
    // Stores each rebuilt container, in one hold of the mutex, over the state it was built from
    // only: a change made meanwhile moved that section's generation on and stays.
    static void storeRebuilt(std::vector<Rebuilt>& rebuilt);
    void introspect();
    void addChildSectionEntry(std::string_view name, std::span<char> bytes);
    BinaryBlockPtr currentBlock();
    // A copy of the children list, taken under the section mutex.
    std::vector<DataSectionPtr> childrenNow();
    // Takes the child out of the list (under the section mutex) and releases it after.
    void removeChild(const DataSection* child);

    // The name, the parent, the value, the children and the flags below are read and written only
    // under the section mutex: sections are shared across threads through the section cache.
    std::string tag_;
    BinaryBlockPtr block_;
    std::vector<DataSectionPtr> children_;
    DataSectionPtr parent_;
    // How many binary sections enclose this one as their children (0 for one made over a block).
    uint32_t depth_ = 0;
    // Moved on by every change of the value, the children list or the flags, so a value rebuilt
    // from one state is stored only while that state is still the section's.
    uint64_t generation_ = 0;
    // True once the children list, not the block, is the section's content.
    bool introspected_ = false;
    // True while the block is the container of the children (parsed from it with at least one
    // entry, or written from them), so removing every child also empties the value.
    bool blockHoldsChildren_ = false;
};
