/*
 * Converts index formats to and from their names, cuts a path to its last part and turns an angle
 * into a fade factor, with no state shared between these pieces.
 */
#include "tavi/index_format.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace Tavi {

std::optional<ari::IndexFormat> getIndexFormatFromName(std::string_view name) {
    ZQ_GUARD;
    if (name == "list") {
        return ari::IndexFormat::INDEX_16;
    }
    if (name == "list32") {
        return ari::IndexFormat::INDEX_32;
    }
    return std::nullopt;
}

std::string_view getIndexFormatName(ari::IndexFormat format) {
    ZQ_GUARD;
    switch (format) {
    case ari::IndexFormat::INDEX_16:
        return "list";
    case ari::IndexFormat::INDEX_32:
        return "list32";
    }
    RQ_ASSERT(!"Unexpected index format");
    return {};
}

IndicesReference::~IndicesReference() = default;

// Stores the pointer without copying what it points to, so the data must outlive its use through
// this object.
void IndicesReference::set(const void* data, uint32_t first, uint32_t second) {
    m_data = data;
    m_first = first;
    m_second = second;
}

// Either slash separates, so "a\b/c.x" gives "c.x" and a path ending in a slash gives an empty
// view; the result points into the caller's characters.
std::string_view fileNamePart(std::string_view path) {
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) {
        return path;
    }
    return path.substr(separator + 1);
}

// Falls linearly from 1 at about 0.07 to 0 at about 0.873: an angle of 0.47266463 gives 0.4 *
// 1.2455604, about 0.498.
float angleFadeFactor(float angle) {
    const float f = (0.87266463f - angle) * 1.2455604f;
    if (!(f >= 0.0f)) {
        return 0.0f; // below 0, or not a number
    }
    return f > 1.0f ? 1.0f : f;
}

} // namespace Tavi
