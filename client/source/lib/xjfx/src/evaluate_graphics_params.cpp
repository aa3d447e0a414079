/*
 * Caches one 64-bit hash over a draw's frame buffer hash, vertex declaration and primitive type. A
 * setter marks it stale only when its value changes; generateHashInternal must then run before
 * getHash.
 */
#include "xjfx/evaluate_graphics_params.hpp"

#include "ari/vertex_declaration.hpp"
#include "cstdrq/rq_assert.hpp"

namespace Xjfx {

void EvaluateGraphicsParams::setFrameBufferHash(uint64_t frameBufferHash) {
    if (frameBufferHash_ != frameBufferHash) {
        frameBufferHash_ = frameBufferHash;
        hashDirty_ = true;
    }
}

void EvaluateGraphicsParams::setPrimitiveType(ari::PrimitiveType primitiveType) {
    if (primitiveType_ != static_cast<uint32_t>(primitiveType)) {
        primitiveType_ = static_cast<uint32_t>(primitiveType);
        hashDirty_ = true;
    }
}

// Compares addresses, so a different declaration object with an equal hash still forces a
// regeneration, which then yields the same result.
void EvaluateGraphicsParams::setVertexDeclaration(const ari::VertexDeclaration* vertexDeclaration) {
    if (vertexDeclaration_ != vertexDeclaration) {
        vertexDeclaration_ = vertexDeclaration;
        hashDirty_ = true;
    }
}

void EvaluateGraphicsParams::generateHashInternal() {
    RQ_ASSERT(hashDirty_);
    uint64_t hash = 0;
    ari::hashCombineHash(hash, frameBufferHash_);
    // A null declaration contributes 0.
    ari::hashCombineHash(hash, vertexDeclaration_ != nullptr ? vertexDeclaration_->getHash() : 0);
    ari::hashCombine(hash, primitiveType_);
    hash_ = hash;
    hashDirty_ = false;
}

// Asserts instead of regenerating, since a const getter cannot refresh the members.
uint64_t EvaluateGraphicsParams::getHash() const {
    RQ_ASSERT(!hashDirty_);
    return hash_;
}

} // namespace Xjfx
