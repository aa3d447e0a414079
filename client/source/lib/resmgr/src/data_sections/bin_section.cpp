#include "resmgr/bin_section.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "cstdrq/critical_section_mutex.hpp"
#include "resmgr_log.hpp"
#include "xj/byte_reader.hpp"

namespace {

constexpr uint64_t kReservedBytes = 16;
constexpr const char* kBlockTag = "BinaryBlock/BinSection";

// One mutex for every binary section of the process: it guards `introspected_` and the
// replacement of a section's block or of its whole children list.
ZQ::CriticalSectionMutex& sectionMutex() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ZQ::CriticalSectionMutex& mutex = *new ZQ::CriticalSectionMutex();
    return mutex;
}

constexpr uint64_t roundUp4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

BinaryBlockPtr newEmptyBlock() { return BinaryBlockPtr(new BinaryBlock(nullptr, 0, kBlockTag)); }

} // namespace

// ---- creator ---------------------------------------------------------------------------------

DataSectionPtr BinSectionCreator::create(DataSectionPtr /*parent*/, std::string tag) {
    return DataSectionPtr(new BinSection(std::move(tag), BinaryBlockPtr()));
}

DataSectionPtr BinSectionCreator::load(DataSectionPtr /*parent*/, std::string tag, BinaryBlockPtr block) {
    return DataSectionPtr(new BinSection(std::move(tag), std::move(block)));
}

DataSectionCreator* BinSection::creator() {
    static BinSectionCreator* const s_creator = new BinSectionCreator();
    return s_creator;
}

// ---- container reader ------------------------------------------------------------------------

bool BinSection::visitEntries(const BinaryBlockPtr& block, const EntryVisitor& visitor) {
    if (!block || !block->hasData() || block->len() < 0 || static_cast<uint64_t>(block->len()) < kMinContainerBytes) {
        return false;
    }
    char* const base = block->data();
    const uint64_t size = static_cast<uint64_t>(block->len());
    const XJ::ByteReader bytes(base, size);

    uint32_t first = 0;
    int32_t indexLength = 0;
    if (!bytes.readAt(0, first) || !bytes.readAt(size - 4, indexLength)) {
        return false;
    }
    const bool hasMagic = first == kMagic;
    uint64_t dataPos = hasMagic ? 4 : 0;

    // The index length is signed; in unsigned arithmetic a zero, negative or oversized length
    // puts the index start outside [dataPos, size - 4) and the block is refused.
    const uint64_t indexStart = size - 4 - static_cast<uint64_t>(static_cast<int64_t>(indexLength));
    if (indexStart < dataPos || indexStart >= size - 4) {
        return false;
    }

    // The index records, without the index length behind them.
    XJ::ByteReader index(base + indexStart, size - 4 - indexStart);
    // Each record starts with two 32-bit lengths; fewer bytes left end the index.
    constexpr size_t kShortestRecord = 8;
    while (index.remaining() >= kShortestRecord) {
        uint32_t dataLength = 0;
        index.read(dataLength);
        // The long form carries 16 reserved bytes: always with the magic, and without it when
        // bit 31 of the length is set. The flag is not part of the length.
        if (((dataLength & 0x80000000u) != 0 || hasMagic) && index.remaining() >= kReservedBytes + 4) {
            index.skip(kReservedBytes);
            dataLength &= 0x7FFFFFFFu;
        }
        uint32_t nameLength = 0;
        std::string_view name;
        if (!index.read(nameLength) || dataLength > kMaxEntryBytes || dataPos + dataLength > indexStart ||
            nameLength > kMaxNameBytes || !index.readText(nameLength, name)) {
            return false;
        }
        // Names are padded to 4 bytes with the magic; padding that runs past the index ends it.
        const bool padded = !hasMagic || index.skip(roundUp4(nameLength) - nameLength);

        visitor(name, std::span<char>(base + dataPos, dataLength));
        dataPos += roundUp4(dataLength);

        if (!padded) {
            return true;
        }
    }
    return true;
}

// ---- container writer ------------------------------------------------------------------------

BinaryBlockPtr BinSection::recollect() {
    BinaryBlockPtr value;
    rebuildValue(value);
    return value;
}

void BinSection::snapshotLocked(Snapshot& out) {
    out.section = DataSectionPtr(this);
    out.name = tag_;
    out.generation = generation_;
    out.depth = depth_;
    out.introspected = introspected_;
    out.holdsChildren = blockHoldsChildren_;
    out.block = block_;
    out.childCount = children_.size();
    if (!introspected_ || children_.empty()) {
        return;
    }
    // A section as deep as containers are read cannot be written with children: the walk ends
    // here, which also bounds it however deep a tree was built.
    if (depth_ >= kMaxNestingDepth) {
        out.tooDeep = true;
        return;
    }
    out.children.resize(children_.size());
    for (size_t i = 0; i < children_.size(); ++i) {
        if (auto* binaryChild = dynamic_cast<BinSection*>(children_[i].get())) {
            binaryChild->snapshotLocked(out.children[i]);
        } else {
            out.children[i].section = children_[i];
            out.children[i].binary = false;
        }
    }
}

BinSection::Snapshot BinSection::snapshot() {
    Snapshot state;
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    snapshotLocked(state);
    return state;
}

bool BinSection::valueOf(const Snapshot& state, BinaryBlockPtr& value, std::vector<Rebuilt>& rebuilt) {
    value = BinaryBlockPtr();
    if (!state.binary) {
        value = state.section->asBinary();
        return true;
    }
    if (!state.introspected) {
        value = state.block;
        return true;
    }
    if (state.tooDeep) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR,
                                  "BinSection: Can't write section '{}': its container of {} entries would not load "
                                  "back (it lies deeper than containers are read).\n",
                                  state.name, state.childCount);
        return false;
    }
    if (state.children.empty()) {
        value = state.holdsChildren ? newEmptyBlock() : state.block;
        rebuilt.push_back(Rebuilt{state.section, state.generation, false, value});
        return true;
    }

    struct Entry {
        BinaryBlockPtr value;
        std::string name;
        uint64_t length;
    };
    std::vector<Entry> entries;
    entries.reserve(state.children.size());
    uint64_t dataSize = 4;
    uint64_t indexSize = 0;
    for (const Snapshot& child : state.children) {
        Entry entry{BinaryBlockPtr(), child.binary ? child.name : child.section->sectionName(), 0};
        // A child without a value is an empty entry; a child whose own children could not be
        // written fails the whole container, so that nothing is dropped silently.
        if (!valueOf(child, entry.value, rebuilt)) {
            return false; // the child's writer has logged why
        }
        entry.length = entry.value ? static_cast<uint64_t>(std::max<int64_t>(entry.value->len(), 0)) : 0;
        if (entry.length > kMaxEntryBytes) {
            resmgr::detail::logResMgr(ZQ::LogLevel::ERROR,
                                      "BinSection: Can't write section '{}': its value of {} bytes exceeds "
                                      "the limit of {} bytes.\n",
                                      entry.name, entry.length, kMaxEntryBytes);
            return false;
        }
        if (entry.name.size() > kMaxNameBytes) {
            resmgr::detail::logResMgr(ZQ::LogLevel::ERROR,
                                      "BinSection: Can't write a section whose name of {} bytes exceeds the "
                                      "limit of {} bytes.\n",
                                      entry.name.size(), kMaxNameBytes);
            return false;
        }
        dataSize += roundUp4(entry.length);
        indexSize += 4 + kReservedBytes + 4 + roundUp4(entry.name.size());
        entries.push_back(std::move(entry));
    }
    if (indexSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR,
                                  "BinSection: Can't write section '{}': its index of {} bytes is too long.\n",
                                  state.name, indexSize);
        return false;
    }

    const uint64_t total = dataSize + indexSize + 4;
    BinaryBlockPtr result(new BinaryBlock(nullptr, static_cast<int64_t>(total), kBlockTag));
    if (!result->hasData()) {
        return false; // the block has logged the failed allocation
    }
    char* out = result->data();
    std::memset(out, 0, static_cast<size_t>(total));
    XJ::storeLittleEndian<uint32_t>(out, kMagic);

    uint64_t dataPos = 4;
    uint64_t indexPos = dataSize;
    for (const Entry& entry : entries) {
        if (entry.length > 0) {
            std::memcpy(out + dataPos, entry.value->cdata(), static_cast<size_t>(entry.length));
        }
        dataPos += roundUp4(entry.length);

        XJ::storeLittleEndian<uint32_t>(out + indexPos, static_cast<uint32_t>(entry.length));
        indexPos += 4 + kReservedBytes;
        XJ::storeLittleEndian<uint32_t>(out + indexPos, static_cast<uint32_t>(entry.name.size()));
        indexPos += 4;
        // Names are stored with their length, not as C strings.
        std::memcpy(out + indexPos, entry.name.data(),
                    entry.name.size()); // NOLINT(bugprone-not-null-terminated-result)
        indexPos += roundUp4(entry.name.size());
    }
    XJ::storeLittleEndian<uint32_t>(out + indexPos, static_cast<uint32_t>(indexSize));

    // The finished container is read back as a load reads it, at this section's depth (the
    // reader takes no entries of a container inside kMaxNestingDepth others): it must give the
    // entries written, in order, with their names and lengths, or nothing is written.
    size_t read = 0;
    bool same = true;
    const bool complete =
        state.depth < kMaxNestingDepth && visitEntries(result, [&](std::string_view name, std::span<char> bytes) {
            same = same && read < entries.size() && name == entries[read].name && bytes.size() == entries[read].length;
            ++read;
        });
    if (!complete || !same || read != entries.size()) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR,
                                  "BinSection: Can't write section '{}': its container of {} entries would not load "
                                  "back{}.\n",
                                  state.name, entries.size(),
                                  state.depth < kMaxNestingDepth ? "" : " (it lies deeper than containers are read)");
        return false;
    }
    value = result;
    rebuilt.push_back(Rebuilt{state.section, state.generation, true, std::move(result)});
    return true;
}

void BinSection::storeRebuilt(std::vector<Rebuilt>& rebuilt) {
    // The blocks replaced are released after the mutex.
    std::vector<BinaryBlockPtr> replaced;
    replaced.reserve(rebuilt.size());
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    for (Rebuilt& made : rebuilt) {
        auto* section = static_cast<BinSection*>(made.section.get());
        if (section->generation_ != made.generation) {
            continue;
        }
        section->blockHoldsChildren_ = made.holdsChildren;
        if (made.block.get() != section->block_.get()) {
            replaced.push_back(std::exchange(section->block_, std::move(made.block)));
        }
    }
}

// ---- section ---------------------------------------------------------------------------------

BinSection::BinSection(std::string tag, BinaryBlockPtr block) : tag_(std::move(tag)), block_(std::move(block)) {}

BinSection::~BinSection() = default;

std::vector<DataSectionPtr> BinSection::childrenNow() {
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    return children_;
}

BinaryBlockPtr BinSection::currentBlock() {
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    return block_;
}

void BinSection::introspect() {
    bool tooDeep = false;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
        if (introspected_) {
            return;
        }
        introspected_ = true;
        if (depth_ >= kMaxNestingDepth) {
            size_t entries = 0;
            tooDeep =
                visitEntries(block_, [&entries](std::string_view, std::span<char>) { ++entries; }) && entries != 0;
        } else {
            const bool complete = visitEntries(
                block_, [this](std::string_view name, std::span<char> bytes) { addChildSectionEntry(name, bytes); });
            if (!complete) {
                children_.clear(); // a malformed block has no children, not a part of them
            }
        }
        blockHoldsChildren_ = !children_.empty();
        ++generation_;
    }
    if (tooDeep) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR,
                                  "BinSection: '{}' lies {} containers deep, the most that is read; its entries are "
                                  "not read and its bytes stay its value.\n",
                                  sectionName(), kMaxNestingDepth);
    }
}

void BinSection::addChildSectionEntry(std::string_view name, std::span<char> bytes) {
    // The child borrows the entry's bytes and keeps this section's block alive.
    BinaryBlockPtr childBlock(
        new BinaryBlock(bytes.data(), static_cast<int64_t>(bytes.size()), kBlockTag, BinaryBlock::Owner(block_.get())));
    // Made by the section factory with the binary creator: a binary section's children are
    // binary sections whatever their bytes hold, even bytes that look like XML.
    DataSectionPtr child =
        DataSection::createAppropriateSection(std::string(name), std::move(childBlock), true, creator());
    if (auto* binaryChild = dynamic_cast<BinSection*>(child.get())) {
        binaryChild->depth_ = depth_ + 1;
    }
    children_.push_back(std::move(child));
}

// The children list is shared by every thread that holds the section (the section cache hands it
// out): it is read and changed only under the section mutex, and a walk that calls into the
// children works on a copy of the list taken under it.
size_t BinSection::countChildren() {
    introspect();
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    return children_.size();
}

DataSectionPtr BinSection::openChild(size_t index) {
    introspect();
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    if (index >= children_.size()) {
        return DataSectionPtr();
    }
    return children_[index];
}

DataSectionPtr BinSection::newSection(std::string tag, DataSectionCreator* /*creator*/) {
    introspect();
    auto* made = new BinSection(std::move(tag), newEmptyBlock());
    made->depth_ = depth_ + 1;
    DataSectionPtr child(made);
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    children_.push_back(child);
    ++generation_;
    return child;
}

DataSectionPtr BinSection::findChild(std::string_view tag, DataSectionCreator* /*creator*/) {
    introspect();
    for (const DataSectionPtr& child : childrenNow()) {
        if (child->sectionName() == tag) {
            return child;
        }
    }
    return DataSectionPtr();
}

void BinSection::delChild(DataSectionPtr child) {
    introspect();
    removeChild(child.get());
}

void BinSection::delChild(std::string_view tag) {
    introspect();
    for (const DataSectionPtr& child : childrenNow()) {
        if (child->sectionName() == tag) {
            removeChild(child.get());
            return;
        }
    }
}

void BinSection::removeChild(const DataSection* child) {
    DataSectionPtr dropped; // released after the mutex
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    const auto it =
        std::find_if(children_.begin(), children_.end(), [&](const DataSectionPtr& c) { return c.get() == child; });
    if (it != children_.end()) {
        dropped = std::move(*it);
        children_.erase(it);
        ++generation_;
    }
}

void BinSection::delChildren() {
    std::vector<DataSectionPtr> dropped;
    BinaryBlockPtr oldBlock;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
        introspected_ = true;
        blockHoldsChildren_ = false;
        dropped.swap(children_);
        oldBlock = std::exchange(block_, newEmptyBlock());
        ++generation_;
    }
}

std::string BinSection::sectionName() {
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    return tag_;
}

int64_t BinSection::bytes() {
    // The length asBinary would give now: while the children are the content, the length of
    // the container they make, not of a block written before they changed.
    bool introspected = false;
    bool holdsChildren = false;
    int64_t blockLength = 0;
    std::vector<DataSectionPtr> children;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
        introspected = introspected_;
        holdsChildren = blockHoldsChildren_;
        blockLength = block_ ? block_->len() : 0;
        children = children_;
    }
    if (!introspected || children.empty()) {
        return (introspected && holdsChildren) ? 0 : blockLength;
    }
    uint64_t total = 4 + 4;
    for (const DataSectionPtr& child : children) {
        total += roundUp4(static_cast<uint64_t>(std::max<int64_t>(child->bytes(), 0)));
        total += 4 + kReservedBytes + 4 + roundUp4(child->sectionName().size());
    }
    return static_cast<int64_t>(total);
}

bool BinSection::save(std::string_view saveAsFileName) {
    // The new parent and name are decided and stored together in one locked step, which also
    // takes the tree's state: the save writes exactly that name, under that parent, with that
    // content, whatever other threads save or change meanwhile.
    DataSectionPtr parent;
    std::string tag;
    if (!saveAsFileName.empty() && !DataSection::splitSaveAsFileName(saveAsFileName, parent, tag)) {
        return false;
    }
    DataSectionPtr old; // released after the mutex
    Snapshot state;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
        if (!saveAsFileName.empty()) {
            old = std::exchange(parent_, parent);
            tag_ = std::move(tag);
        } else {
            parent = parent_;
        }
        snapshotLocked(state);
    }
    if (!parent) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR, "BinSection: Can't save a section without a parent.\n");
        return false;
    }
    BinaryBlockPtr value;
    std::vector<Rebuilt> rebuilt;
    if (!valueOf(state, value, rebuilt)) {
        return false;
    }
    storeRebuilt(rebuilt);
    return parent->writeEntry(makeSaveImage(state.name, std::move(value)), true);
}

SaveImage BinSection::saveImage() {
    const Snapshot state = snapshot();
    BinaryBlockPtr value;
    std::vector<Rebuilt> rebuilt;
    if (!valueOf(state, value, rebuilt)) {
        value = BinaryBlockPtr();
    } else {
        storeRebuilt(rebuilt);
    }
    return makeSaveImage(state.name, std::move(value));
}

void BinSection::setParent(DataSectionPtr parent) {
    DataSectionPtr old; // released after the mutex
    ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
    old = std::exchange(parent_, std::move(parent));
}

BinaryBlockPtr BinSection::asBinary() {
    BinaryBlockPtr value;
    rebuildValue(value);
    return value;
}

bool BinSection::rebuildValue(BinaryBlockPtr& value) {
    // Write the children back as the value. The child objects stay the section's children, so
    // handles obtained earlier keep editing this section. The rebuilt blocks are stored only over
    // the state they were built from: a change made meanwhile (a new value, children added or
    // removed) moved the generation on and stays.
    const Snapshot state = snapshot();
    std::vector<Rebuilt> rebuilt;
    if (!valueOf(state, value, rebuilt)) {
        value = BinaryBlockPtr();
        return false; // nothing changed; the writer has logged why
    }
    storeRebuilt(rebuilt);
    return true;
}

bool BinSection::setBinary(BinaryBlockPtr block) {
    std::vector<DataSectionPtr> dropped;
    BinaryBlockPtr oldBlock;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(sectionMutex());
        if (block.get() != block_.get()) {
            oldBlock = std::exchange(block_, std::move(block));
        }
        introspected_ = false;
        blockHoldsChildren_ = false;
        dropped.swap(children_);
        ++generation_;
    }
    return true;
}
