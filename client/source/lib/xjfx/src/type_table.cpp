#include "xjfx/type_table.hpp"

#include "cstdrq/rq_assert.hpp"
#include "xjfx/effect_image.hpp"

namespace Xjfx {

namespace {
const char* poolText(const char* pool, int32_t offset) { return offset == NO_NAME ? nullptr : pool + offset; }
} // namespace

void TypeTable::init(const EffectImage& image, const char* stringPool) {
    stringPool_ = stringPool;
    types_.assign(image.typeCount(), TypeDesc{});
    structMembers_.clear();
    for (uint32_t i = 0; i < image.typeCount(); ++i) {
        const ImageTypeRecord record = image.type(i);
        TypeDesc& type = types_[i];
        type.name = poolText(stringPool, record.name);
        type.uniformType = record.uniformType;
        type.typeClass = record.typeClass;
        type.elementSize = record.elementSize;
        type.columns = record.columns;
        type.rows = record.rows;
        if (record.typeClass != TYPE_CLASS_STRUCT || record.rows == 0)
            continue;
        type.columns = static_cast<uint32_t>(structMembers_.size());
        for (uint32_t m = 0; m < record.rows; ++m) {
            const ImageVariableRecord member = image.structMember(i, m);
            UBVariableDesc& desc = structMembers_.emplace_back();
            desc.name = poolText(stringPool, member.name);
            desc.semantic = poolText(stringPool, member.semantic);
            desc.elements = member.elements;
            desc.arrayStride = member.arrayStride;
            desc.annotationList = static_cast<uint32_t>(member.annotationList);
            desc.flags = member.flags;
            desc.type = &types_[member.type];
            desc.defaultVal = nullptr;
            desc.offset = member.offset;
        }
    }
}

const TypeDesc& TypeTable::getType(uint32_t index) const {
    RQ_ASSERT(index < types_.size());
    return types_[index];
}

const UBVariableDesc& TypeTable::getStructMember(uint32_t index) const {
    RQ_ASSERT(index < structMembers_.size());
    return structMembers_[index];
}

const TypeDesc& uniformBufferType() {
    static const TypeDesc type{"UniformBuffer", static_cast<uint32_t>(UniformType::UniformBuffer), 4, 8, 1, 1};
    return type;
}

} // namespace Xjfx
