// Xjfx::TypeTable: an effect's type descriptions in image order, with the members of all its
// structs in one sequence; and the process-wide type of uniform-buffer parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xjfx/variable_desc.hpp"

namespace Xjfx {

class EffectImage;

class TypeTable {
public:
    TypeTable() = default;
    // Moves keep the pointers into its tables valid; copies would not.
    TypeTable(const TypeTable&) = delete;
    TypeTable& operator=(const TypeTable&) = delete;
    TypeTable(TypeTable&&) = default;
    TypeTable& operator=(TypeTable&&) = default;

    // Fills the table from the type section of an image that `EffectImage::read` accepted. Names
    // point into `stringPool`, the effect's copy of the image's string pool.
    void init(const EffectImage& image, const char* stringPool);

    uint32_t getTypeCount() const { return static_cast<uint32_t>(types_.size()); }
    const TypeDesc& getType(uint32_t index) const;
    const std::vector<TypeDesc>& getTypes() const { return types_; }

    // The content of a type as bytes that equal types of any two effects share: its name, kinds and
    // size and, for a struct, each member's name, semantic, layout and member type's content. The
    // types a struct reaches are numbered in the order they are first reached, not by their index
    // in this table, and each is written once, so the bytes grow with the types it reaches.
    std::string content(uint32_t index) const;
    // The content of the types `roots` reach, as `content` writes one type's, with the types
    // numbered in the order they are first reached from the roots in turn; `numbers` gets each
    // root's number. Each type is written once however many roots reach it, so a block's members
    // share one content whose bytes grow with the type records the block reaches, not with their
    // square. False, with the walk stopped, once the content would pass `limit` bytes: the blocks
    // of one file each write what they reach, and the file's budget bounds their sum.
    bool contents(const std::vector<uint32_t>& roots, std::size_t limit, std::string& out,
                  std::vector<uint32_t>& numbers) const;

    uint32_t getStructMemberCount() const { return static_cast<uint32_t>(structMembers_.size()); }
    const UBVariableDesc& getStructMember(uint32_t index) const;

private:
    std::vector<TypeDesc> types_;
    std::vector<UBVariableDesc> structMembers_;
    const char* stringPool_ = nullptr;
};

// The type of an effect's uniform-buffer parameters: "UniformBuffer", uniform type 8, class 4,
// element size 8, one column and one row.
const TypeDesc& uniformBufferType();

} // namespace Xjfx
