// Test helpers for uniform blocks: a string pool with the members' names and semantics, as an
// effect's copy of its image's pool would hold them, and fatal-text checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/fatal_text.hpp"
#include "xjfx/uniform_buffer_storage.hpp"

namespace xjfx_test {

// One member as a test writes it: names instead of string-pool offsets, no semantic when empty.
struct Member {
    std::string name;
    std::string semantic;
    uint32_t offset = 0;
    uint32_t dataUsedBytes = 4;
    uint32_t type = 1;
    uint32_t elements = 0;
    uint32_t arrayStride = 0;
    uint32_t flags = 0;
    uint32_t annotationList = 0;
    // The type's content; "type N" for type N when empty.
    std::string typeContent = {};
    // The bytes the member spans; `dataUsedBytes` when 0.
    uint32_t extent = 0;
};

// A uniform block with its own string pool; `lead` bytes before the first string let two blocks
// with the same members have different offsets, as two effects' pools do.
struct Block {
    Block(std::string blockName, std::vector<Member> blockMembers, uint32_t size, uint32_t lead = 1)
        : name(std::move(blockName)), blockSize(size), pool(lead, '\0') {
        for (const Member& member : blockMembers) {
            Xjfx::UniformDescription description;
            description.dataUsedBytes = member.dataUsedBytes;
            description.flags = member.flags;
            description.name = add(member.name);
            description.semantic = member.semantic.empty() ? Xjfx::UniformDescription::NO_STRING : add(member.semantic);
            description.type = member.type;
            description.offset = member.offset;
            description.elements = member.elements;
            description.arrayStride = member.arrayStride;
            description.annotationList = member.annotationList;
            // The tests' type indices stand for types of their own content.
            description.typeContent = std::make_shared<const std::string>(
                member.typeContent.empty() ? "type " + std::to_string(member.type) : member.typeContent);
            description.extent = member.extent != 0 ? member.extent : member.dataUsedBytes;
            members.push_back(description);
        }
    }

    uint32_t add(const std::string& text) {
        const auto offset = static_cast<uint32_t>(pool.size());
        pool += text;
        pool += '\0';
        return offset;
    }

    const char* stringPool() const { return pool.c_str(); }

    std::string name;
    uint32_t blockSize;
    std::string pool;
    std::vector<Xjfx::UniformDescription> members;
};

// The hash steps written out from their definition, apart from the code under test: FNV-1a 64 of
// bytes, of a 32-bit value's little-endian bytes, and the combining step.
inline uint64_t fnv(const void* data, std::size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<const unsigned char*>(data)[i];
        h *= 0x100000001b3ull;
    }
    return h;
}
inline uint64_t fnvOfU32(uint32_t value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return fnv(bytes, 4);
}
inline uint64_t combine(uint64_t seed, uint64_t value) {
    return seed ^ (value + (seed << 5) + (seed >> 3) + 0xbc6ef372ull);
}

// Runs `use` in a child process and expects the fatal ending with "ASSERTION FAILED: <text>".
inline void expectFatal(const std::function<void()>& use, const std::string& text) {
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            use();
        },
        testing::ExitedWithCode(255), meshfold::testing::literalPattern("ASSERTION FAILED: " + text + "\n"));
}

} // namespace xjfx_test
