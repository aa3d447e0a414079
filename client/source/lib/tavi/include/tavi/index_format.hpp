// Index formats by name ("list" for 16-bit, "list32" for 32-bit indices), the engine's reference
// to index data, and two small helpers that sit beside the index code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cstdrq/non_copyable.hpp"
#include "ari/types.hpp"

namespace Tavi {

// Exact, case-sensitive; no format for any other name.
std::optional<ari::IndexFormat> getIndexFormatFromName(std::string_view name);

// "list" or "list32"; any other value is fatal.
std::string_view getIndexFormatName(ari::IndexFormat format);

// A polymorphic, non-owning reference to index data.
class IndicesReference : ZQ::NonCopyable, ZQ::NonRelocatable {
public:
    IndicesReference() = default;
    virtual ~IndicesReference();
    virtual void set(const void* data, uint32_t first, uint32_t second);

    const void* data() const { return m_data; }
    uint32_t first() const { return m_first; }
    uint32_t second() const { return m_second; }

private:
    const void* m_data = nullptr;
    uint32_t m_first = 0;
    uint32_t m_second = 0;
};

// The part of a path after its last slash or backslash (the whole path when it has none).
std::string_view fileNamePart(std::string_view path);

// 1 up to 4 degrees, falling linearly to 0 at 50 degrees (angle in radians).
float angleFadeFactor(float angle);

} // namespace Tavi
