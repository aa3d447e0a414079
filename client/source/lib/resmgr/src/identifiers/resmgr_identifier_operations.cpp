/*
 * Registers strings and paths in the storages passed in, one at a time or from a table of counted
 * records. The table functions copy out each record, drop its last counted byte and hand the rest
 * to the single-item functions, which compute the string's id or normalise the path before
 * storing.
 */
#include "resmgr/resmgr_identifier_operations.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/zq_util.hpp"

#include <cstring>

namespace resmgr {
namespace {
// A record's text, read without relying on the record's alignment.
SimpleStringPrototype readRecord(const SimpleStringPrototype* entries, uint32_t i) {
    SimpleStringPrototype record;
    std::memcpy(&record, reinterpret_cast<const unsigned char*>(entries) + std::size_t{i} * sizeof(record),
                sizeof(record));
    return record;
}
} // namespace

bool makeStringIdIn(StringIdStorage& strings, StringID& out, const char* text, std::size_t length) {
    ZQ_GUARD;
    return strings.add(out, computeStringId(text, length), text, length);
}

void requestResourceIdIn(PathsStorage& paths, ResourceID& out, const char* path, std::size_t length) {
    ZQ_GUARD;
    paths.addPath(out, ZQUtil::normalisePath(std::string_view(path, length)));
}

bool expandStringsWithIn(StringIdStorage& strings, const SimpleStringPrototype* entries, uint32_t count) {
    ZQ_GUARD;
    bool keptEvery = true;
    for (uint32_t i = 0; i < count; ++i) {
        const SimpleStringPrototype record = readRecord(entries, i);
        StringID ignored;
        // The count includes one closing byte, so size 6 gives length 5. Size 0 is tested first
        // because subtracting 1 would wrap.
        const std::size_t length = record.size == 0 || record.data == nullptr ? 0 : record.size - 1;
        // The call stands left of &&, so later records are still added after one has failed.
        keptEvery = makeStringIdIn(strings, ignored, length == 0 ? "" : record.data, length) && keptEvery;
    }
    return keptEvery;
}

void expandPathsWithIn(PathsStorage& paths, const SimpleStringPrototype* entries, uint32_t count) {
    ZQ_GUARD;
    for (uint32_t i = 0; i < count; ++i) {
        const SimpleStringPrototype record = readRecord(entries, i);
        // The whole counted text: a zero byte inside it reaches the storage's rule, which refuses it.
        const bool empty = record.data == nullptr || record.size <= 1;
        ResourceID ignored;
        requestResourceIdIn(paths, ignored, empty ? "" : record.data, empty ? 0 : record.size - 1);
    }
}
} // namespace resmgr
