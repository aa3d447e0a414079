// The release pass of the record packing (red/ppa.hpp): for records whose arrays are separately
// allocated blocks owned by the record, not parts of an image. It walks a record through the same
// field description as the packing passes, frees every array (the arrays of its elements first)
// and sets the freed fields to null, leaving the counts as they are. A count that disagrees with
// its pointer is reported with an error and a traceback, as in the other passes (the first one
// found); that array is left as it is (its pointer may not be a block of ours), and so is an
// array of elements of which one could not be released, but the walk goes on, so that every
// other array is still freed.
//
// Arrays are blocks of plain records or bytes made with array new (`new T[count]` of a trivially
// destructible T), and are given back to the matching `operator delete[]`.
#pragma once

#include <cstdint>

#include "red/ppa.hpp"

namespace red::data {

inline constexpr const char* kErrZeroCountWithArray = "Zero count with non-null array";
inline constexpr const char* kErrCountWithNullArray = "Non-zero count with null array";

namespace _details {

// True when every array below `record` was released. Only the first inconsistency of the pass
// is recorded, with the path that leads to it.
inline bool destroyRecordArrays(ppa::Traceback& tb, std::uint8_t* record, const ppa::TypeInfo& type) {
    bool released = true;
    for (const ppa::Field& field : type.fields) {
        const ppa::TypeInfo& fieldType = *field.type;
        if (field.kind == ppa::FieldKind::Plain) {
            continue;
        }
        if (field.kind == ppa::FieldKind::Embedded) {
            const bool hadError = tb.hasError();
            if (!destroyRecordArrays(tb, record + field.offset, fieldType)) {
                released = false;
                if (!hadError) {
                    tb.push(fieldType.name, field.name, -1);
                }
            }
            continue;
        }
        const auto inconsistent = [&](const char* error) {
            released = false;
            if (!tb.hasError()) {
                tb.setError(error);
                tb.push(fieldType.name, field.name, -1);
            }
        };
        const std::int64_t count = ppa::detail::countOf(record, field);
        auto* const elements = reinterpret_cast<std::uint8_t*>(ppa::load<std::uintptr_t>(record + field.offset));
        if (elements == nullptr) {
            if (count > 0) {
                inconsistent(kErrCountWithNullArray);
            }
            continue;
        }
        if (count <= 0) {
            inconsistent(kErrZeroCountWithArray);
            continue;
        }
        bool elementsReleased = true;
        for (std::int64_t i = 0; i < count && ppa::detail::holdsArrays(fieldType); ++i) {
            const bool hadError = tb.hasError();
            if (!destroyRecordArrays(tb, elements + std::size_t(i) * fieldType.size, fieldType)) {
                elementsReleased = false;
                if (!hadError) {
                    tb.push(fieldType.name, field.name, static_cast<std::int32_t>(i));
                }
            }
        }
        if (!elementsReleased) {
            released = false;
            continue; // the array keeps the elements that still hold what could not be released
        }
        ::operator delete[](elements);
        ppa::store<std::uintptr_t>(record + field.offset, 0);
    }
    return released;
}

} // namespace _details

// Frees the arrays the record owns, at every depth. False with the first error in `tb` when a
// count disagrees with its pointer; every consistent array is freed all the same.
template <typename T>
bool destroyArrays(ppa::Traceback& tb, T& record) {
    return _details::destroyRecordArrays(tb, reinterpret_cast<std::uint8_t*>(&record), ppa::TypeOf<T>::info);
}

} // namespace red::data
