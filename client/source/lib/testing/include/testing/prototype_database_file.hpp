// Damaged prototype database files ("content/assets.bin") made from ones the database saved, for
// the tests of its readers. The including program links resmgr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "resmgr/murmur_hash3.hpp"
#include "resmgr/prototype_database_records.hpp"

namespace meshfold::testing {

// The saved file `bytes` with every entry of its resource map loaded at record `index` of type
// `type`, and the header checksum made right again.
inline std::string withEveryPrototypeEntryAt(std::string bytes, uint32_t type, uint32_t index) {
    constexpr std::size_t kHeader = 16;
    constexpr std::size_t kMap = kHeader + offsetof(PrototypesDatabasePrototype, resourceToPrototypeMap);
    uint32_t capacity = 0;
    int64_t buckets = 0;
    int64_t values = 0;
    std::memcpy(&capacity, bytes.data() + kMap, sizeof capacity);
    std::memcpy(&buckets, bytes.data() + kMap + 8, sizeof buckets);
    std::memcpy(&values, bytes.data() + kMap + 16, sizeof values);
    for (uint32_t i = 0; i < capacity; ++i) {
        uint32_t hop = 0;
        std::memcpy(&hop, bytes.data() + kMap + static_cast<std::size_t>(buckets) + i * 16 + 12, sizeof hop);
        if ((hop & 0x80000000u) != 0) {
            const PrototypeInfo at = PrototypeInfo::make(PrototypeInfo::LOADED, type, index);
            std::memcpy(bytes.data() + kMap + static_cast<std::size_t>(values) + i * 4, &at, sizeof at);
        }
    }
    const uint32_t sum = resmgr::murmurHash3_x86_32(bytes.data() + kHeader, bytes.size() - kHeader, 0);
    std::memcpy(bytes.data() + 8, &sum, sizeof sum);
    return bytes;
}

} // namespace meshfold::testing
