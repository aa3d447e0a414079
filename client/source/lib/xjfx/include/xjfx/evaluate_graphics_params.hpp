// Xjfx::EvaluateGraphicsParams: the key a render context hands to graphics evaluation (frame
// buffer, vertex declaration, primitive type) with its cached hash. A setter marks the hash dirty
// only when the value changes; the owner regenerates a dirty hash before the key is used.
#pragma once

#include <cstdint>

#include "ari/types.hpp"

namespace ari {
class VertexDeclaration;
}

namespace Xjfx {

class EvaluateGraphicsParams {
public:
    void setFrameBufferHash(uint64_t frameBufferHash);
    void setPrimitiveType(ari::PrimitiveType primitiveType);
    void setVertexDeclaration(const ari::VertexDeclaration* vertexDeclaration);

    uint64_t getFrameBufferHash() const { return frameBufferHash_; }
    ari::PrimitiveType getPrimitiveType() const { return static_cast<ari::PrimitiveType>(primitiveType_); }
    const ari::VertexDeclaration* getVertexDeclaration() const { return vertexDeclaration_; }

    bool isHashDirty() const { return hashDirty_; }
    // Computes the hash of a dirty key and makes it clean (fatal on a clean key).
    void generateHashInternal();
    // Regenerates the hash when it is dirty.
    void updateHash() {
        if (hashDirty_)
            generateHashInternal();
    }
    // The hash of a clean key (fatal on a dirty one).
    uint64_t getHash() const;

private:
    uint64_t hash_ = 0;
    uint64_t frameBufferHash_ = 0;
    uint32_t primitiveType_ = 0;
    bool hashDirty_ = true;
    const ari::VertexDeclaration* vertexDeclaration_ = nullptr;
};

} // namespace Xjfx
