// Relocatable prototype packing: stores a tree of plain records as one contiguous, relocatable
// byte image (size, pack with its relocate step) and makes such an image usable again in place
// (unpack). The passes are generic: they walk any record type through its field description.
//
// Packed images have no padding and no alignment, so every field is read and written with
// memcpy; records of an unpacked image must be read the same way (see load/store below).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <type_traits>

#include "red/types/string.hpp"
#include "xj/byte_reader.hpp"

namespace red::ppa {

inline constexpr std::int32_t kMaxTracebackFrames = 128;
// Every caller formats the traceback into a text buffer of this size.
inline constexpr std::size_t kTracebackTextSize = 4096;
// What `size` returns when the traceback holds an error.
inline constexpr std::uint64_t kInvalidSize = ~std::uint64_t{0};

// Texts of the passes.
inline constexpr const char* kErrNegativeOrZeroCount = "Negative or zero count on non-zero array";
inline constexpr const char* kErrOutOfSpace = "Out of space";
inline constexpr const char* kErrOutsideOfBounds = "Pointer is referencing outside of bounds";
inline constexpr const char* kErrBehindTheBase = "Pointer is referencing behind the base";
inline constexpr const char* kErrNullArray = "Non-zero count for a null array";
inline constexpr const char* kErrZeroCountArray = "Zero count for a non-null array";
inline constexpr const char* kErrImageTooSmall = "Image is smaller than its root record";
inline constexpr const char* kErrOverlap = "Array overlaps another part of the image";

// Reads or writes a field at any byte address (records of an image lie unaligned), with the
// project's little-endian loads.
template <typename T>
T load(const void* at) {
    return XJ::loadLittleEndian<T>(at);
}

template <typename T>
void store(void* at, const T& value) {
    XJ::storeLittleEndian(at, value);
}

struct Frame {
    const char* typeName = nullptr;
    const char* fieldName = nullptr;
    std::int32_t index = -1; // element position, or -1 for the field itself
};

// The error context of one pass: the first error set stays; frames run from the failing field
// outwards, at most 128 of them.
struct Traceback {
    const char* error = nullptr;
    Frame frames[kMaxTracebackFrames];
    std::int32_t count = 0;

    bool hasError() const { return error != nullptr; }

    void setError(const char* text) {
        if (error == nullptr) {
            error = text;
        }
    }

    // Does something only while an error is set and there is room.
    void push(const char* typeName, const char* fieldName, std::int32_t index) {
        if (error != nullptr && count < kMaxTracebackFrames) {
            frames[count++] = Frame{typeName, fieldName, index};
        }
    }

    // "%s\n" with the error, then "\t-> %s::%s[%d]\n" or "\t-> %s::%s\n" per frame, cut where the
    // buffer ends (always terminated). Returns the length written.
    std::size_t write(char* buffer, std::size_t bufferSize) const {
        if (buffer == nullptr || bufferSize == 0) {
            return 0;
        }
        std::size_t used = 0;
        buffer[0] = '\0';
        auto append = [&](int written) {
            if (written > 0) {
                used += std::min<std::size_t>(std::size_t(written), bufferSize - 1 - used);
            }
        };
        append(std::snprintf(buffer, bufferSize, "%s\n", error != nullptr ? error : ""));
        for (std::int32_t i = 0; i < count && used + 1 < bufferSize; ++i) {
            const Frame& f = frames[i];
            char* at = buffer + used;
            const std::size_t room = bufferSize - used;
            append(f.index >= 0 ? std::snprintf(at, room, "\t-> %s::%s[%d]\n", f.typeName, f.fieldName, f.index)
                                : std::snprintf(at, room, "\t-> %s::%s\n", f.typeName, f.fieldName));
        }
        return used;
    }

    std::string text() const {
        char buffer[kTracebackTextSize];
        return std::string(buffer, write(buffer, sizeof(buffer)));
    }
};

// Description of a record type: its size and its fields in visit order (the order in which
// every pass walks them). The passes act on arrays and embedded records; plain fields travel
// with their record's bytes and need not be listed, except where a layout description wants
// them (red/introspection). Type graphs are acyclic.
struct TypeInfo;

enum class FieldKind : std::uint8_t {
    Embedded, // a record of `type` at `offset`, visited in place
    Array,    // a count at `countOffset` and an 8-byte pointer (offset in an image) at `offset`
    Plain,    // a value of `type` at `offset` that no pass changes
};

// The width and signedness of an array's count field.
enum class CountType : std::uint8_t { I32, U8, U16, U32, I16 };

struct Field {
    const char* name;
    FieldKind kind;
    std::uint32_t offset;
    std::uint32_t countOffset;
    const TypeInfo* type; // the embedded record's or plain value's type, or the array's element type
    CountType countType = CountType::I32;
    const char* countName = nullptr; // the count field's name, for layout descriptions
};

struct TypeInfo {
    const char* name;
    std::uint32_t size;
    std::span<const Field> fields;
    const char* code = nullptr; // the layout type code of a value type ("u4", "t12"); null for a record
};

inline constexpr TypeInfo kByteType{"unsigned char", 1, {}, "u1"};
inline constexpr TypeInfo kCharType{"char", 1, {}};

// The text record red::types::String: its characters are an array counted by `size`.
inline constexpr Field kStringFields[] = {
    {"text", FieldKind::Array, offsetof(types::String, text), offsetof(types::String, size), &kCharType}};
inline constexpr TypeInfo kStringType{"red::types::String", sizeof(types::String), kStringFields};

// The description of a record type T, given by specialisation next to the type:
//   template <> struct red::ppa::TypeOf<T> { static constexpr const TypeInfo& info = ...; };
template <typename T>
struct TypeOf;

#define RED_PPA_NUMBER_TYPE(T, text, layoutCode)                                                                       \
    template <>                                                                                                        \
    struct TypeOf<T> {                                                                                                 \
        static constexpr TypeInfo info{text, sizeof(T), {}, layoutCode};                                               \
    }
template <>
struct TypeOf<std::uint8_t> {
    static constexpr const TypeInfo& info = kByteType;
};
RED_PPA_NUMBER_TYPE(std::uint16_t, "unsigned short", "u2");
RED_PPA_NUMBER_TYPE(std::uint32_t, "unsigned int", "u4");
RED_PPA_NUMBER_TYPE(std::int16_t, "short", "i2");
RED_PPA_NUMBER_TYPE(std::int32_t, "int", "i4");
RED_PPA_NUMBER_TYPE(float, "float", "f4");
#undef RED_PPA_NUMBER_TYPE

template <typename Count>
constexpr CountType countTypeOf() {
    if constexpr (std::is_same_v<Count, std::uint8_t>) {
        return CountType::U8;
    } else if constexpr (std::is_same_v<Count, std::uint16_t>) {
        return CountType::U16;
    } else if constexpr (std::is_same_v<Count, std::uint32_t>) {
        return CountType::U32;
    } else if constexpr (std::is_same_v<Count, std::int16_t>) {
        return CountType::I16;
    } else {
        static_assert(std::is_same_v<Count, std::int32_t>, "an array count is an 8, 16 or 32-bit integer");
        return CountType::I32;
    }
}

// Field descriptions of a member of Record, named after the member itself so that a description
// cannot drift from the record: a plain value, an embedded record, and an array counted by
// another member.
#define RED_PPA_PLAIN(Record, member)                                                                                  \
    ::red::ppa::Field {                                                                                                \
#member, ::red::ppa::FieldKind::Plain, offsetof(Record, member), 0,                                            \
            &::red::ppa::TypeOf < decltype(Record::member)> ::info                                                     \
    }
#define RED_PPA_EMBEDDED(Record, member)                                                                               \
    ::red::ppa::Field {                                                                                                \
#member, ::red::ppa::FieldKind::Embedded, offsetof(Record, member), 0,                                         \
            &::red::ppa::TypeOf < decltype(Record::member)> ::info                                                     \
    }
#define RED_PPA_ARRAY(Record, member, count)                                                                           \
    ::red::ppa::Field {                                                                                                \
#member, ::red::ppa::FieldKind::Array, offsetof(Record, member), offsetof(Record, count),                      \
            &::red::ppa::TypeOf < std::remove_pointer_t < decltype(Record::member)>> ::info,                           \
            ::red::ppa::countTypeOf < decltype(Record::count)>(), #count                                               \
    }

namespace detail {

inline std::int64_t countOf(const std::uint8_t* record, const Field& field) {
    const std::uint8_t* at = record + field.countOffset;
    switch (field.countType) {
    case CountType::U8:
        return *at;
    case CountType::U16:
        return load<std::uint16_t>(at);
    case CountType::U32:
        return load<std::uint32_t>(at);
    case CountType::I16:
        return load<std::int16_t>(at);
    case CountType::I32:
        break;
    }
    return load<std::int32_t>(at);
}

// Whether records of the type hold arrays of their own (directly or in embedded records).
inline bool holdsArrays(const TypeInfo& type) {
    for (const Field& field : type.fields) {
        if (field.kind == FieldKind::Array || (field.kind == FieldKind::Embedded && holdsArrays(*field.type))) {
            return true;
        }
    }
    return false;
}

inline std::uintptr_t pointerOf(const std::uint8_t* record, const Field& field) {
    return load<std::uintptr_t>(record + field.offset);
}

// Whether an array field of a record in memory has elements. An empty array (count 0, null
// pointer) has none; a count and a pointer that disagree set the error and have none either.
inline bool hasElements(Traceback& tb, std::int64_t count, std::uintptr_t pointer, const Field& field) {
    if (count == 0 && pointer == 0) {
        return false;
    }
    if (count <= 0 || pointer == 0) {
        tb.setError(count <= 0 ? kErrNegativeOrZeroCount : kErrNullArray);
        tb.push(field.type->name, field.name, -1);
        return false;
    }
    return true;
}

inline void sizeRecord(Traceback& tb, const std::uint8_t* record, const TypeInfo& type, std::uint64_t& total) {
    for (const Field& field : type.fields) {
        if (tb.hasError()) {
            return;
        }
        const TypeInfo& fieldType = *field.type;
        if (field.kind == FieldKind::Plain) {
            continue;
        }
        if (field.kind == FieldKind::Embedded) {
            sizeRecord(tb, record + field.offset, fieldType, total);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, -1);
            }
            continue;
        }
        const std::int64_t count = countOf(record, field);
        const std::uintptr_t pointer = pointerOf(record, field);
        if (!hasElements(tb, count, pointer, field)) {
            continue; // the loop ends at once when that was an error
        }
        total += std::uint64_t(count) * fieldType.size;
        if (!holdsArrays(fieldType)) {
            continue;
        }
        const auto* elements = reinterpret_cast<const std::uint8_t*>(pointer);
        for (std::int64_t i = 0; i < count; ++i) {
            sizeRecord(tb, elements + std::size_t(i) * fieldType.size, fieldType, total);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, static_cast<std::int32_t>(i));
                return;
            }
        }
    }
}

// Copies the arrays of `source` behind the cursor and points the copy `target` at them.
inline void packRecord(Traceback& tb, const std::uint8_t* end, std::uint8_t* target, const std::uint8_t* source,
                       const TypeInfo& type, std::uint8_t*& cursor) {
    for (const Field& field : type.fields) {
        if (tb.hasError()) {
            return;
        }
        const TypeInfo& fieldType = *field.type;
        if (field.kind == FieldKind::Plain) {
            continue;
        }
        if (field.kind == FieldKind::Embedded) {
            packRecord(tb, end, target + field.offset, source + field.offset, fieldType, cursor);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, -1);
            }
            continue;
        }
        const std::int64_t count = countOf(source, field);
        const std::uintptr_t pointer = pointerOf(source, field);
        if (!hasElements(tb, count, pointer, field)) {
            store<std::uintptr_t>(target + field.offset, 0);
            continue; // the loop ends at once when that was an error
        }
        const std::uint64_t bytes = std::uint64_t(count) * fieldType.size;
        if (bytes > std::uint64_t(end - cursor)) {
            tb.setError(kErrOutOfSpace);
            tb.push(fieldType.name, field.name, -1);
            store<std::uintptr_t>(target + field.offset, 0);
            return;
        }
        std::uint8_t* block = cursor;
        std::memcpy(block, reinterpret_cast<const void*>(pointer), std::size_t(bytes));
        store(target + field.offset, reinterpret_cast<std::uintptr_t>(block));
        cursor += bytes;
        if (!holdsArrays(fieldType)) {
            continue;
        }
        const auto* elements = reinterpret_cast<const std::uint8_t*>(pointer);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::size_t at = std::size_t(i) * fieldType.size;
            packRecord(tb, end, block + at, elements + at, fieldType, cursor);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, static_cast<std::int32_t>(i));
                return;
            }
        }
    }
}

// The relocate pass over one record and everything below it.
inline void relocateRecord(Traceback& tb, const std::uint8_t* end, std::uint8_t* record, const TypeInfo& type) {
    for (const Field& field : type.fields) {
        if (tb.hasError()) {
            return;
        }
        const TypeInfo& fieldType = *field.type;
        if (field.kind == FieldKind::Plain) {
            continue;
        }
        if (field.kind == FieldKind::Embedded) {
            relocateRecord(tb, end, record + field.offset, fieldType);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, -1);
            }
            continue;
        }
        const std::int64_t count = countOf(record, field);
        const std::uintptr_t pointer = pointerOf(record, field);
        if (count < 0) {
            continue;
        }
        if (count == 0) {
            if (pointer != 0) {
                tb.setError(kErrZeroCountArray);
                return;
            }
            continue;
        }
        if (pointer == 0) {
            tb.setError(kErrNullArray);
            return;
        }
        if (pointer > reinterpret_cast<std::uintptr_t>(end)) {
            tb.setError(kErrOutsideOfBounds);
            return;
        }
        if (pointer < reinterpret_cast<std::uintptr_t>(record)) {
            tb.setError(kErrBehindTheBase);
            return;
        }
        if (holdsArrays(fieldType)) {
            auto* elements = reinterpret_cast<std::uint8_t*>(pointer);
            for (std::int64_t i = 0; i < count; ++i) {
                relocateRecord(tb, end, elements + std::size_t(i) * fieldType.size, fieldType);
                if (tb.hasError()) {
                    tb.push(fieldType.name, field.name, static_cast<std::int32_t>(i));
                    return;
                }
            }
        }
        store<std::int64_t>(record + field.offset, std::int64_t(pointer - reinterpret_cast<std::uintptr_t>(record)));
    }
}

struct UnpackState {
    Traceback& tb;
    std::uint8_t* begin;
    // The image's bytes: every offset is read, and every array's place checked, through it.
    XJ::ByteReader image;
    // Byte ranges [first, second) that the root and every array block occupy: blocks of a
    // valid image never overlap, so that each field is converted once and no checked count is
    // written over afterwards.
    std::map<std::uintptr_t, std::uintptr_t> blocks;

    bool claim(const std::uint8_t* first, std::uint64_t size) {
        const auto lo = reinterpret_cast<std::uintptr_t>(first);
        const auto hi = lo + size;
        auto next = blocks.lower_bound(lo);
        if (next != blocks.end() && next->first < hi) {
            return false;
        }
        if (next != blocks.begin() && std::prev(next)->second > lo) {
            return false;
        }
        blocks.emplace(lo, hi);
        return true;
    }
};

// Turns the stored offsets of a record into pointers in place, checking that every array lies
// wholly inside the image and apart from every other part of it.
inline void unpackRecord(UnpackState& state, std::uint8_t* record, const TypeInfo& type) {
    Traceback& tb = state.tb;
    for (const Field& field : type.fields) {
        if (tb.hasError()) {
            return;
        }
        const TypeInfo& fieldType = *field.type;
        if (field.kind == FieldKind::Plain) {
            continue;
        }
        if (field.kind == FieldKind::Embedded) {
            unpackRecord(state, record + field.offset, fieldType);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, -1);
            }
            continue;
        }
        // The record lies inside the image (its block was checked), and so does its count.
        const std::int64_t count = countOf(record, field);
        const std::size_t at = std::size_t(record - state.begin);
        std::int64_t offset = 0;
        if (!state.image.readAt(at + field.offset, offset)) {
            tb.setError(kErrOutsideOfBounds);
            return;
        }
        if (count < 0) {
            tb.setError(kErrNegativeOrZeroCount);
            return;
        }
        if (count == 0) {
            if (offset != 0) {
                tb.setError(kErrZeroCountArray);
            }
            continue;
        }
        if (offset == 0) {
            tb.setError(kErrNullArray);
            return;
        }
        const std::uint64_t bytes = std::uint64_t(count) * fieldType.size;
        if (offset < 0 || std::uint64_t(offset) > state.image.size() - at ||
            !state.image.fits(at + std::size_t(offset), std::size_t(bytes))) {
            tb.setError(kErrOutsideOfBounds);
            return;
        }
        std::uint8_t* elements = record + offset;
        if (!state.claim(elements, bytes)) {
            tb.setError(kErrOverlap);
            return;
        }
        store(record + field.offset, reinterpret_cast<std::uintptr_t>(elements));
        if (!holdsArrays(fieldType)) {
            continue;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            unpackRecord(state, elements + std::size_t(i) * fieldType.size, fieldType);
            if (tb.hasError()) {
                tb.push(fieldType.name, field.name, static_cast<std::int32_t>(i));
                return;
            }
        }
    }
}

} // namespace detail

// The image size of the tree at `root`: the root's size plus count x element size for every
// array reached. kInvalidSize when the traceback holds an error.
inline std::uint64_t size(Traceback& tb, const void* root, const TypeInfo& type) {
    std::uint64_t total = type.size;
    detail::sizeRecord(tb, static_cast<const std::uint8_t*>(root), type, total);
    return tb.hasError() ? kInvalidSize : total;
}

// The last step of packing: turns the absolute pointers of the packed tree at `record` into
// offsets from the record that holds each of them (a text's from its red::types::String), the
// elements of an array before the field that points at it. Every array must start inside
// [its record, end]. False with the error in `tb` otherwise.
inline bool relocate(Traceback& tb, const void* end, void* record, const TypeInfo& type) {
    detail::relocateRecord(tb, static_cast<const std::uint8_t*>(end), static_cast<std::uint8_t*>(record), type);
    return !tb.hasError();
}

// Packs the tree at `root` into `buffer` (normally exactly `size` bytes) and turns its pointers
// into offsets. Returns the first byte after the packed data, or null with the error in `tb`.
inline void* pack(Traceback& tb, void* buffer, std::size_t bufferSize, const void* root, const TypeInfo& type) {
    if (bufferSize < type.size) {
        tb.setError(kErrOutOfSpace);
        return nullptr;
    }
    auto* start = static_cast<std::uint8_t*>(buffer);
    std::memcpy(start, root, type.size);
    std::uint8_t* cursor = start + type.size;
    detail::packRecord(tb, start + bufferSize, start, static_cast<const std::uint8_t*>(root), type, cursor);
    if (!tb.hasError()) {
        relocate(tb, cursor, start, type);
    }
    return tb.hasError() ? nullptr : cursor;
}

// The same, writing the traceback text into `text` (cut to `textSize`) on failure.
inline void* pack(void* buffer, std::size_t bufferSize, const void* root, const TypeInfo& type, char* text,
                  std::size_t textSize) {
    Traceback tb;
    void* end = pack(tb, buffer, bufferSize, root, type);
    if (end == nullptr) {
        tb.write(text, textSize);
    }
    return end;
}

// Turns a loaded image into its record tree in place; afterwards, without an error, the image
// start is the root record. The image must stay where it is while its records are used, and is
// unpacked only once.
inline bool unpack(Traceback& tb, void* image, std::size_t imageSize, const TypeInfo& type) {
    auto* begin = static_cast<std::uint8_t*>(image);
    if (image == nullptr || imageSize < type.size) {
        tb.setError(kErrImageTooSmall);
        return false;
    }
    detail::UnpackState state{tb, begin, XJ::ByteReader(begin, imageSize), {}};
    state.claim(begin, type.size);
    detail::unpackRecord(state, begin, type);
    return !tb.hasError();
}

template <typename T>
std::uint64_t size(Traceback& tb, const T& root) {
    return size(tb, &root, TypeOf<T>::info);
}

template <typename T>
void* pack(Traceback& tb, void* buffer, std::size_t bufferSize, const T& root) {
    return pack(tb, buffer, bufferSize, &root, TypeOf<T>::info);
}

template <typename T>
bool unpack(Traceback& tb, void* image, std::size_t imageSize) {
    return unpack(tb, image, imageSize, TypeOf<T>::info);
}

} // namespace red::ppa
