/*
 * Copies an effect image's type records into one array of types and one array of struct members,
 * and turns types into byte strings that can be compared. After init, a struct finds its members
 * by index and each member points back into the type array. The content functions walk these links
 * from the chosen root types, numbering types in the order they are met, so that nested or
 * repeated types are written once. init has to run before the lookups and the walks, which read
 * what it filled.
 */
#include "xjfx/type_table.hpp"

#include <cstring>
#include <limits>
#include <unordered_map>

#include "cstdrq/rq_assert.hpp"
#include "xjfx/effect_image.hpp"

namespace Xjfx {

namespace {
// The text is not copied: the result points into the pool, so the pool must outlive the
// descriptions that hold it.
const char* poolText(const char* pool, int32_t offset) { return offset == NO_NAME ? nullptr : pool + offset; }

void appendNumber(std::string& out, uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A text with its length first, so that no two texts' bytes run together; no text is apart from an
// empty one.
void appendText(std::string& out, const char* text) {
    if (text == nullptr) {
        // A length of all ones marks a missing text, while an empty one writes length 0 and no
        // bytes.
        appendNumber(out, 0xFFFFFFFFu);
        return;
    }
    const std::size_t length = std::strlen(text);
    appendNumber(out, static_cast<uint32_t>(length));
    out.append(text, length);
}
} // namespace

void TypeTable::init(const EffectImage& image, const char* stringPool) {
    stringPool_ = stringPool;
    // Sized in full before the loop, because members keep addresses of entries, possibly ones not
    // yet filled. Growing the array later would leave those pointers dangling.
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
        // For a struct with members, columns is replaced by the index of its first member: if the
        // first struct has 3 members it gets 0, and the next one gets 3.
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

std::string TypeTable::content(uint32_t index) const {
    std::vector<uint32_t> numbers;
    std::string out;
    // With the largest possible limit the walk cannot stop early, so the result needs no check.
    contents({index}, std::numeric_limits<std::size_t>::max(), out, numbers);
    return out;
}

// Each root's number goes to the same position in numbers: roots {5, 2, 5} give {0, 1, 0}. When
// the result is false, out may hold only part of the content.
bool TypeTable::contents(const std::vector<uint32_t>& roots, std::size_t limit, std::string& out,
                         std::vector<uint32_t>& numbers) const {
    out.clear();
    std::unordered_map<const TypeDesc*, uint32_t> numberOf;
    std::vector<const TypeDesc*> reached;
    const auto reach = [&numberOf, &reached](const TypeDesc* type) {
        const auto [found, added] = numberOf.emplace(type, static_cast<uint32_t>(reached.size()));
        if (added)
            reached.push_back(type);
        return found->second;
    };
    numbers.clear();
    numbers.reserve(roots.size());
    for (const uint32_t root : roots) {
        RQ_ASSERT(root < types_.size());
        numbers.push_back(reach(&types_[root]));
    }
    // Each reached type is written once, whichever roots and structs reach it: the bytes grow with
    // the types and struct members reached, each a record the image holds once.
    for (std::size_t next = 0; next < reached.size(); ++next) {
        // Every type written adds bytes, so the walk stops within the limit plus one type's record.
        if (out.size() > limit)
            return false;
        // This refers to the table's entry, not to the slot in reached, so it stays valid when
        // reach grows that vector below.
        const TypeDesc& type = *reached[next];
        appendText(out, type.name);
        appendNumber(out, type.uniformType);
        appendNumber(out, type.typeClass);
        appendNumber(out, type.elementSize);
        appendNumber(out, type.rows);
        if (type.typeClass != TYPE_CLASS_STRUCT || type.rows == 0) {
            appendNumber(out, type.columns);
            continue;
        }
        // A struct's columns index its members in this table: its members are written instead.
        for (uint32_t m = 0; m < type.rows; ++m) {
            const UBVariableDesc& member = structMembers_[type.columns + m];
            appendText(out, member.name);
            appendText(out, member.semantic);
            appendNumber(out, member.elements);
            appendNumber(out, member.arrayStride);
            appendNumber(out, member.offset);
            // Writing a number instead of the nested content also lets the walk end if types refer
            // to each other in a circle.
            appendNumber(out, reach(member.type));
        }
    }
    // The test in the loop runs before each type, so the last one written is measured here.
    return out.size() <= limit;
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
