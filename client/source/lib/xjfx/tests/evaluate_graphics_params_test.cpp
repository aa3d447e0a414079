/*
 * Checks how the cached hash in EvaluateGraphicsParams is built and when it goes stale. Setters
 * that change a field mark the hash dirty, generateHashInternal or updateHash recomputes it, and
 * getHash may be read only after that. Expected values are rebuilt with combine and fnvOfU32, so
 * the order of the fields is pinned too.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ari/vertex_declaration.hpp"
#include "uniform_blocks.hpp"
#include "xjfx/evaluate_graphics_params.hpp"

namespace {

using Xjfx::EvaluateGraphicsParams;
using xjfx_test::combine;
using xjfx_test::expectFatal;
using xjfx_test::fnvOfU32;

TEST(EvaluateGraphicsParams, HashCombinesFrameBufferDeclarationAndPrimitiveType) {
    EvaluateGraphicsParams params;
    EXPECT_TRUE(params.isHashDirty());
    EXPECT_EQ(params.getFrameBufferHash(), 0u);
    EXPECT_EQ(params.getVertexDeclaration(), nullptr);

    // No declaration: 0 is combined in its place.
    params.setFrameBufferHash(0x1234);
    params.setPrimitiveType(ari::PrimitiveType::LINE_STRIP);
    params.generateHashInternal();
    EXPECT_FALSE(params.isHashDirty());
    // With a zero seed, combine reduces to the value plus a constant, which pins the helper itself
    // before the nested checks rely on it.
    EXPECT_EQ(combine(0, 0x1234), 0x1234u + 0xbc6ef372u);
    // LINE_STRIP enters the hash as the FNV of the 32-bit value 2.
    EXPECT_EQ(params.getHash(), combine(combine(combine(0, 0x1234), 0), fnvOfU32(2)));

    const ari::VertexDeclaration declaration({ari::VertexElement(0, 0, 2, 0, 0, 0), ari::VERTEXELEMENT_TERMINATOR}, {},
                                             "declaration");
    params.setVertexDeclaration(&declaration);
    EXPECT_TRUE(params.isHashDirty());
    params.updateHash();
    EXPECT_EQ(params.getHash(), combine(combine(combine(0, 0x1234), declaration.getHash()), fnvOfU32(2)));
}

TEST(EvaluateGraphicsParams, OnlyChangedFieldsMakeTheHashDirty) {
    EvaluateGraphicsParams params;
    params.setFrameBufferHash(7);
    params.updateHash();
    const uint64_t hash = params.getHash();

    // 7 is already set, and POINT_LIST and null are the defaults, so none of these calls changes a
    // field.
    params.setFrameBufferHash(7);
    params.setPrimitiveType(ari::PrimitiveType::POINT_LIST);
    params.setVertexDeclaration(nullptr);
    EXPECT_FALSE(params.isHashDirty());
    // Unlike generateHashInternal, updateHash is allowed on a clean hash.
    params.updateHash();
    EXPECT_EQ(params.getHash(), hash);

    params.setPrimitiveType(ari::PrimitiveType::LINE_LIST);
    EXPECT_TRUE(params.isHashDirty());
    params.updateHash();
    EXPECT_NE(params.getHash(), hash);
}

TEST(EvaluateGraphicsParamsDeathTest, HashStateIsChecked) {
    // A new object starts dirty, so reading its hash is fatal.
    expectFatal([] { (void)EvaluateGraphicsParams().getHash(); }, "!hashDirty_");
    expectFatal(
        [] {
            EvaluateGraphicsParams params;
            params.generateHashInternal();
            // The first call cleared the dirty flag, so this one fails.
            params.generateHashInternal();
        },
        "hashDirty_");
}

} // namespace
