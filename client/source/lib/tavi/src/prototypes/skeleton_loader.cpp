/*
 * Builds a SkeletonPrototype from the tree of "node" sections in a visual file. load turns the
 * resource id into a path, opens the file and passes the section to loadFromDataSection, which
 * walks the tree into the vectors of SkeletonLoadingData and then copies them into arrays of the
 * record. The record is written only once the whole tree has been accepted, so a failed load
 * leaves it as it was. Node numbers, given in the order of the walk, tie the arrays together.
 */
#include "tavi/prototypes/skeleton_loader.hpp"

#include "prototype_loader_log.hpp"
#include "resmgr/checked_string_id.hpp"
#include "resmgr/zqresource.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Tavi {
namespace {

using prototype_loader::log;
using ZQ::LogLevel;

// Node numbers, parent ids and box indices are stored in 16 signed bits: nodes 0 to 32,767,
// boxes 0 to 32,767 (the count of boxes is a 16-bit field too).
constexpr std::size_t kMaxNodes = 32768;
// The count includes the shared box at index 0, so at most 32,766 nodes can have a box of their
// own, and the full count still fits the record's signed 16-bit field.
constexpr std::size_t kMaxRotationLimits = 32767;
// Parent id of the root. Node numbers start at 0, so it never equals a real parent.
constexpr std::int16_t kNoParent = -1;

constexpr Vector3 kDefaultMin{-LIMIT_BOX_EXTENT.x, -LIMIT_BOX_EXTENT.y, -LIMIT_BOX_EXTENT.z};

const char* const kEmptyPath = "Can't load skeleton prototype: visual file path is empty\n";

// nameIds, matrices, parentIds and rotationLimitsIds run in parallel, indexed by node number.
// rotationLimits is indexed by the values in rotationLimitsIds instead. After a failed append the
// parallel vectors may differ in length, so the data must then be thrown away.
struct SkeletonLoadingData {
    std::vector<StringID> nameIds;
    std::vector<Matrix> matrices;
    std::vector<std::int16_t> parentIds;
    std::vector<LimitBoxPrototype> rotationLimits;
    std::vector<std::int16_t> rotationLimitsIds;
};

// Lexicographic order of the components, x first: only the first differing component decides.
bool lexicographicLess(const Vector3& a, const Vector3& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); }

enum class NodesResult { Loaded, TooManyNodes, TooManyRotationLimits, NameTooLong, NameNotKept };

// Appends one node's own values; fails when its identifier is too long to keep or its limit box
// would not fit the record.
NodesResult appendNode(const DataSectionPtr& node, std::int16_t parentId, SkeletonLoadingData& data) {
    const std::string name = node->readString("identifier", std::string());
    const std::optional<StringID> nameId = resmgr::tryMakeStringId(name);
    if (!nameId) {
        // tryMakeStringId gives no reason for a refusal, so the length tells the two cases apart
        // for the message.
        return name.size() > resmgr::MAX_STRING_ID_LENGTH ? NodesResult::NameTooLong : NodesResult::NameNotKept;
    }
    data.nameIds.push_back(*nameId);
    data.matrices.push_back(node->readMatrix44("transform", Matrix::identity()));
    data.parentIds.push_back(parentId);

    LimitBoxPrototype box;
    box.min = node->readVector3("rotate/min", kDefaultMin);
    // A replaced corner is replaced whole: when its x is below the default's, the y and z read
    // from the file go too.
    if (lexicographicLess(box.min, kDefaultMin)) {
        box.min = kDefaultMin;
    }
    box.max = node->readVector3("rotate/max", LIMIT_BOX_EXTENT);
    if (lexicographicLess(LIMIT_BOX_EXTENT, box.max)) {
        box.max = LIMIT_BOX_EXTENT;
    }
    // A node without limits, or with limits that come to the full range, shares box 0 and adds
    // nothing to rotationLimits.
    if (box.min == kDefaultMin && box.max == LIMIT_BOX_EXTENT) {
        data.rotationLimitsIds.push_back(0);
        return NodesResult::Loaded;
    }
    if (data.rotationLimits.size() >= kMaxRotationLimits) {
        return NodesResult::TooManyRotationLimits;
    }
    // The index is the size before the push: with box 0 already present, the first node with its
    // own limits gets 1.
    data.rotationLimitsIds.push_back(static_cast<std::int16_t>(data.rotationLimits.size()));
    data.rotationLimits.push_back(box);
    return NodesResult::Loaded;
}

// Appends the root and its subtree in depth-first pre-order. The pending nodes are kept on an
// explicit stack, so the nesting depth of the file does not grow the call stack.
NodesResult loadNodesRecursive(const DataSectionPtr& root, std::int16_t parentId, SkeletonLoadingData& data) {
    std::vector<std::pair<DataSectionPtr, std::int16_t>> pending{{root, parentId}};
    std::vector<DataSectionPtr> children;
    while (!pending.empty()) {
        // The entry is moved out before the pop, because pushing the children may reallocate the
        // stack while node is still in use.
        auto [node, parent] = std::move(pending.back());
        pending.pop_back();
        // Checked before the cast below, so the highest number given is 32,767, the largest the
        // 16-bit type holds.
        if (data.matrices.size() >= kMaxNodes) {
            return NodesResult::TooManyNodes;
        }
        const auto number = static_cast<std::int16_t>(data.matrices.size());
        if (const NodesResult appended = appendNode(node, parent, data); appended != NodesResult::Loaded) {
            return appended;
        }
        // For a root A with children B and C, where B has a child D, the numbers are A 0, B 1, D
        // 2, C 3 and the parent ids -1, 0, 1, 0. A parent thus comes before its children in the
        // arrays.
        children.clear();
        node->openSections("node", children);
        // Last child first onto the stack, so that the first child is numbered next.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            pending.emplace_back(std::move(*child), number);
        }
    }
    return NodesResult::Loaded;
}

// The caller owns the new[] array. An empty vector gives null rather than an array of no elements.
template <typename T>
T* copyArray(const std::vector<T>& values) {
    if (values.empty()) {
        return nullptr;
    }
    T* array = new T[values.size()];
    std::copy(values.begin(), values.end(), array);
    return array;
}

// The id's path without its leading character: the path of the visual file.
std::string visualPathOf(ResourceID id) {
    std::string path = resmgr::getResourcePath(id);
    return path.empty() ? path : path.substr(1);
}

} // namespace

bool load(SkeletonPrototype& record, ResourceID id) {
    const std::string path = visualPathOf(id);
    if (path.empty()) {
        log(LogLevel::ASSET, kEmptyPath);
        return false;
    }
    DataSectionPtr section = ZQResource::openSection(path);
    if (!section) {
        log(LogLevel::ASSET, "%s: can't load skeleton prototype: visual file not found when reading it's skeleton\n",
            path.c_str());
        return false;
    }
    return loadFromDataSection(record, id, std::move(section));
}

// The id serves only for the path check and the messages; the nodes are read from the section
// passed in.
bool loadFromDataSection(SkeletonPrototype& record, ResourceID id, DataSectionPtr section) {
    const std::string path = visualPathOf(id);
    if (path.empty()) {
        log(LogLevel::ASSET, kEmptyPath);
        return false;
    }
    if (!section) {
        log(LogLevel::ASSET, "%s: can't load skeleton prototype: data section is empty\n", path.c_str());
        return false;
    }
    DataSectionPtr root = section->openSection("node");
    if (!root) {
        log(LogLevel::ASSET, "%s: can't load skeleton prototype: visual have no nodes\n", path.c_str());
        return false;
    }

    SkeletonLoadingData data;
    // Box 0 must exist before the walk, since appendNode refers nodes with the full range to it
    // without adding it.
    data.rotationLimits.emplace_back();
    switch (loadNodesRecursive(root, kNoParent, data)) {
    case NodesResult::Loaded:
        break;
    case NodesResult::TooManyNodes:
        log(LogLevel::ERROR, "%s: can't load skeleton prototype: more than %zu nodes\n", path.c_str(), kMaxNodes);
        return false;
    case NodesResult::TooManyRotationLimits:
        log(LogLevel::ERROR, "%s: can't load skeleton prototype: more than %zu rotation limits\n", path.c_str(),
            kMaxRotationLimits);
        return false;
    case NodesResult::NameTooLong:
        log(LogLevel::ERROR, "%s: can't load skeleton prototype: a node identifier is longer than %zu bytes\n",
            path.c_str(), resmgr::MAX_STRING_ID_LENGTH);
        return false;
    case NodesResult::NameNotKept:
        log(LogLevel::ERROR, "%s: can't load skeleton prototype: a node identifier cannot be kept\n", path.c_str());
        return false;
    }

    const std::size_t count = data.matrices.size();
    record.nodesCount = static_cast<std::int32_t>(count);
    record.rotationLimitsCount = static_cast<std::int16_t>(data.rotationLimits.size());
    // The pointers are overwritten without freeing what they held, so the record must come in
    // owning no arrays.
    record.nameIds = copyArray(data.nameIds);
    record.matrices = copyArray(data.matrices);
    record.parentIds = copyArray(data.parentIds);
    record.rotationLimits = copyArray(data.rotationLimits);
    record.rotationLimitsIds = copyArray(data.rotationLimitsIds);

    // The name map is a pair of arrays sorted by name id value, which allows a binary search from
    // name to node. Name values 30, 10, 20 for nodes 0, 1, 2 give the node order 1, 2, 0 and the
    // names 10, 20, 30. Nodes with equal names end up side by side, in no particular order.
    std::vector<std::int16_t> order(count);
    std::iota(order.begin(), order.end(), std::int16_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::int16_t a, std::int16_t b) { return data.nameIds[a].value < data.nameIds[b].value; });
    std::vector<StringID> mapNames(count);
    std::transform(order.begin(), order.end(), mapNames.begin(), [&](std::int16_t node) { return data.nameIds[node]; });
    record.nameMapNameIds = copyArray(mapNames);
    record.nameMapNodeIds = copyArray(order);
    return true;
}

} // namespace Tavi
