// What an effect tells of itself, its techniques, parameters and annotations, the default values
// of its parameters, and the writes of parameter values and views into a binding. Annotation
// values and defaults come from the effect image: every read stays inside the bytes loading
// copied (an annotation's value has its type's size, a default lies inside its buffer's rounded
// defaults), and a write that would leave a binding's copy of a buffer writes nothing.
#include <algorithm>
#include <cstring>
#include <limits>

#include "cstdrq/rq_assert.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/status.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

namespace {

// The codes typedValue compares with an annotation's valueType. Each typed getter passes the one
// code it answers for, and nothing is converted between them: an annotation of code 2 answers
// getUInt and is refused by getInt.
constexpr uint32_t ANNOTATION_INT = 1;
constexpr uint32_t ANNOTATION_UINT = 2;
constexpr uint32_t ANNOTATION_FLOAT = 3;
constexpr uint32_t ANNOTATION_BOOL = 4;
constexpr uint32_t ANNOTATION_VECTOR = 6;
// No annotation value type: a typed read that only shader parameters answer.
constexpr uint32_t NO_ANNOTATION = 0xFFFFFFFF;

// Turns the image's type class, counted from 1, into the class number a description reports. The
// subtraction is done in 64 bits so that a class of 0 gives -1 and meets the assertion instead of
// wrapping. Classes 1 and 2 become 0 and 1, and class 3 becomes 3.
uint32_t classCode(uint32_t typeClass) {
    const int64_t uClass = int64_t{typeClass} - 1;
    RQ_ASSERT(uClass >= 0);
    // Scalar and vector keep their place; from the matrix on the codes skip 2.
    return static_cast<uint32_t>(uClass < 2 ? uClass : uClass + 1);
}

// A number outside the six cases becomes OTHER, so an unfamiliar uniform type in the image still
// yields a description rather than an error.
uint32_t typeCode(uint32_t uniformType) {
    switch (static_cast<UniformType>(uniformType)) {
    case UniformType::Int:
        return static_cast<uint32_t>(EffectParameterType::INT);
    case UniformType::UInt:
        return static_cast<uint32_t>(EffectParameterType::UINT);
    case UniformType::Float:
        return static_cast<uint32_t>(EffectParameterType::FLOAT);
    case UniformType::Bool:
        return static_cast<uint32_t>(EffectParameterType::BOOL);
    case UniformType::ShaderResource:
        return static_cast<uint32_t>(EffectParameterType::SHADER_RESOURCE);
    case UniformType::UnorderedAccess:
        return static_cast<uint32_t>(EffectParameterType::UNORDERED_ACCESS);
    default:
        return static_cast<uint32_t>(EffectParameterType::OTHER);
    }
}

// A product of two counts from the image, held at the largest u32 instead of wrapping.
uint32_t saturatedProduct(uint32_t a, uint32_t b) {
    // Two 32-bit factors cannot overflow the 64-bit product. 65536 * 65536 is reported as
    // 4294967295, where a 32-bit product would report 0.
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} * b, std::numeric_limits<uint32_t>::max()));
}

} // namespace

// --- Descriptions --------------------------------------------------------------------------------

int32_t Effect::getDesc(EffectDesc* pDesc) const {
    RQ_ASSERT(pDesc != nullptr);
    pDesc->creator = "XjFx compiler.";
    // Counted from the index by name, not from variables_, the list that setSRV and setUAV hold
    // their handles to.
    pDesc->parameters = static_cast<uint32_t>(varByName_.size());
    pDesc->techniques = static_cast<uint32_t>(techniques_.size());
    pDesc->shaders = static_cast<uint32_t>(shaders_.size());
    return status::OK;
}

int32_t Effect::getTechniqueDesc(EffectHandle hTechnique, EffectTechniqueDesc* pDesc) const {
    RQ_ASSERT(isHandleValidForEffect(hTechnique));
    RQ_ASSERT(pDesc != nullptr);
    const Technique* technique = getTechniqueByHandle(hTechnique);
    pDesc->name = technique->name;
    pDesc->passes = static_cast<uint32_t>(technique->passes.size());
    // Counts the same list that annotationListOf gives for a technique, so the number agrees with
    // what getAnnotation can walk.
    pDesc->annotations = static_cast<uint32_t>(annotationTable_.getAnnotationCount(technique->annotationList));
    return status::OK;
}

// Describes three kinds of handle: an annotation through a table of codes, a struct member through
// the type table, and an effect parameter through its variable. Another kind returns INVALID_ARG
// with pDesc untouched.
int32_t Effect::getParameterDesc(EffectHandle hParameter, EffectParameterDesc* pDesc) const {
    RQ_ASSERT(isHandleValidForEffect(hParameter));
    RQ_ASSERT(pDesc != nullptr);
    const HandleType kind = hParameter.getType();
    if (kind == HandleType::Annotation) {
        const uint32_t index = hParameter.getVariableIndex();
        // An annotation handle carries its position in the one table that all lists share, hence
        // the bound is the total count and not the length of some object's list.
        RQ_ASSERT_TEXT(index < annotationTable_.getTotalCount(), "index < annoList_.size()");
        const Annotation& annotation = annotationTable_.getAnnotationDesc(index);
        // Value types outside the format's list carry no bytes; they describe as type 0.
        struct Codes {
            uint32_t classCode, typeCode, bytes;
        };
        // Indexed by valueType, so the position of a row is its meaning and a row put in between
        // would shift the types after it. Type 1 picks {0, 2, 4}: class 0, type 2, 4 bytes.
        static constexpr Codes CODES[] = {{4, 12, 0}, {0, 2, 4}, {0, 3, 4}, {0, 4, 4},
                                          {0, 1, 4},  {4, 5, 0}, {1, 4, 16}};
        const Codes codes = annotation.valueType < std::size(CODES) ? CODES[annotation.valueType] : CODES[0];
        pDesc->name_ = annotation.name;
        pDesc->semantic_ = nullptr;
        pDesc->class_ = codes.classCode;
        pDesc->type_ = codes.typeCode;
        pDesc->bytes_ = codes.bytes;
        // A string has no fixed size, so the table's 0 is replaced by the measured length without
        // the terminating zero: "abc" reports 3, and a caller that copies it needs room for 4.
        if (annotation.valueType == ANNOTATION_STRING) // loading keeps the string's terminating zero
            pDesc->bytes_ = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(annotation.value)));
        pDesc->rows_ = 1;
        // Class 1 occurs only in the row {1, 4, 16}, whose 16 bytes are four columns of 4.
        pDesc->columns_ = pDesc->class_ == 1 ? 4 : 1;
        pDesc->elements_ = 1;
        pDesc->structMembers_ = 0;
        pDesc->flags_ = 0;
        pDesc->offset_ = -1;
        return status::OK;
    }
    const VariableDesc* desc = nullptr;
    // Stays -1 for an effect parameter; only a struct member has an offset to report.
    int32_t offset = -1;
    if (kind == HandleType::StructMember) {
        const UBVariableDesc& member = typeTable_.getStructMember(hParameter.getVariableIndex());
        // Name, semantic, type, element count and annotation list lie in the part both kinds of
        // description share, so the code after the branches serves members and parameters alike.
        desc = &member;
        // The reported field is signed and uses -1 for "no offset". An offset from the image above
        // 2147483647 is held there, since a plain cast of 4294967295 would read as -1.
        offset = static_cast<int32_t>(std::min<uint32_t>(member.offset, std::numeric_limits<int32_t>::max()));
    } else if (isEffectParameterType(kind)) {
        desc = getParameterByHandle(hParameter)->desc;
    } else {
        return status::INVALID_ARG;
    }
    const TypeDesc& type = *desc->type;
    pDesc->name_ = desc->name;
    pDesc->semantic_ = desc->semantic;
    pDesc->class_ = classCode(type.typeClass);
    pDesc->type_ = typeCode(type.uniformType);
    pDesc->annotations_ = static_cast<uint32_t>(annotationTable_.getAnnotationCount(desc->annotationList));
    pDesc->flags_ = 0;
    pDesc->elements_ = desc->elements;
    // The size of the elements packed together, which is how getValue delivers them. Gaps between
    // array elements in the uniform buffer are not counted: four elements of 12 bytes report 48.
    pDesc->bytes_ = saturatedProduct(type.elementSize, desc->elements);
    // For a struct the type's rows field holds the number of members, so it is reported as
    // structMembers_ and the shape becomes 1 by 1.
    if (type.typeClass == TYPE_CLASS_STRUCT) {
        pDesc->rows_ = 1;
        pDesc->columns_ = 1;
        pDesc->structMembers_ = type.rows;
    } else {
        pDesc->rows_ = type.rows;
        pDesc->columns_ = type.columns;
        pDesc->structMembers_ = 0;
    }
    pDesc->offset_ = offset;
    return status::OK;
}

// --- Annotations ---------------------------------------------------------------------------------

bool Effect::annotationListOf(EffectHandle handle, uint32_t& list) const {
    // The kind of the handle decides where its list is found. For a kind without one, false is
    // returned and list keeps the caller's value; getAnnotation and getAnnotationByName then
    // answer with an empty handle.
    if (handle.getType() == HandleType::Technique) {
        list = getTechniqueByHandle(handle)->annotationList;
        return true;
    }
    if (isEffectParameterType(handle.getType())) {
        list = getParameterByHandle(handle)->desc->annotationList;
        return true;
    }
    // A struct member's description counts the annotations of its own list (from the file), so
    // its annotations are answered from that list too.
    if (handle.getType() == HandleType::StructMember && handle.getVariableIndex() < typeTable_.getStructMemberCount()) {
        list = typeTable_.getStructMember(handle.getVariableIndex()).annotationList;
        return true;
    }
    return false;
}

// index counts within the object's own list, while the returned handle carries the position in the
// shared table, which is what getParameterDesc and typedValue look up. A negative answer from the
// table becomes an empty handle.
EffectHandle Effect::getAnnotation(EffectHandle hObject, uint32_t index) const {
    RQ_ASSERT(isHandleValidForEffect(hObject));
    uint32_t list = 0;
    if (!annotationListOf(hObject, list))
        return {};
    const int32_t found = annotationTable_.getAnnotationIndex(list, index);
    // The reader holds the annotation count to 65,536, so every index fits a handle.
    return found < 0 ? EffectHandle() : EffectHandle(HandleType::Annotation, static_cast<uint16_t>(found));
}

// The search stays within the object's own list, so equal names on two objects do not meet. The
// cast to 16 bits rests on the same limit as in getAnnotation.
EffectHandle Effect::getAnnotationByName(EffectHandle hObject, const char* name) const {
    RQ_ASSERT(isHandleValidForEffect(hObject));
    uint32_t list = 0;
    if (!annotationListOf(hObject, list))
        return {};
    const int32_t found = annotationTable_.findAnnotation(list, name);
    return found < 0 ? EffectHandle() : EffectHandle(HandleType::Annotation, static_cast<uint16_t>(found));
}

// --- Typed values --------------------------------------------------------------------------------

int32_t Effect::typedValue(EffectHandle handle, uint32_t valueType, bool fromParameter, void* out,
                           uint32_t byteCount) const {
    // An annotation must have exactly the type asked for. A shader parameter is not tested for its
    // type: its default bytes are handed over as stored, so getFloat on an integer parameter gives
    // the integer's bit pattern. out must have room for byteCount bytes and is written only when
    // OK is returned.
    RQ_ASSERT(isHandleValidForEffect(handle));
    if (handle.getType() == HandleType::Annotation) {
        if (handle.getVariableIndex() >= annotationTable_.getTotalCount())
            return status::INVALID_ARG;
        const Annotation& annotation = annotationTable_.getAnnotationDesc(handle.getVariableIndex());
        // Value types outside the format's list (which the image may carry) answer no read.
        if (valueType == NO_ANNOTATION || annotation.valueType != valueType)
            return status::INVALID_ARG;
        // A value of a fixed-size type has exactly its type's bytes.
        std::memcpy(out, annotation.value, byteCount);
        return status::OK;
    }
    // getString passes false for fromParameter, so a shader parameter never answers a string read.
    // Handles of other kinds are refused here as well.
    if (handle.getType() != HandleType::ShaderParameter || !fromParameter)
        return status::INVALID_ARG;
    const Variable& variable = *getParameterByHandle(handle);
    // A parameter without a default is an ordinary refusal here, whereas getValue asserts that
    // there is one.
    const uint8_t* value = getDefaultShaderParameterValue(handle);
    if (value == nullptr)
        return status::INVALID_ARG;
    // A read may be longer than the parameter (a matrix read of a float): the bytes past the end
    // of its buffer's defaults read as zeros.
    const std::vector<uint8_t>& defaults = ubDescs_[static_cast<std::size_t>(variable.resIdx)].defaults;
    // value points into this very vector, so the difference is the number of bytes from the
    // parameter to the end of the buffer. With 16 bytes left, a 64-byte read copies 16 and zeroes
    // 48. The limit is the end of the buffer, not of the parameter, so a long read also takes in
    // what lies behind a short parameter.
    const std::size_t room = static_cast<std::size_t>(defaults.data() + defaults.size() - value);
    const std::size_t taken = std::min<std::size_t>(room, byteCount);
    std::memcpy(out, value, taken);
    std::memset(static_cast<uint8_t*>(out) + taken, 0, byteCount - taken);
    return status::OK;
}

// Hands over the stored word as it is, so true can be any nonzero number. A failed read leaves
// value as the caller had it.
int32_t Effect::getBool(EffectHandle handle, uint32_t& value) const {
    return typedValue(handle, ANNOTATION_BOOL, true, &value, 4);
}

// The stored value is a four-byte word, so it is read into one before being reduced to a bool.
// Unlike in the overload above, a failed read sets value to false.
int32_t Effect::getBool(EffectHandle handle, bool& value) const {
    uint32_t word = 0;
    const int32_t result = typedValue(handle, ANNOTATION_BOOL, true, &word, 4);
    value = result == status::OK && word != 0;
    return result;
}

// As in the other getters that pass value straight on, a failure leaves it unwritten: the caller
// must test the result or set value beforehand.
int32_t Effect::getInt(EffectHandle handle, int32_t& value) const {
    return typedValue(handle, ANNOTATION_INT, true, &value, 4);
}

int32_t Effect::getUInt(EffectHandle handle, uint32_t& value) const {
    return typedValue(handle, ANNOTATION_UINT, true, &value, 4);
}

int32_t Effect::getFloat(EffectHandle handle, float& value) const {
    return typedValue(handle, ANNOTATION_FLOAT, true, &value, 4);
}

// The 16 bytes of the array equal the size getParameterDesc reports for a vector annotation, so
// one count suits both sources.
int32_t Effect::getVector(EffectHandle handle, std::array<float, 4>& value) const {
    return typedValue(handle, ANNOTATION_VECTOR, true, value.data(), sizeof(value));
}

// NO_ANNOTATION makes typedValue turn away every annotation, since none has 64 bytes to copy. The
// sixteen floats keep the order in which the defaults hold them; nothing is transposed.
int32_t Effect::getMatrix(EffectHandle handle, std::array<float, 16>& value) const {
    return typedValue(handle, NO_ANNOTATION, true, value.data(), sizeof(value));
}

int32_t Effect::getString(EffectHandle handle, const char*& value) const {
    // typedValue serves only for its tests here: with a count of 0 it copies nothing and text
    // stays null. The pointer given out is the annotation's own value, not a copy, so it must not
    // be used after the effect is gone.
    const uint8_t* text = nullptr;
    const int32_t result = typedValue(handle, ANNOTATION_STRING, false, &text, 0);
    if (result == status::OK) {
        const Annotation& annotation = annotationTable_.getAnnotationDesc(handle.getVariableIndex());
        value = reinterpret_cast<const char*>(annotation.value);
    }
    return result;
}

// Returns the address inside the effect's own defaults, or null when the parameter has none.
// typedValue relies on the address lying in the defaults of the parameter's buffer when it
// measures the bytes left.
const uint8_t* Effect::getDefaultShaderParameterValue(EffectHandle handle) const {
    RQ_ASSERT(isHandleValidForEffect(handle));
    RQ_ASSERT(handle.getType() == HandleType::ShaderParameter);
    return getParameterByHandle(handle)->desc->defaultVal;
}

// Delivers the default as packed elements, at most byteCount bytes. Unlike typedValue it writes
// nothing past the parameter's own size, so the rest of a larger destination keeps its old
// content.
int32_t Effect::getValue(EffectHandle handle, void* destination, uint32_t byteCount) const {
    RQ_ASSERT(isHandleValidForEffect(handle));
    if (handle.getType() != HandleType::ShaderParameter)
        return status::INVALID_ARG;
    const Variable* var = getParameterByHandle(handle);
    RQ_ASSERT(var->desc);
    RQ_ASSERT(var->desc->defaultVal);
    const VariableDesc& desc = *var->desc;
    const uint32_t typeSize = desc.type->elementSize;
    auto* out = static_cast<uint8_t*>(destination);
    // arrayStride is the gap after an element, not the distance between two starts. With 12-byte
    // elements and a gap of 4, element 2 is read at 2 * 16 = 32 and written at 24. A single
    // element has no gap to skip and takes the plain copy.
    if (desc.arrayStride != 0 && desc.elements >= 2) {
        // A type of 0 bytes (the format allows it when the stride gives the size) has no elements.
        const uint32_t count = typeSize == 0 ? 0 : std::min(byteCount / typeSize, desc.elements);
        // Only whole elements are copied: a destination of 30 bytes receives two elements of 12
        // and its last 6 bytes stay as they were.
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(out + std::size_t{i} * typeSize,
                        desc.defaultVal + std::size_t{i} * (std::size_t{typeSize} + desc.arrayStride), typeSize);
    } else {
        // Here a short destination may end in the middle of an element. The product is taken in 64
        // bits so that a large element count cannot wrap to a small size.
        std::memcpy(out, desc.defaultVal, std::min<uint64_t>(uint64_t{typeSize} * desc.elements, byteCount));
    }
    return status::OK;
}

// --- Writing into a binding ----------------------------------------------------------------------

void Effect::setSRV(EffectBinding& table, EffectHandle handle, ari::ShaderResourceView* view) const {
    RQ_ASSERT(isHandleValidForEffect(handle));
    RQ_ASSERT(handle.getType() == HandleType::SRVParameter);
    RQ_ASSERT_TEXT(handle.getVariableIndex() < variables_.size(),
                   "handle.getVariableIndex() < static_cast<ssize_t>(variables_.size())");
    RQ_ASSERT_TEXT(getParameterByHandle(handle)->desc->type->uniformType ==
                       static_cast<uint32_t>(UniformType::ShaderResource),
                   "getParameterByHandle(handle)->desc->type->uType == EffectData::UniformType::ShaderResource");
    // Only a used handle names a slot of the binding, so this comes before its bind index is read.
    RQ_ASSERT(!handle.isUnused());
    RQ_ASSERT_TEXT(handle.getResourceBindIndex() < table.srvs.size(),
                   "handle.getResourceBindIndex() < static_cast<ssize_t>(table.srvs.size())");
    // The view goes into the caller's binding and the effect stays unchanged, so several bindings
    // of one effect can hold different views.
    table.srvs[handle.getResourceBindIndex()] = view;
}

// Keeps the conditions of setSRV, in the same order, for unordered access. The bind index counts
// within uavs alone: slot 0 here has nothing to do with slot 0 of srvs.
void Effect::setUAV(EffectBinding& table, EffectHandle handle, ari::UnorderedAccessView* view) const {
    RQ_ASSERT(isHandleValidForEffect(handle));
    RQ_ASSERT(handle.getType() == HandleType::UAVParameter);
    RQ_ASSERT_TEXT(handle.getVariableIndex() < variables_.size(),
                   "handle.getVariableIndex() < static_cast<ssize_t>(variables_.size())");
    RQ_ASSERT_TEXT(getParameterByHandle(handle)->desc->type->uniformType ==
                       static_cast<uint32_t>(UniformType::UnorderedAccess),
                   "getParameterByHandle(handle)->desc->type->uType == EffectData::UniformType::UnorderedAccess");
    RQ_ASSERT(!handle.isUnused());
    RQ_ASSERT_TEXT(handle.getResourceBindIndex() < table.uavs.size(),
                   "handle.getResourceBindIndex() < static_cast<ssize_t>(table.uavs.size())");
    table.uavs[handle.getResourceBindIndex()] = view;
}

namespace {

// Whether a parameter's bytes lie inside a binding's copy; logs when they do not. A binding has
// no bytes for a shared buffer, whose copies the render contexts keep.
bool fitsCopy(const ShaderParameterBuffer& copy, const UBVariableDesc& desc, uint32_t size) {
    // The end is summed in 64 bits so that a large offset cannot wrap to a small one. In a 64-byte
    // copy, 4 bytes at offset 60 end at 64 and fit; 8 bytes there end at 68 and do not.
    if (uint64_t{copy.getDataSize()} >= uint64_t{desc.offset} + size)
        return true;
    XJFX_LOG_ERROR("Xjfx::Effect: the parameter %s (bytes %u to %llu) lies outside the binding's %u-byte copy of its "
                   "uniform buffer; nothing is written\n",
                   desc.name, desc.offset, static_cast<unsigned long long>(uint64_t{desc.offset} + size),
                   copy.getDataSize());
    return false;
}

} // namespace

// The common first half of the single-value writers: it tests the handle, then finds the binding's
// copy and the parameter's description. Both pointers are set even when INVALID_ARG is returned,
// so a caller has to go by the result and not by the pointers.
int32_t Effect::setShaderParameterInternal(EffectBinding& table, EffectHandle handle, uint32_t size,
                                           ShaderParameterBuffer*& buffer, const UBVariableDesc*& desc) const {
    RQ_ASSERT_TEXT(isHandleValidForEffect(handle), "effect->isHandleValidForEffect(handle)");
    RQ_ASSERT(handle.getType() == HandleType::ShaderParameter);
    RQ_ASSERT(!handle.isUnused());
    RQ_ASSERT_TEXT(handle.getResourceBindIndex() < table.shaderParamBuffers.size(),
                   "handle.getResourceBindIndex() < static_cast<ssize_t>(table.shaderParamBuffers.size())");
    // size is what the caller's value offers, and it may exceed what the parameter takes: a
    // 16-byte vector can be written to a 12-byte parameter.
    RQ_ASSERT(size >= handle.getShaderParamSize());
    const Variable* var = getParameterByHandle(handle);
    desc = static_cast<const UBVariableDesc*>(var->desc);
    buffer = &table.shaderParamBuffers[handle.getResourceBindIndex()];
    // Tested with the parameter's size, because that is how much the writers copy; surplus bytes
    // in the caller's value do not count.
    if (!fitsCopy(*buffer, *desc, handle.getShaderParamSize()))
        return status::INVALID_ARG;
    // The writers behind this make one unbroken copy, which would put array elements into the gaps
    // between them. Arrays with gaps go through setShaderParameterArray.
    RQ_ASSERT((var->desc->arrayStride == 0) || (var->desc->elements == 1));
    return status::OK;
}

// Writes four bytes without conversion. The source type is not looked at, so an integer written to
// a float parameter stays the integer's bit pattern.
int32_t Effect::setShaderParameter4B(EffectBinding& table, EffectHandle handle, UniformType /*srcType*/,
                                     const void* value) const {
    ShaderParameterBuffer* buffer = nullptr;
    const UBVariableDesc* desc = nullptr;
    const int32_t result = setShaderParameterInternal(table, handle, 4, buffer, desc);
    if (result != status::OK)
        return result;
    RQ_ASSERT(handle.getShaderParamSize() == 4);
    buffer->copyIntoBuffer(handle.getShaderParamOffset(), value, 4);
    return status::OK;
}

// The parameter's size decides how much of the 16-byte source is used: a 12-byte parameter takes
// the first 12 bytes, and what follows it in the buffer is kept.
int32_t Effect::setShaderParameter16B(EffectBinding& table, EffectHandle handle, UniformType /*srcType*/,
                                      const void* value) const {
    ShaderParameterBuffer* buffer = nullptr;
    const UBVariableDesc* desc = nullptr;
    const int32_t result = setShaderParameterInternal(table, handle, 16, buffer, desc);
    if (result != status::OK)
        return result;
    const uint32_t size = handle.getShaderParamSize();
    RQ_ASSERT(size <= 16);
    // With the assertion above, this leaves 4, 8, 12 and 16 as the accepted sizes, one to four
    // whole components.
    if (size != 16 && size != 12 && size != 8)
        RQ_ASSERT(handle.getShaderParamSize() == 4);
    buffer->copyIntoBuffer(handle.getShaderParamOffset(), value, size);
    return status::OK;
}

// Takes a value of any size and, unlike the 4B and 16B forms, requires the parameter's declared
// type to equal srcType.
int32_t Effect::setShaderParameter(EffectBinding& table, EffectHandle handle, UniformType srcType, const void* value,
                                   uint32_t size) const {
    const Variable* var = getParameterByHandle(handle);
    RQ_ASSERT(var);
    RQ_ASSERT_TEXT(var->desc->type->uniformType == static_cast<uint32_t>(srcType), "var->desc->type->uType == srcType");
    ShaderParameterBuffer* buffer = nullptr;
    const UBVariableDesc* desc = nullptr;
    const int32_t result = setShaderParameterInternal(table, handle, size, buffer, desc);
    if (result != status::OK)
        return result;
    buffer->copyIntoBuffer(handle.getShaderParamOffset(), value, handle.getShaderParamSize());
    return status::OK;
}

// Here size may be smaller than the parameter, the reverse of the rule in
// setShaderParameterInternal, so the first elements of an array can be written alone while the
// others keep their values.
int32_t Effect::setShaderParameterArray(EffectBinding& table, EffectHandle handle, const void* value,
                                        uint32_t size) const {
    RQ_ASSERT(isHandleValidForEffect(handle));
    RQ_ASSERT(handle.getType() == HandleType::ShaderParameter);
    RQ_ASSERT(!handle.isUnused());
    const Variable* var = getParameterByHandle(handle);
    RQ_ASSERT(var);
    RQ_ASSERT(size <= handle.getShaderParamSize());
    // resIdx is signed, so it is tested against zero before the cast, which would turn a negative
    // one into a huge index.
    RQ_ASSERT(var->resIdx >= 0 && static_cast<std::size_t>(var->resIdx) < table.shaderParamBuffers.size());
    ShaderParameterBuffer& buffer = table.shaderParamBuffers[static_cast<std::size_t>(var->resIdx)];
    const auto& desc = *static_cast<const UBVariableDesc*>(var->desc);
    // The whole parameter has to fit, even when size covers only its first elements.
    if (!fitsCopy(buffer, desc, handle.getShaderParamSize()))
        return status::INVALID_ARG;
    // The minimum holds the copy to the extent fitsCopy has just tested.
    copyToShaderParamBuffer(buffer, desc, value, std::min<uint32_t>(handle.getShaderParamSize(), size));
    return status::OK;
}

int32_t Effect::setShaderParameterArray(EffectBinding& table, EffectHandle handle, UniformType srcType,
                                        const void* value, uint32_t size) const {
    const Variable* var = getParameterByHandle(handle);
    RQ_ASSERT(var);
    RQ_ASSERT_TEXT(var->desc->type->uniformType == static_cast<uint32_t>(srcType), "var->desc->type->uType == srcType");
    return setShaderParameterArray(table, handle, value, size);
}

// Spreads packed source elements over the spacing of the uniform buffer, the opposite direction of
// getValue.
void Effect::copyToShaderParamBuffer(ShaderParameterBuffer& shaderParamBuffer, const UBVariableDesc& desc,
                                     const void* value, uint32_t size) {
    RQ_ASSERT_TEXT(shaderParamBuffer.getData(), "shaderParamBuffer.getRawData()");
    const uint32_t dataSize = shaderParamBuffer.getDataSize();
    const uint32_t typeSize = desc.type->elementSize;
    // For values without gaps this is the number of bytes copied: five 4-byte elements with a size
    // of 8 copy 8 bytes.
    const uint64_t minSize = std::min<uint64_t>((uint64_t{desc.arrayStride} + typeSize) * desc.elements, size);
    RQ_ASSERT_TEXT(dataSize >= uint64_t{desc.offset} + minSize,
                   "shaderParamBuffer.getDataSize() >= uint32_t(desc->offset + minSize)");
    const auto* source = static_cast<const uint8_t*>(value);
    if (desc.arrayStride != 0 && desc.elements >= 2) {
        // Whole elements only, and none for a type of 0 bytes, which would otherwise divide by
        // zero. With 12-byte elements and a gap of 4, a source of 40 bytes gives three elements at
        // 0, 16 and 32 from the parameter's offset, and the gaps are not written.
        const uint32_t count = typeSize == 0 ? 0 : std::min(size / typeSize, desc.elements);
        for (uint32_t i = 0; i < count; ++i)
            shaderParamBuffer.copyIntoBuffer(static_cast<int32_t>(desc.offset + i * (typeSize + desc.arrayStride)),
                                             source + std::size_t{i} * typeSize, typeSize);
    } else if (minSize != 0) {
        shaderParamBuffer.copyIntoBuffer(static_cast<int32_t>(desc.offset), source, static_cast<uint32_t>(minSize));
    }
}

} // namespace Xjfx
