/*
 * Derives ids from text: StringID hashes the text as given, with seed 0, while ResourceID hashes a
 * path that must already be normalised.
 */
#include "resmgr/identifiers.hpp"

#include "cstdrq/zq_util.hpp"
#include "resmgr/city_hash.hpp"
#include "resmgr/murmur_hash3.hpp"

namespace resmgr {
StringID computeStringId(const char* text, std::size_t length) { return StringID{murmurHash3_x86_32(text, length, 0)}; }

ResourceID computeResourceId(const char* normalisedPath, std::size_t length) {
    return ResourceID{cityHash64(normalisedPath, length)};
}

ResourceID resourceIdOfPath(std::string_view path, std::string* normalised) {
    std::string text = ZQUtil::normalisePath(path);
    const ResourceID id = computeResourceId(text);
    // The text is moved out only after it has been hashed.
    if (normalised)
        *normalised = std::move(text);
    return id;
}
} // namespace resmgr
