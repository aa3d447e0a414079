// Xjfx::EffectHandle: the 8-byte value that names a technique, an annotation, a struct member or a
// parameter of an effect. Byte 0 is its kind, byte 1 the resource bind index (255 = unused by
// every shader), bytes 2-3 the index into the kind's table and, for a shader parameter, bytes 4-5
// and 6-7 its byte offset and size in its uniform buffer. The all-zero handle is the null handle.
#pragma once

#include <cstdint>

#include "cstdrq/rq_assert.hpp"

namespace Xjfx {

enum class HandleType : uint8_t {
    Invalid = 0,
    Annotation = 1,
    Technique = 2,
    StructMember = 3,
    ShaderParameter = 4,
    SRVParameter = 5,
    UAVParameter = 6,
    UniformBufferParameter = 7,
};

// Effect parameters are the kinds from ShaderParameter on.
constexpr bool isEffectParameterType(HandleType type) { return type >= HandleType::ShaderParameter; }

class EffectHandle {
public:
    static constexpr uint8_t MAX_PARAM_RESOURCE_BIND_INDEX = 254;
    static constexpr uint8_t UNUSED_BIND_INDEX = 255;

    // The null handle.
    constexpr EffectHandle() = default;

    // A technique, annotation, struct member or uniform buffer handle without a bind index.
    EffectHandle(HandleType type, uint16_t variableIndex) : type_(type), variableIndex_(variableIndex) {
        RQ_ASSERT(getType() != HandleType::Invalid);
        RQ_ASSERT(getType() != HandleType::ShaderParameter);
        RQ_ASSERT(getType() != HandleType::SRVParameter);
        RQ_ASSERT(getType() != HandleType::UAVParameter);
    }

    // A view or uniform buffer parameter.
    EffectHandle(HandleType type, uint16_t variableIndex, uint8_t bindIndex)
        : type_(type), bindIndex_(bindIndex), variableIndex_(variableIndex) {
        RQ_ASSERT((getType() == HandleType::SRVParameter) || (getType() == HandleType::UAVParameter) ||
                  (getType() == HandleType::UniformBufferParameter));
    }

    // A shader parameter: a value inside a uniform buffer.
    EffectHandle(uint16_t variableIndex, uint8_t bindIndex, uint16_t offset, uint16_t size)
        : type_(HandleType::ShaderParameter), bindIndex_(bindIndex), variableIndex_(variableIndex), offset_(offset),
          size_(size) {}

    HandleType getType() const { return type_; }
    uint16_t getVariableIndex() const { return variableIndex_; }
    bool isNull() const { return type_ == HandleType::Invalid; }
    bool isUnused() const { return bindIndex_ == UNUSED_BIND_INDEX; }

    uint8_t getResourceBindIndex() const {
        RQ_ASSERT(getType() >= HandleType::ShaderParameter);
        return bindIndex_;
    }
    uint16_t getShaderParamOffset() const {
        RQ_ASSERT(getType() == HandleType::ShaderParameter);
        return offset_;
    }
    uint16_t getShaderParamSize() const {
        RQ_ASSERT(getType() == HandleType::ShaderParameter);
        return size_;
    }

    friend bool operator==(const EffectHandle&, const EffectHandle&) = default;

private:
    HandleType type_ = HandleType::Invalid;
    uint8_t bindIndex_ = 0;
    uint16_t variableIndex_ = 0;
    uint16_t offset_ = 0;
    uint16_t size_ = 0;
};

static_assert(sizeof(EffectHandle) == 8, "an effect handle is passed as 8 bytes");

} // namespace Xjfx
