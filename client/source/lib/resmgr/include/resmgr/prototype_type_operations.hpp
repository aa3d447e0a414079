// The array operations of a prototype type T, which the prototype database calls through its
// type table: the static array is a view (red::data::ArrayRange<T>) of the records of an image
// unpacked in place, the dynamic array a red::data::DynamicAllocatorArray<T> of records whose
// arrays are heap blocks of their own. Saving packs the dynamic records into one image of a
// red::data::ArrayPrototype<T>; T's packing description is red::ppa::TypeOf<T>.
#pragma once

#include "cstdrq/rq_assert.hpp"
#include "red/data/array_prototype.hpp"
#include "red/data/array_range.hpp"
#include "red/data/destroy_arrays.hpp"
#include "red/data/dynamic_allocator_array.hpp"
#include "red/ppa.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "xj/logger.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace resmgr {
namespace _details {
// Logs a failed pass of a prototype type at ERROR in the category "Other".
inline void logPrototypeFailure(const char* format, const char* typeName, const red::ppa::Traceback& tb) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    char text[red::ppa::kTracebackTextSize];
    tb.write(text, sizeof(text));
    ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::ERROR, format, typeName, static_cast<const char*>(text));
}

// Logs a record that a save lists but the type's array does not hold.
inline void logMissingRecord(const char* typeName, const char* array, uint32_t index) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::ERROR,
                  "Can't pack %s prototypes' array: no record %u in the %s array\n", typeName, index, array);
}
} // namespace _details

template <typename T>
struct PrototypeTypeOperations {
    using StaticArray = red::data::ArrayRange<T>;
    using DynamicArray = red::data::DynamicAllocatorArray<T>;
    using Root = red::data::ArrayPrototype<T>;

    static const char* typeName() {
        const int32_t index = PrototypeDatabase::getTypeIndex<T>();
        return index < 0 ? "unregistered" : PrototypeDatabase::getTypeName(static_cast<uint32_t>(index));
    }

    static StaticArrayHandle createEmptyStaticArray() { return new StaticArray(); }

    // Unpacks the image [data, data + size) in place; its records are used where they lie.
    static StaticArrayHandle createStaticArray(void* data, uint32_t size) {
        red::ppa::Traceback tb;
        if (!red::ppa::unpack<Root>(tb, data, size)) {
            _details::logPrototypeFailure("Can't unpack %s prototypes' array: %s\n", typeName(), tb);
            return nullptr;
        }
        const auto* root = static_cast<const uint8_t*>(data);
        return new StaticArray(red::ppa::load<T*>(root + offsetof(Root, items)),
                               red::ppa::load<uint32_t>(root + offsetof(Root, count)));
    }

    static DynamicArrayHandle createDynamicArray() { return new DynamicArray(); }

    // Packs copies of the occupied records, in ascending slot order, into a new[] image of
    // exactly the packed size; the dynamic array stays as it is.
    static bool dumpDynamicArray(DynamicArrayHandle handle, PrototypesDatabasePrototype::PrototypesGenericArray& out) {
        std::vector<T> records;
        if (handle != nullptr) {
            auto& array = *static_cast<DynamicArray*>(handle);
            records.reserve(array.count());
            for (T& record : array) {
                records.push_back(record);
            }
        }
        return pack(records, out);
    }

    static uint32_t countStaticRecords(StaticArrayHandle handle) {
        return handle == nullptr ? 0 : static_cast<StaticArray*>(handle)->count();
    }

    // Packs copies of the listed records, in list order. A static record lies where the loaded
    // image put it, maybe unaligned: it is copied byte-wise, its arrays still in the image.
    static bool dumpRecords(StaticArrayHandle staticHandle, DynamicArrayHandle dynamicHandle,
                            const PrototypeRecordRef* refs, uint32_t count,
                            PrototypesDatabasePrototype::PrototypesGenericArray& out) {
        std::vector<T> records(count);
        for (uint32_t i = 0; i < count; ++i) {
            const PrototypeRecordRef ref = refs[i];
            if (ref.source == PrototypeRecordRef::STATIC) {
                if (ref.index >= countStaticRecords(staticHandle)) {
                    _details::logMissingRecord(typeName(), "static", ref.index);
                    return false;
                }
                std::memcpy(static_cast<void*>(&records[i]),
                            static_cast<const void*>(static_cast<StaticArray*>(staticHandle)->data + ref.index),
                            sizeof(T));
            } else {
                auto* array = static_cast<DynamicArray*>(dynamicHandle);
                if (array == nullptr || !array->isSlotOccupied(ref.index)) {
                    _details::logMissingRecord(typeName(), "dynamic", ref.index);
                    return false;
                }
                records[i] = array->access(ref.index);
            }
        }
        return pack(records, out);
    }

    // Packs the records into a new[] image of exactly the packed size.
    static bool pack(std::vector<T>& records, PrototypesDatabasePrototype::PrototypesGenericArray& out) {
        Root root;
        root.count = static_cast<uint32_t>(records.size());
        root.items = records.empty() ? nullptr : records.data();

        red::ppa::Traceback tb;
        const uint64_t size = red::ppa::size(tb, root);
        if (!tb.hasError() && size > std::numeric_limits<uint32_t>::max()) {
            // The database file stores an image's size in 32 bits.
            tb.setError(red::ppa::kErrOutOfSpace);
        }
        if (tb.hasError()) {
            _details::logPrototypeFailure("Can't calculate %s prototypes' array size: %s\n", typeName(), tb);
            return false;
        }
        out.size = static_cast<uint32_t>(size);
        out.data = new uint8_t[size];
        if (red::ppa::pack(tb, out.data, static_cast<size_t>(size), root) == nullptr) {
            _details::logPrototypeFailure("Can't pack %s prototypes' array: %s\n", typeName(), tb);
            return false;
        }
        return true;
    }

    static void destroyStaticArray(StaticArrayHandle handle) { delete static_cast<StaticArray*>(handle); }

    // Frees every record's arrays, then the records' storage. Counts and arrays that disagree
    // are a broken invariant of the record writers: fatal.
    static void destroyDynamicArray(DynamicArrayHandle handle) {
        if (handle == nullptr) {
            return;
        }
        auto* array = static_cast<DynamicArray*>(handle);
        for (T& record : *array) {
            red::ppa::Traceback tb;
            const bool cleanupSuccess = red::data::destroyArrays(tb, record);
            RQ_ASSERT(cleanupSuccess);
        }
        delete array;
    }

    static void fill(PrototypeDatabase::TypeInfo& info) {
        info.createEmptyStaticArray = &createEmptyStaticArray;
        info.createStaticArray = &createStaticArray;
        info.createDynamicArray = &createDynamicArray;
        info.dumpDynamicArray = &dumpDynamicArray;
        info.countStaticRecords = &countStaticRecords;
        info.dumpRecords = &dumpRecords;
        info.destroyStaticArray = &destroyStaticArray;
        info.destroyDynamicArray = &destroyDynamicArray;
    }
};
} // namespace resmgr
