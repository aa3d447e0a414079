// The release pass of the record packing (red/ppa.hpp): for records whose arrays are separately
// allocated blocks owned by the record, not parts of an image. It walks a record through the same
// field description as the packing passes, frees every array (the arrays of its elements first)
// and sets the freed fields to null, leaving the counts as they are. A count that disagrees with
// its pointer stops the pass with an error and a traceback, as in the other passes; that array
// and every later one are left as they are.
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

inline void destroyRecordArrays(ppa::Traceback& tb, std::uint8_t* record, const ppa::TypeInfo& type) {
    for (const ppa::Field& field : type.fields) {
        if (tb.hasError()) {
            return;
        }
        const ppa::TypeInfo& fieldType = *field.type;
        if (field.kind == ppa::FieldKind::Plain) {
            continue;
        }
        if (field.kind == ppa::FieldKind::Embedded) {
            destroyRecordArrays(tb, record + field.offset, fieldType);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, -1);
            }
            continue;
        }
        const std::int64_t count = ppa::detail::countOf(record, field);
        auto* const elements = reinterpret_cast<std::uint8_t*>(ppa::load<std::uintptr_t>(record + field.offset));
        if (elements == nullptr) {
            if (count > 0) {
                tb.setError(kErrCountWithNullArray);
                tb.push(fieldType.name, field.name, -1);
            }
            continue;
        }
        if (count <= 0) {
            tb.setError(kErrZeroCountWithArray);
            tb.push(fieldType.name, field.name, -1);
            continue;
        }
        for (std::int64_t i = 0; i < count && ppa::detail::holdsArrays(fieldType); ++i) {
            destroyRecordArrays(tb, elements + std::size_t(i) * fieldType.size, fieldType);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, static_cast<std::int32_t>(i));
                return; // the array keeps the elements not yet released
            }
        }
        ::operator delete[](elements);
        ppa::store<std::uintptr_t>(record + field.offset, 0);
    }
}

} // namespace _details

// Frees the arrays the record owns, at every depth. False with the error in `tb` when a count
// disagrees with its pointer.
template <typename T>
bool destroyArrays(ppa::Traceback& tb, T& record) {
    _details::destroyRecordArrays(tb, reinterpret_cast<std::uint8_t*>(&record), ppa::TypeOf<T>::info);
    return !tb.hasError();
}

} // namespace red::data
