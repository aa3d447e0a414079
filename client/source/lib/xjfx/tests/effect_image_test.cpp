/*
 * Checks the reading of effect images: what the reader gives back from a good image, which status
 * and log line a bad one ends in, and that no cut or changed image is accepted wrongly or brings
 * the process down. A test usually starts from an EffectImageWriter, often the one of
 * richEffect(), changes its fields, lays it out with bytes() and hands the result to
 * EffectImage::read(). Bytes changed after the layout must be sealed again, since the checksum is
 * compared before the sections are walked. LogCapture holds the lines written during a read, so
 * status and log are checked together. The last test goes further and sends accepted images
 * through loadAndDraw(), which binds and draws them on the fake render context.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../fuzz/effect_draw.hpp"
#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/status.hpp"

namespace {

using meshfold::testing::EffectImageWriter;
using meshfold::testing::EffectSection;
using meshfold::testing::LogCapture;
using meshfold::testing::patchU32;
using meshfold::testing::sealEffectImage;
using xjfx_test::richEffect;
using xjfx_test::u32s;
using namespace Xjfx;

// Built from pointer and size, so zero bytes inside or at the end of a section stay part of the
// string and count in comparisons.
std::string text(std::span<const uint8_t> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The offset counts from the start of the string pool and the text runs to its terminating zero.
// Nothing is checked here, so it must be the offset of a present string; an absent name such as
// NO_NAME must not be passed.
std::string poolText(const EffectImage& image, int32_t offset) {
    return reinterpret_cast<const char*>(image.stringPool().data()) + offset;
}

// The u32 at byte `at` of a section of a writer-made image replaced, the checksum made good.
std::string patched(std::string image, EffectSection section, std::size_t at, uint32_t value) {
    // The position counts from the section's first byte. A table starts with its 4-byte record
    // count, so record r of a table of 16-byte records starts at 4 + 16 * r.
    patchU32(image, meshfold::testing::effectSectionOffset(image, section) + at, value);
    // Without the new checksum the reader would answer CRC_MISMATCH and never reach the changed
    // word.
    sealEffectImage(image);
    return image;
}

// An image kept as bytes, laid out and checked by hand: the string pool "a" and one technique
// "a" with one pass "a" that names nothing; every other section absent. The checksum is zlib's
// CRC-32 of the 148 bytes with bytes 16-19 zero.
const unsigned char HAND_CHECKED_IMAGE[] = {
    0x41, 0x52, 0x49, 0x45, 0x57, 0x49, 0x4e, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, //
    0x06, 0x1d, 0x7a, 0x56, 0x00, 0x00, 0x00, 0x00, 0x54, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, //
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, //
    0xff, 0xff, 0xff, 0xff, 0x5c, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, //
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, //
    0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, //
    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, //
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, //
    0xff, 0xff, 0xff, 0xff,                                                                         //
};

// Ties writer and reader to bytes that neither of them produced. The other tests feed the reader
// from the writer, so a layout mistake shared by both would pass there and is caught only against
// a fixed image.
TEST(EffectImageWriter, WritesTheHandCheckedImage) {
    const std::string expected(reinterpret_cast<const char*>(HAND_CHECKED_IMAGE), sizeof(HAND_CHECKED_IMAGE));
    std::string zeroed = expected;
    // The checksum is taken with its own four bytes at zero, so they are cleared in a copy before
    // zlib computes it. The result 0x567a1d06 is stored low byte first, as 06 1d 7a 56 at byte 16.
    std::memset(zeroed.data() + 16, 0, 4);
    EXPECT_EQ(crc32(0L, reinterpret_cast<const Bytef*>(zeroed.data()), static_cast<uInt>(zeroed.size())), 0x567a1d06u);

    EffectImageWriter w;
    // Technique and pass both use the name "a", and the expected pool holds that text once: the
    // writer has to share equal strings, and both names read back as offset 0.
    w.techniques = {{"a", -1, {{"a"}}}};
    EXPECT_EQ(w.bytes(), expected);

    EffectImage image;
    ASSERT_EQ(image.read(HAND_CHECKED_IMAGE, sizeof(HAND_CHECKED_IMAGE), true), status::OK);
    // The length 2 takes in the terminating zero, which is part of the pool and of its byte count.
    EXPECT_EQ(text(image.stringPool()), std::string("a", 2));
    ASSERT_EQ(image.techniqueCount(), 1u);
    EXPECT_EQ(image.technique(0).name, 0);
    EXPECT_EQ(image.technique(0).annotationList, -1);
    EXPECT_EQ(image.technique(0).passCount, 1u);
    EXPECT_EQ(image.pass(0, 0).name, 0);
    EXPECT_EQ(image.pass(0, 0).vertexShader, -1);
    EXPECT_EQ(image.typeCount() + image.uniformBufferCount() + image.shaderCount() + image.annotationListCount(), 0u);
}

// Reads one image in which the sections are filled and compares records with the writer's fields.
// Records past the first are preferred, because a wrong record size or a wrong relative offset
// shows only from the second record on.
TEST(EffectImage, ReadsEverySectionOfAWriterMadeImage) {
    const EffectImageWriter w = richEffect();
    const std::string bytes = w.bytes();
    EffectImage image;
    LogCapture log;
    ASSERT_EQ(image.read(bytes.data(), bytes.size(), true), status::OK) << log.text();
    // A good image must be read silently; the refusal tests rely on a log line meaning a refusal.
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(text(image.selectionPrograms()), w.selectionPrograms);
    EXPECT_EQ(text(image.selectionTables()), w.selectionTables);

    ASSERT_EQ(image.typeCount(), 5u);
    EXPECT_EQ(poolText(image, image.type(2).name), "Light");
    EXPECT_EQ(image.type(2).typeClass, 5u);
    // Type 2 is the struct, and its two members are counted in this field; a struct record keeps
    // its member count where other types keep their rows.
    EXPECT_EQ(image.type(2).rows, 2u);
    EXPECT_EQ(poolText(image, image.structMember(2, 1).name), "range");
    EXPECT_EQ(image.structMember(2, 1).offset, 16u);

    ASSERT_EQ(image.annotationListCount(), 2u);
    EXPECT_EQ(image.annotationCount(0), 2u);
    EXPECT_EQ(image.totalAnnotationCount(), 3u);
    // A string value keeps its terminating zero, so "ab" is three bytes long. The numeric value
    // after it is compared as its raw four bytes.
    EXPECT_EQ(text(image.annotation(0, 0).value), std::string("ab", 3));
    EXPECT_EQ(text(image.annotation(0, 1).value), u32s({7}));
    EXPECT_EQ(image.annotation(1, 0).name, NO_NAME);
    EXPECT_EQ(image.annotation(1, 0).value.size(), 16u);

    ASSERT_EQ(image.selectionVariableCount(), 1u);
    EXPECT_EQ(text(image.selectionVariable(0).candidates), u32s({0, 1, 2}));
    ASSERT_EQ(image.renderStateCount(), 2u);
    EXPECT_EQ(image.renderState(1)[31], 0x22);
    ASSERT_EQ(image.samplerCount(), 1u);
    EXPECT_EQ(image.sampler(0).maxAnisotropy, 1);

    ASSERT_EQ(image.viewCount(ViewKind::ShaderResource), 1u);
    EXPECT_EQ(poolText(image, image.view(ViewKind::UnorderedAccess, 0).name), "output");
    EXPECT_EQ(image.resourceListSize(ResourceList::UniformBuffers), 3u);
    // Entry 1 does not index the render state table but refers to a selection program. The cases
    // below write such entries as 0x10000 plus the program's byte offset, so 0x10000 + 20 means
    // the program at byte 20.
    EXPECT_EQ(image.resourceListEntry(ResourceList::RenderStates, 1), PROGRAM_REFERENCE);

    // Techniques come in image order; sorting them is the effect's.
    ASSERT_EQ(image.techniqueCount(), 2u);
    EXPECT_EQ(poolText(image, image.technique(0).name), "Shadow");
    EXPECT_EQ(image.technique(1).annotationList, 1);
    // A pass holds a position in the shader index list, not an index of the shader table. Position
    // 2 is valid although there are only two shaders, because the list has three entries.
    EXPECT_EQ(image.pass(0, 0).pixelShader, 2);
    EXPECT_EQ(image.pass(1, 0).renderState, 0);

    ASSERT_EQ(image.uniformBufferCount(), 3u);
    EXPECT_EQ(poolText(image, image.uniformBuffer(1).name), "Material");
    // Buffer 1 has 32 bytes of default data, all 0x01. The later cases on variables past their
    // buffer count against this size.
    EXPECT_EQ(text(image.uniformBuffer(1).defaults), std::string(32, '\x01'));
    EXPECT_EQ(poolText(image, image.bufferVariable(1, 1).semantic), "SCALE");
    EXPECT_EQ(image.uniformBuffer(2).flags, 1u);

    ASSERT_EQ(image.shaderCount(), 2u);
    EXPECT_EQ(text(image.shaderBlob(1)), w.shaders[1]);
}

TEST(EffectImage, SkipsSamplersAndShadersWithoutADevice) {
    // Values a sampler refuses do not matter when samplers are not read.
    EffectImageWriter w = richEffect();
    // With a device the reader checks sampler values and would have to look at this one. Reading
    // with the last argument false must leave both the sampler and the shader tables alone, so
    // their counts stay 0 while the techniques are still read.
    w.samplers[0].maxAnisotropy = 0;
    const std::string bytes = w.bytes();
    EffectImage image;
    ASSERT_EQ(image.read(bytes.data(), bytes.size(), false), status::OK);
    EXPECT_EQ(image.samplerCount(), 0u);
    EXPECT_EQ(image.shaderCount(), 0u);
    EXPECT_EQ(image.techniqueCount(), 2u);
}

// Changes single header bytes without sealing the image again. The unchanged read comes first, so
// that the mismatches below can only stem from the changed byte.
TEST(EffectImage, EveryChecksumByteCountsButItsOwnWord) {
    EffectImageWriter w;
    const std::string bytes = w.bytes(); // every section absent
    EffectImage image;
    ASSERT_EQ(image.read(bytes.data(), bytes.size(), true), status::OK);
    EXPECT_EQ(image.techniqueCount() + image.uniformBufferCount() + image.typeCount(), 0u);
    // The stored checksum is the computed one: any other header byte changes the result.
    for (std::size_t at : {8u, 20u, 83u}) {
        // Each round flips the lowest bit of one byte in a fresh copy. Bytes 8, 20 and 83 lie
        // outside the magic, platform and version words, which are checked before the checksum and
        // have statuses of their own; 20 is the first byte after the checksum and 83 the last of
        // the header.
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        EXPECT_EQ(image.read(changed.data(), changed.size(), true), status::CRC_MISMATCH) << at;
    }
}

// Values on the accepted side of a limit. Several have their counterpart in the refusal table
// below, such as offset 65532 here and 65535 there, or 255 buffers here and 256 there, so a limit
// that moves by one step breaks one of the two tests.
TEST(EffectImage, AcceptsValuesAtTheLimits) {
    struct Case {
        const char* name;
        std::function<void(EffectImageWriter&)> change;
    };
    const Case cases[] = {
        {"selection offset 65532",
         [](EffectImageWriter& w) {
             // 65532 is the last multiple of 4 below 65535. The selection variable must also lie
             // inside the $Selection buffer, which is buffer 0, so its default data grows to 65532
             // + 4 = 65536 bytes.
             w.selectionVariables[0].offset = 65532;
             w.uniformBuffers[0].defaults.assign(65536, '\0');
         }},
        {"variable of size 12 + 4 stride x 3 = 48",
         [](EffectImageWriter& w) {
             // The rich effect has five types, so the added one gets index 5, the type the new
             // variable names. Its element size is 12 bytes.
             w.types.push_back({"float3", 3, 2, 3, 1, 12, {}});
             // Three elements of 12 bytes with 4 bytes of padding each take (12 + 4) * 3 = 48
             // bytes. Starting at byte 20 the array ends at byte 68, past the buffer's former 32
             // bytes, hence the 80 bytes of default data.
             w.uniformBuffers[1].variables.push_back({0, "arr", {}, 5, 20, 3, 4});
             w.uniformBuffers[1].defaults.assign(80, '\0');
         }},
        {"255 uniform buffers and views",
         [](EffectImageWriter& w) {
             // The added buffers have no variables and no default data, which is accepted. The
             // first three keep their contents; the others get names from "b3" to "b254" below,
             // because a buffer without a name is refused.
             w.uniformBuffers.resize(255, {0, "", -1, {}, {}});
             w.shaderResourceViews.resize(255, w.shaderResourceViews[0]);
             for (int i = 3; i < 255; ++i)
                 w.uniformBuffers[i].name = "b" + std::to_string(i);
         }},
        {"hull with domain shader",
         [](EffectImageWriter& w) {
             // Selectors 0 and 1 are positions in the shader index list. A hull shader is accepted
             // only together with a domain shader; the refusal table has the same pass with the
             // hull shader alone.
             w.techniques[0].passes[0].hullShader = 0;
             w.techniques[0].passes[0].domainShader = 1;
         }},
        {"31 uniform buffer bindings",
         [](EffectImageWriter& w) {
             meshfold::testing::ShaderBlobWriter vs;
             for (uint32_t slot = 0; slot < 31; ++slot)
                 vs.bindings.push_back({xjfx_test::KIND_UNIFORM_BUFFER, 1, slot});
             // Replaces the first shader's blob by one that binds resource index 1 to each of the
             // slots 0 to 30. The blob is read because the loop below reads with a device.
             w.shaders[0] = vs.bytes();
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from a new rich effect, so changes do not add up from one case to the
        // next.
        EffectImageWriter w = richEffect();
        c.change(w);
        const std::string bytes = w.bytes();
        EffectImage image;
        LogCapture log;
        EXPECT_EQ(image.read(bytes.data(), bytes.size(), true), status::OK) << c.name << "\n" << log.text();
    }
}

// Refused images, in the order the reader checks: each gives its status and one ERROR line.
TEST(EffectImage, RefusesBadImagesWithTheirStatusAndLine) {
    using meshfold::testing::EffectSampler;
    using meshfold::testing::ShaderBlobWriter;
    // Gives a builder that runs only when the loop reaches its case. It keeps the change by value,
    // since the temporary passed in is gone by then. The change is made before the layout, so
    // offsets, counts and checksum fit the changed contents and only the intended rule is broken.
    const auto from = [](std::function<void(EffectImageWriter&)> change) {
        return [change] {
            EffectImageWriter w = richEffect();
            change(w);
            return w.bytes();
        };
    };
    // For offsets and counts that the writer works out itself and that can only be made wrong in
    // the finished bytes. For example, 4 + 2 * 24 + 12 in the type section skips the count and two
    // 24-byte records and lands on the word of type 2 that locates its member records.
    const auto patchedRich = [](EffectSection section, std::size_t at, uint32_t value) {
        return [=] { return patched(richEffect().bytes(), section, at, value); };
    };
    // The first argument is the byte position of a header word, such as 24 for the string pool's
    // offset. The override must be covered by the checksum, or the section cases would end in
    // CRC_MISMATCH. An offset of 0xFFFFFFFF marks a section as absent, so the case of a negative
    // offset uses 0xFFFFFFFE, which is -2.
    const auto header = [](uint32_t word, uint32_t value) {
        return [=] {
            EffectImageWriter w = richEffect();
            w.headerOverrides[word] = value;
            return w.bytes();
        };
    };
    // Start of the lines that name the reading function. Messages about limits and variable
    // offsets come without it and are written out in full in their cases.
    const std::string P = "ERROR: [Other] Xjfx::Effect::init(): ";
    struct Case {
        const char* name;
        std::function<std::string()> image;
        int32_t status;
        std::string line;
    };
    // The reader stops at its first failed check, so a change must leave everything that is
    // checked earlier valid. A new case whose change also breaks an earlier rule would report that
    // rule's line instead of its own.
    const Case cases[] = {
        // Header.
        {"magic", header(0, 0x45495242), status::INVALID_DATA, P + "Not a XJFX effect\n"},
        {"three bytes", [] { return std::string("ARI"); }, status::INVALID_DATA, P + "Not a XJFX effect\n"},
        {"shorter than the header", [] { return richEffect().bytes().substr(0, 40); }, status::INVALID_DATA,
         P + "effect image of 40 bytes is shorter than its 84-byte header\n"},
        {"version 7 before a wrong platform",
         [] {
             // Both version and platform are wrong here. The expected status fixes the order of
             // the two checks: the version is compared first.
             EffectImageWriter w;
             w.version = 7;
             w.platform = 0x44434241;
             return w.bytes();
         },
         status::VERSION_MISMATCH, "ERROR: [Other] XJFX expected effect version 8, resource effect version 7.\n"},
        {"platform", header(4, 0x44434241), status::WRONG_PLATFORM,
         P + "Mismatching effect platform 1145258561 (running on platform 542001495)\n"},
        {"a flipped byte after the header",
         [] {
             // One bit is flipped after the layout and the image is not sealed again, so the
             // stored checksum belongs to the old bytes. Byte 100 lies past the 84-byte header,
             // which shows that the checksum covers the sections too.
             std::string bytes = richEffect().bytes();
             bytes[100] = static_cast<char>(bytes[100] ^ 0x40);
             return bytes;
         },
         status::CRC_MISMATCH, P + "XJFX effect is corrupted\n"},
        // Byte sections.
        {"program section offset", header(72, 0x7FFFFFF0), status::INVALID_DATA,
         P + "outside the effect image: the selection program section\n"},
        {"negative selection table size", header(80, 0xFFFFFFF0), status::INVALID_DATA,
         P + "outside the effect image: the selection table section\n"},
        {"string pool count", patchedRich(EffectSection::StringPool, 0, 100000), status::INVALID_DATA,
         P + "outside the effect image: the string pool\n"},
        {"negative section offset", header(24, 0xFFFFFFFE), status::INVALID_DATA,
         P + "outside the effect image: the string pool\n"},
        // Types.
        {"type class 6", from([](EffectImageWriter& w) { w.types[1].typeClass = 6; }), status::INVALID_DATA,
         P + "type 1 has the class 6 and the uniform type 3, which the format does not list\n"},
        {"uniform type 10", from([](EffectImageWriter& w) { w.types[1].uniformType = 10; }), status::INVALID_DATA,
         P + "type 1 has the class 1 and the uniform type 10, which the format does not list\n"},
        {"struct uniform type without struct class", from([](EffectImageWriter& w) { w.types[1].uniformType = 0; }),
         status::INVALID_DATA, P + "type 1 has the class 1 and the uniform type 0, which the format does not list\n"},
        {"type name", from([](EffectImageWriter& w) { w.types[0].name = meshfold::testing::EffectText::raw(9999); }),
         status::INVALID_DATA, P + "type 0 names no string of the string pool (offset 9999)\n"},
        {"member records", patchedRich(EffectSection::Types, 4 + 2 * 24 + 12, 0x100000), status::INVALID_DATA,
         P + "outside the effect image: the member records of type 2\n"},
        {"member without name", from([](EffectImageWriter& w) { w.types[2].members[0].name = {}; }),
         status::INVALID_DATA, P + "member 0 of type 2 has no name\n"},
        {"member type", from([](EffectImageWriter& w) { w.types[2].members[1].type = 5; }), status::INVALID_DATA,
         P + "member 1 of type 2 has the type 5, past the 5 types of the type table\n"},
        // Annotations.
        {"65537 annotations", from([](EffectImageWriter& w) {
             // The limit holds for the sum over the lists. The rich effect has 3 annotations in
             // two lists, and 3 + 65534 = 65537 is one more than the 65536 allowed.
             w.annotationLists.push_back(std::vector<meshfold::testing::EffectAnnotation>(65534));
         }),
         status::INVALID_DATA, "ERROR: [Other] 65537 annotations exceeds the number supported by the runtime (65536)."},
        {"annotation list count", patchedRich(EffectSection::Annotations, 0, 3), status::INVALID_DATA,
         P + "outside the effect image: annotation list 2\n"},
        {"annotation value past the end", from([](EffectImageWriter& w) {
             // The type of this annotation needs value bytes, but the value is empty. The sections
             // cleared next must not be there to supply bytes where the value is looked for.
             w.annotationLists = {{{"v", 6, ""}}};
             w.selectionPrograms.clear();
             w.selectionTables.clear();
             // Without selection programs an index list may hold only plain table indices. The
             // lists are therefore cut to such entries, and the pixel shader selector moves from 2
             // to 1, as the shader list now has just two entries.
             w.resourceLists.renderStates = {0};
             w.resourceLists.shaders = {0, 1};
             w.techniques[0].passes[0].pixelShader = 1;
         }),
         status::INVALID_DATA, P + "outside the effect image: the value of annotation 0 of list 0\n"},
        // Selection variables.
        {"selection offset 65535", from([](EffectImageWriter& w) { w.selectionVariables[0].offset = 65535; }),
         status::INVALID_DATA,
         "ERROR: [Other] Selection variable index 0 has an offset of 65535, which doesn't meet requirements "
         "(positive multiple of 4 and not more than 65535).\n"},
        {"selection offset 6", from([](EffectImageWriter& w) { w.selectionVariables[0].offset = 6; }),
         status::INVALID_DATA,
         "ERROR: [Other] Selection variable index 0 has an offset of 6, which doesn't meet requirements "
         "(positive multiple of 4 and not more than 65535).\n"},
        {"selection value size 0", from([](EffectImageWriter& w) { w.selectionVariables[0].valueSize = 0; }),
         status::INVALID_DATA, P + "selection variable 0 has a value size of 0\n"},
        {"selection value slot", from([](EffectImageWriter& w) { w.selectionVariables[0].valueSlot = 1; }),
         status::INVALID_DATA, P + "selection variable 0 has the value slot 1, past the 1 selection variables\n"},
        {"candidate list", patchedRich(EffectSection::SelectionVariables, 4 + 12, 0x7FFF0000), status::INVALID_DATA,
         P + "outside the effect image: the candidate list of selection variable 0\n"},
        // Render and sampler states.
        {"render state count", patchedRich(EffectSection::RenderStates, 0, 0x08000000), status::INVALID_DATA,
         P + "outside the effect image: the render state table\n"},
        {"sampler magnification NONE", from([](EffectImageWriter& w) {
             // Added behind the one valid sampler, so the line must name state 1. This also shows
             // that the check goes past the first record.
             w.samplers.push_back({(1u << 8), 0, 0.0f, 0, 1});
         }),
         status::INVALID_DATA, P + "sampler state 1 has values that a sampler does not accept\n"},
        {"sampler bias 16", from([](EffectImageWriter& w) { w.samplers[0].mipLODBias = 16.0f; }), status::INVALID_DATA,
         P + "sampler state 0 has values that a sampler does not accept\n"},
        // Views.
        {"256 shader resource views", patchedRich(EffectSection::ShaderResourceViews, 0, 256), status::INVALID_DATA,
         "ERROR: [Other] 256 resource views exceeds the maximum supported by the runtime 254\n"},
        {"view without name", from([](EffectImageWriter& w) { w.unorderedAccessViews[0].name = {}; }),
         status::INVALID_DATA, P + "unordered access view 0 has no name\n"},
        {"view of a value type", from([](EffectImageWriter& w) { w.shaderResourceViews[0].type = 1; }),
         status::INVALID_DATA, P + "shader resource view 0 has the type 1 of uniform type 3, not a view's 5\n"},
        // Resource index block and programs.
        {"resource list offset", patchedRich(EffectSection::ResourceIndices, 8, 0x40000000), status::INVALID_DATA,
         P + "outside the effect image: the unordered access view index list\n"},
        {"view index", from([](EffectImageWriter& w) {
             // The table has a single view, so index 0 is valid and index 1, in entry 1, is the
             // first one outside.
             w.resourceLists.shaderResourceViews = {0, 1};
         }),
         status::INVALID_DATA, P + "entry 1 of the shader resource view index list is 1, outside its table\n"},
        {"negative render state index", from([](EffectImageWriter& w) { w.resourceLists.renderStates[0] = -1; }),
         status::INVALID_DATA, P + "entry 0 of the render state index list is -1, outside its table\n"},
        {"program magic", from([](EffectImageWriter& w) {
             // The program's first word is its length in bytes without that word: 16 for the four
             // words that follow. Next come the magic, here wrong in its last digit, and the start
             // in the result table; the last word is the value slot.
             w.selectionPrograms = u32s({16, 0xAABBCCDE, 0, 1, 0});
         }),
         status::INVALID_DATA, P + "the selection program at byte 0 does not start with the selection magic\n"},
        {"program past its section", from([](EffectImageWriter& w) { w.resourceLists.shaders[2] = 0x10000 + 20; }),
         status::INVALID_DATA, P + "the selection program at byte 20 lies outside the program section\n"},
        {"program length", from([](EffectImageWriter& w) {
             // The section has five words, 20 bytes. After the length word 16 bytes are left, so a
             // length of 24 reaches past the end.
             w.selectionPrograms = u32s({24, 0xAABBCCDD, 0, 1, 0});
         }),
         status::INVALID_DATA,
         P + "the selection program at byte 0 has a length of 24, which does not fit the program section\n"},
        {"program value slot", from([](EffectImageWriter& w) {
             // Slot 1 is the first invalid one, as the effect has one selection variable and
             // therefore only slot 0.
             w.selectionPrograms = u32s({16, 0xAABBCCDD, 0, 1, 1});
         }),
         status::INVALID_DATA,
         P + "the selection program at byte 0 uses the value slot 1, past the 1 selection variables\n"},
        {"program result past its table", from([](EffectImageWriter& w) {
             // The results now start at byte 4 of the table instead of 0, which pushes the last
             // selectable one past the end. The check has to consider every value the selection
             // can take, not just the first.
             w.selectionPrograms = u32s({16, 0xAABBCCDD, 4, 1, 0});
         }),
         status::INVALID_DATA, P + "the selection program at byte 0 can select past the end of its result table\n"},
        // Techniques.
        {"65537 techniques", patchedRich(EffectSection::Techniques, 0, 65537), status::INVALID_DATA,
         "ERROR: [Other] 65537 techniques exceeds the number supported by the runtime (65536)."},
        {"technique without name", from([](EffectImageWriter& w) { w.techniques[1].name = {}; }), status::INVALID_DATA,
         P + "technique 1 has no name\n"},
        {"negative pass count", patchedRich(EffectSection::Techniques, 4 + 12, 0xFFFFFFFF), status::INVALID_DATA,
         P + "outside the effect image: the pass records of technique 0\n"},
        {"pass selector", from([](EffectImageWriter& w) { w.techniques[1].passes[0].vertexShader = 3; }),
         status::INVALID_DATA, P + "pass 0 of technique 1 has the selector 3, outside its index list of 3\n"},
        {"hull without domain", from([](EffectImageWriter& w) { w.techniques[0].passes[0].hullShader = 0; }),
         status::INVALID_DATA, P + "pass 0 of technique 0 has a hull shader without a domain shader\n"},
        // Uniform buffers.
        {"256 uniform buffers", patchedRich(EffectSection::UniformBuffers, 0, 256), status::INVALID_DATA,
         "ERROR: [Other] 256 uniform buffers exceeds the maximum supported by the runtime 254\n"},
        {"buffer without name", from([](EffectImageWriter& w) { w.uniformBuffers[1].name = {}; }), status::INVALID_DATA,
         P + "uniform buffer 1 has no name\n"},
        {"default data", patchedRich(EffectSection::UniformBuffers, 4 + 28 + 20, 0x10000000), status::INVALID_DATA,
         P + "outside the effect image: the default data of uniform buffer 1\n"},
        {"variable offset 65535", from([](EffectImageWriter& w) { w.uniformBuffers[1].variables[0].offset = 65535; }),
         status::INVALID_DATA,
         "ERROR: [Other] Ubuffer variable tint has an offset of 65535, which doesn't meet requirements (positive "
         "multiple of 4 and not more than 65535).\n"},
        {"variable size 2", from([](EffectImageWriter& w) {
             // A type of 2 bytes is to be met in a buffer variable. Type 2 loses its members so
             // that the size is not met there before, and the line names the variable sel, which
             // belongs to the first buffer.
             w.types[1].elementSize = 2;
             w.types[2].members.clear();
         }),
         status::INVALID_DATA,
         "ERROR: [Other] Ubuffer variable sel has a size of 2, which doesn't meet requirements (positive multiple "
         "of 4 and not more than 65535).\n"},
        {"variable type", from([](EffectImageWriter& w) { w.uniformBuffers[1].variables[1].type = 7; }),
         status::INVALID_DATA,
         P + "variable 1 of uniform buffer 1 has the type 7, past the 5 types of the type table\n"},
        {"view type in a buffer", from([](EffectImageWriter& w) { w.uniformBuffers[1].variables[1].type = 3; }),
         status::INVALID_DATA,
         P + "Ubuffer variable scale has the type 3 of uniform type 5, which a buffer cannot hold\n"},
        {"variable past its buffer", from([](EffectImageWriter& w) { w.uniformBuffers[1].variables[1].offset = 32; }),
         status::INVALID_DATA, P + "Ubuffer variable scale ends at byte 36, past the 32 bytes of its buffer\n"},
        {"overlapping variables", from([](EffectImageWriter& w) { w.uniformBuffers[1].variables[1].offset = 12; }),
         status::INVALID_DATA, P + "the variables of uniform buffer 1 overlap at byte 12\n"},
        {"shared buffer past its bytes", from([](EffectImageWriter& w) { w.uniformBuffers[2].defaults.resize(48); }),
         status::INVALID_DATA, P + "Ubuffer variable viewProj ends at byte 64, past the 48 bytes of its buffer\n"},
        {"buffer index", from([](EffectImageWriter& w) { w.resourceLists.uniformBuffers = {3}; }), status::INVALID_DATA,
         P + "entry 0 of the uniform buffer index list is 3, outside its table\n"},
        {"programs without $Selection", from([](EffectImageWriter& w) { w.uniformBuffers[0].name = "$Other"; }),
         status::INVALID_DATA, P + "the effect has selection programs but no $Selection buffer\n"},
        {"selection variable outside $Selection",
         from([](EffectImageWriter& w) { w.selectionVariables[0].offset = 16; }), status::INVALID_DATA,
         P + "selection variable 0 lies outside the $Selection buffer\n"},
        // Shader table.
        {"negative shader offset", patchedRich(EffectSection::Shaders, 4, 0xFFFFFFFF), status::INVALID_DATA,
         P + "outside the effect image: shader 0 (offset -1, size 88)\n"},
        {"shader index", from([](EffectImageWriter& w) { w.resourceLists.shaders[1] = 2; }), status::INVALID_DATA,
         P + "entry 1 of the shader index list is 2, outside its table\n"},
    };
    for (const Case& c : cases) {
        // Built here, so the changes of the cases run one at a time and each read gets its own
        // bytes, image and log.
        const std::string bytes = c.image();
        EffectImage image;
        LogCapture log;
        EXPECT_EQ(image.read(bytes.data(), bytes.size(), true), c.status) << c.name;
        if (c.line.empty())
            continue;
        // Matches the whole log: exactly one line, equal to the last character. A second message
        // for the same refusal would fail the case as well.
        EXPECT_THAT(log.lines(), testing::ElementsAre(c.line)) << c.name;
    }
}

TEST(EffectImage, RefusesAnImageLargerThanItsOffsetsReach) {
    // The header is all that is read before the size test: the claimed bytes past it are never
    // touched.
    const std::string bytes = EffectImageWriter().bytes();
    EffectImage image;
    LogCapture log;
    // The claimed size is 84 + 2147483648 = 2147483732 bytes, while the string holds far fewer.
    // Section offsets are signed 32-bit values, with -1 for an absent section, so they cannot
    // reach that far. The size_t constant keeps the sum from being cut to 32 bits where size_t is
    // wider.
    EXPECT_EQ(image.read(bytes.data(), 84 + std::size_t{0x80000000}, false), status::INVALID_DATA);
    EXPECT_THAT(log.lines(), testing::ElementsAre("ERROR: [Other] Xjfx::Effect::init(): effect image of 2147483732 "
                                                  "bytes is larger than the format allows\n"));
}

TEST(EffectImage, SharedBytesCopiedManyTimesAreRefused) {
    // Forty annotations whose string values all start at the same 1000-byte text: 40,000 bytes to
    // copy from an image of little more than 1,500.
    EffectImageWriter w;
    // A first image with a single annotation gives a valid header and the position of the
    // annotation section; its only list is then replaced by hand.
    w.annotationLists = {{{"a", 5, std::string(999, 's') + std::string(1, '\0')}}};
    std::string bytes = w.bytes();
    // The 4 bytes skipped are the number of lists, which stays 1. The position found is that of
    // the first list's own annotation count.
    const std::size_t list = static_cast<std::size_t>(effectSectionOffset(bytes, EffectSection::Annotations)) + 4;
    // Rebuild the list with forty records pointing at the one value.
    std::string records = u32s({40});
    // Value offsets count from the start of their record. Record i is followed by 40 - i records
    // of 12 bytes, itself included, and by the 4-byte length of the text: record 0 stores 12 * 40
    // + 4 = 484 and record 39 stores 16, and both reach the same byte.
    for (uint32_t i = 0; i < 40; ++i)
        records += u32s({0xFFFFFFFFu, 5, 12 * (40 - i) + 4});
    records += u32s({1000}) + std::string(999, 's') + std::string(1, '\0');
    // Everything from the list on is dropped. That is possible only because the annotations are
    // the one section of this image; a section behind them would be lost while the header still
    // pointed at it.
    bytes = bytes.substr(0, list) + records;
    sealEffectImage(bytes);
    EffectImage image;
    LogCapture log;
    EXPECT_EQ(image.read(bytes.data(), bytes.size(), false), status::INVALID_DATA);
    EXPECT_THAT(log.lines(), testing::ElementsAre(testing::HasSubstr("the annotation values take 40000 bytes")));
}

// Many records pointing at one shared array or one long text: what the reader checks and an effect
// would copy is held to the image's size, so the image is refused with one line instead of costing
// many times its size.
TEST(EffectImage, SharedArraysCheckedManyTimesAreRefused) {
    using meshfold::testing::EffectAnnotation;
    using meshfold::testing::EffectPass;
    using meshfold::testing::EffectTechnique;
    using meshfold::testing::EffectText;
    using meshfold::testing::EffectType;
    using meshfold::testing::EffectVariable;
    using meshfold::testing::ShaderBlobWriter;
    // The flag is the last argument of read(). Only the shader case needs it, as the shader table
    // is skipped without a device.
    struct Case {
        const char* name;
        std::function<std::string()> image;
        bool withDevice;
        std::string line;
    };
    const Case cases[] = {
        {"struct types sharing one member array",
         [] {
             // Types 0..199 are structs; 0 carries the 200 members, the others point at them.
             constexpr uint32_t TYPES = 200;
             EffectImageWriter w;
             // A member offset counts from its type's record. The table has 201 records of 24
             // bytes, so type 0 stores 24 * 201 = 4824 and type 199 stores 48, and both reach the
             // first byte behind the table, where the members of type 0 begin. Each struct claims
             // 200 members and 800 bytes.
             for (uint32_t i = 0; i < TYPES; ++i)
                 w.types.push_back({{}, 0, 5, 24 * (TYPES + 1 - i), 200, 800, {}});
             // The type of the members, index 200 in the table. It is the extra record in the
             // TYPES + 1 above; another type added here would shift the shared array and make
             // those offsets wrong.
             w.types.push_back({"float", 3, 1, 1, 1, 4, {}});
             for (uint32_t m = 0; m < 200; ++m)
                 w.types[0].members.push_back({0, "m" + std::to_string(m), {}, TYPES, 4 * m});
             return w.bytes();
         },
         false, "the struct member records take"},
        {"techniques sharing one pass array",
         [] {
             constexpr uint32_t TECHNIQUES = 200;
             EffectImageWriter w;
             // Only the first technique is written with passes. The others are laid out empty and
             // pointed at its array afterwards, since the writer would give each its own copy.
             w.techniques.push_back({"t", -1, std::vector<EffectPass>(200, EffectPass{"p"})});
             for (uint32_t t = 1; t < TECHNIQUES; ++t)
                 w.techniques.push_back({"t", -1, {}});
             std::string bytes = w.bytes();
             const auto section = static_cast<std::size_t>(effectSectionOffset(bytes, EffectSection::Techniques));
             for (uint32_t t = 1; t < TECHNIQUES; ++t) {
                 // The words at 8 and 12 of a 16-byte technique record are the offset of the
                 // passes, counted from the record, and their number. Technique 1 stores 16 * 199
                 // = 3184 and technique 199 stores 16. The reader then faces 200 * 200 = 40000
                 // passes while the image holds 200.
                 patchU32(bytes, section + 4 + 16 * t + 8, 16 * (TECHNIQUES - t));
                 patchU32(bytes, section + 4 + 16 * t + 12, 200);
             }
             sealEffectImage(bytes);
             return bytes;
         },
         false, "the pass records take"},
        {"uniform buffers sharing one variable array",
         [] {
             // 255 is the highest count accepted; with one more buffer the image would be refused
             // for its count and not for the shared variables.
             constexpr uint32_t BUFFERS = 255;
             EffectImageWriter w;
             w.types = {{"float", 3, 1, 1, 1, 4, {}}};
             // 400 bytes are exactly the 100 variables of 4 bytes added next, at offsets 0 to 396,
             // so no variable leaves its buffer or overlaps another.
             w.uniformBuffers.push_back({1, "b0", -1, {}, std::string(400, '\0')});
             for (uint32_t v = 0; v < 100; ++v)
                 w.uniformBuffers[0].variables.push_back({0, "v" + std::to_string(v), {}, 0, 4 * v});
             // Each buffer has its own default bytes, so that only the variables are shared.
             for (uint32_t b = 1; b < BUFFERS; ++b)
                 w.uniformBuffers.push_back({1, "b" + std::to_string(b), -1, {}, std::string(400, '\0')});
             std::string bytes = w.bytes();
             const auto section = static_cast<std::size_t>(effectSectionOffset(bytes, EffectSection::UniformBuffers));
             for (uint32_t b = 1; b < BUFFERS; ++b) {
                 // Same scheme with records of 28 bytes: the variable offset is the word at 12 and
                 // the count the word at 16. Buffer 1 stores 28 * 254 = 7112 and buffer 254 stores
                 // 28, both ending at the variables of buffer 0.
                 patchU32(bytes, section + 4 + 28 * b + 12, 28 * (BUFFERS - b));
                 patchU32(bytes, section + 4 + 28 * b + 16, 100);
             }
             sealEffectImage(bytes);
             return bytes;
         },
         false, "the buffer variable records take"},
        {"overlapping selection programs",
         [] {
             // Units {2048, magic, 0, 1}: the program at each of the first 128 units runs 2048
             // bytes on, its value slots being 2048, 0 and 1 over and over.
             EffectImageWriter w;
             w.types = {{"uint", 2, 1, 1, 1, 4, {}}};
             w.uniformBuffers = {{0, "$Selection", -1, {{0, "sel", {}, 0, 0}}, std::string(16, '\0')}};
             // Makes 2049 selection variables, because the programs read their own length word
             // 2048 as a value slot and that slot must exist. Each has the single candidate 0.
             for (uint32_t i = 0; i <= 2048; ++i)
                 w.selectionVariables.push_back({0, 4, i, u32s({0})});
             // 256 units of 16 bytes make a section of 4096 bytes. The last program used starts at
             // 127 * 16 = 2032 and ends at 2032 + 4 + 2048 = 4084, so each of them fits and only
             // their sum is too much.
             for (uint32_t unit = 0; unit < 256; ++unit)
                 w.selectionPrograms += u32s({2048, XJFX_SELECTION_ARRAY_MAGIC, 0, 1});
             w.selectionTables = u32s({0});
             // Each entry names a different program, 16 bytes after the one before. Together they
             // span 128 * 2048 = 262144 bytes of a 4096-byte section.
             for (uint32_t k = 0; k < 128; ++k)
                 w.resourceLists.shaders.push_back(static_cast<int32_t>(0x10000 + 16 * k));
             return w.bytes();
         },
         false, "the selection programs checked take"},
        {"shader entries sharing one blob",
         [] {
             EffectImageWriter w;
             ShaderBlobWriter big;
             big.code = std::string(4000, 'c');
             // All 100 entries start with a small blob of their own, and entry 0 then gets the big
             // one. The entries must exist at layout time so that the blobs begin behind the full
             // table.
             w.shaders.assign(100, ShaderBlobWriter().bytes());
             w.shaders[0] = big.bytes();
             std::string bytes = w.bytes();
             const auto section = static_cast<std::size_t>(effectSectionOffset(bytes, EffectSection::Shaders));
             for (uint32_t i = 1; i < 100; ++i) {
                 // A shader record is two words, offset and size, and its offset counts from the
                 // start of the image, unlike the record-relative offsets of the other tables. The
                 // target is the first byte behind the count and the 100 records, where the blob
                 // of shader 0 lies.
                 patchU32(bytes, section + 4 + 8 * i, static_cast<uint32_t>(section + 4 + 8 * 100));
                 patchU32(bytes, section + 4 + 8 * i + 4, static_cast<uint32_t>(w.shaders[0].size()));
             }
             sealEffectImage(bytes);
             return bytes;
         },
         true, "the shader blobs take"},
        {"annotations naming one long text",
         [] {
             EffectImageWriter w;
             // The long text is the only string, so it starts at offset 0 of the pool, and raw(0)
             // names it directly. The 100 annotations would copy 100 * 20000 = 2000000 bytes of
             // names from a pool of about 20000.
             w.extraStrings = {std::string(20000, 'n')};
             w.annotationLists = {std::vector<EffectAnnotation>(100, EffectAnnotation{EffectText::raw(0), 0, ""})};
             return w.bytes();
         },
         false, "the names take"},
    };
    for (const Case& c : cases) {
        const std::string bytes = c.image();
        EffectImage image;
        LogCapture log;
        EXPECT_EQ(image.read(bytes.data(), bytes.size(), c.withDevice), status::INVALID_DATA) << c.name;
        // Only the part of the line that tells which kind of data went over is compared, as the
        // byte counts depend on the layout. It must still be the only line.
        EXPECT_THAT(log.lines(), testing::ElementsAre(testing::HasSubstr(c.line))) << c.name;
    }
}

// The counterpart of the overlapping programs above: 999 entries name the same program at byte 0,
// which must not be held against the image as if they were different programs.
TEST(EffectImage, ListEntriesNamingOneProgramAreAccepted) {
    EffectImageWriter w = richEffect();
    w.resourceLists.renderStates.assign(1000, 0x10000);
    w.resourceLists.renderStates[0] = 0;
    const std::string bytes = w.bytes();
    EffectImage image;
    LogCapture log;
    EXPECT_EQ(image.read(bytes.data(), bytes.size(), true), status::OK) << log.text();
}

// An image loaded with the fake device and a host, bound and drawn as a renderer draws it: every
// pass of every technique for every selection value. Answers the evaluations made, 0 when the
// image is refused or cannot be bound.
std::size_t loadAndDraw(const std::vector<uint8_t>& image) {
    // The order of these locals matters. They are destroyed in reverse, so binding and effect are
    // gone before the host and the render context they were made with.
    xjfx_test::FakeRenderContext renderContext;
    xjfx_test::TestHost host(renderContext);
    Effect effect(&renderContext, "changed");
    if (effect.init(&host, image.data(), image.size()) != status::OK)
        return 0;
    const std::unique_ptr<EffectBinding> binding = effect.createEffectBinding();
    if (!binding)
        return 0;
    meshfold::fuzz::DrawContext context(host);
    // The shared constants are filled before the first draw, with storage for as many as the host
    // declares.
    context.fillSharedConstants(host.getSharedConstantStorage().getSemanticCount());
    const meshfold::fuzz::DrawCounts counts = meshfold::fuzz::drawEveryPass(effect, *binding, context);
    // Skipped passes count as well: the sum tells how many evaluations ran to an end, not how many
    // of them drew something.
    return counts.bound + counts.skipped;
}

// Every prefix of a valid image and every byte of it changed, each with its checksum remade so
// that the cut or the change reaches the section walk, ends in a status: never a read outside the
// image. A changed image that is accepted loads, binds and draws every pass for every selection
// value without ending the process.
TEST(EffectImage, TruncatedAndCorruptedImagesEndInAStatus) {
    const std::string bytes = richEffect().bytes();
    LogCapture log; // keeps the thousands of refusals in one place
    for (bool withDevice : {false, true}) {
        // Runs from the empty image to the one that lacks only its last byte. The full size is
        // left out because it is valid.
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            std::string cut = bytes.substr(0, size);
            sealEffectImage(cut);
            // A copy of exactly `size` bytes, so the sanitizer sees any read past them.
            const std::vector<uint8_t> prefix(cut.begin(), cut.end());
            EffectImage image;
            const int32_t result = image.read(prefix.data(), prefix.size(), withDevice);
            EXPECT_NE(result, status::OK) << size;
            // A shorter cut has no complete header, so it may fail in other ways. From 84 bytes on
            // the new checksum must hold; a mismatch would mean that the cut was stopped before
            // the section walk and tested nothing there.
            if (size >= EFFECT_HEADER_SIZE) {
                EXPECT_NE(result, status::CRC_MISMATCH) << size;
            }
        }
    }
    std::size_t evaluations = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
            // Where the byte already has the value, the image stays as it was and is accepted. A
            // change inside the checksum word is overwritten by the sealing that follows.
            std::string changed = bytes;
            changed[at] = static_cast<char>(value);
            sealEffectImage(changed);
            const std::vector<uint8_t> copy(changed.begin(), changed.end());
            EffectImage image;
            const int32_t result = image.read(copy.data(), copy.size(), true);
            // Any refusal will do, as the status depends on the byte that was hit, but it must be
            // a negative one; a positive result would be neither success nor an error.
            EXPECT_TRUE(result == status::OK || result < 0) << at;
            if (result == status::OK)
                evaluations += loadAndDraw(copy);
        }
    }
    // Guards against an empty success: if no changed image were accepted, or none could be loaded
    // and bound, the drawing above would never have been tried.
    EXPECT_GT(evaluations, 0u);
}

} // namespace
