/*
 * Implements the shader resource and the handover of its two record lists.
 */
#include "ari/shader.hpp"

#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

Shader::Shader(const char* debugName) : Resource(ResourceType::SHADER, debugName) {}

Shader::~Shader() {
    ZQ_GUARD;
    RQ_ASSERT(hasNullPrivateData());
}

void Shader::setRecords(std::vector<Record>&& firstRecords, std::vector<Record>&& secondRecords) {
    ZQ_GUARD;
    // The exchange drops the old records and leaves the caller's vector empty, which a plain move
    // assignment does not promise.
    firstRecords_ = std::exchange(firstRecords, {});
    secondRecords_ = std::exchange(secondRecords, {});
}

} // namespace ari
