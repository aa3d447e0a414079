// Layout checksums of record types. A record type's signature is its registered name followed by
// the text of its visited fields (red/ppa.hpp describes them, in visit order):
//   plain field  "F" <type code> <name>
//   array field  "A" "p" <element type code> <name> "C" <count type code> <count name>
// where a number's code is its kind ("u", "i", "f") and its width in bytes, a value type's code
// is "t" and its width, and a record type's code is "t" followed by its own field text. The
// checksum is MurmurHash3 x86_32 (seed 0) of the signature, so it changes exactly when a visited
// field is added, removed, renamed, retyped or moved; offsets and reserved bytes do not enter.
#pragma once

#include "cstdrq/rq_assert.hpp"
#include "red/hash/murmur_hash3.hpp"
#include "red/ppa.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

namespace red::introspection {
namespace _details {
// The signature buffer: room for 16,386 characters; running past it is fatal.
class ChecksumCalculator {
public:
    void appendChar(char c) {
        RQ_ASSERT(offset_ < std::size(info_));
        info_[offset_++] = c;
    }

    void appendString(std::string_view text) {
        const std::size_t length = text.size();
        RQ_ASSERT((offset_ + length) < std::size(info_));
        std::memcpy(info_ + offset_, text.data(), length);
        offset_ += length;
    }

    std::string_view signature() const { return std::string_view(info_, offset_); }
    std::uint32_t checksum() const { return murmurHash3_x86_32(info_, offset_, 0); }

private:
    char info_[16386] = {};
    std::size_t offset_ = 0;
};

inline const char* countTypeCode(ppa::CountType type) {
    switch (type) {
    case ppa::CountType::U8:
        return "u1";
    case ppa::CountType::U16:
        return "u2";
    case ppa::CountType::U32:
        return "u4";
    case ppa::CountType::I16:
        return "i2";
    case ppa::CountType::I32:
        break;
    }
    return "i4";
}

void appendFieldText(ChecksumCalculator& calculator, const ppa::TypeInfo& type);

// A value type's own code; a record type's "t" and field text.
inline void appendTypeCode(ChecksumCalculator& calculator, const ppa::TypeInfo& type) {
    if (type.code != nullptr) {
        calculator.appendString(type.code);
        return;
    }
    calculator.appendChar('t');
    appendFieldText(calculator, type);
}

inline void appendFieldText(ChecksumCalculator& calculator, const ppa::TypeInfo& type) {
    for (const ppa::Field& field : type.fields) {
        if (field.kind == ppa::FieldKind::Array) {
            calculator.appendString("Ap");
            appendTypeCode(calculator, *field.type);
            calculator.appendString(field.name);
            calculator.appendChar('C');
            calculator.appendString(countTypeCode(field.countType));
            calculator.appendString(field.countName);
        } else {
            calculator.appendChar('F');
            appendTypeCode(calculator, *field.type);
            calculator.appendString(field.name);
        }
    }
}

// Fills the calculator with the signature of `type` registered under `name`.
inline void appendSignature(ChecksumCalculator& calculator, const ppa::TypeInfo& type, const char* name) {
    calculator.appendString(name);
    appendFieldText(calculator, type);
}
} // namespace _details

// The layout checksum of a record type registered under `name`.
inline std::uint32_t calculateChecksum(const ppa::TypeInfo& type, const char* name) {
    _details::ChecksumCalculator calculator;
    _details::appendSignature(calculator, type, name);
    return calculator.checksum();
}

template <typename T>
std::uint32_t calculateChecksum(const char* name) {
    return calculateChecksum(ppa::TypeOf<T>::info, name);
}
} // namespace red::introspection
