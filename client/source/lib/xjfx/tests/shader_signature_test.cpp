// The input signature a shader takes from the compiled-shader container in its blob: found among
// the container's chunks wherever the container lies after the blob's header, and none, with an
// ERROR, for a container whose sizes, counts or offsets leave its bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/shader.hpp"
#include "xjfx/shader_signature.hpp"
#include "xjfx/status.hpp"

namespace {

using meshfold::testing::LogCapture;
using meshfold::testing::patchU32;
using meshfold::testing::ShaderBlobWriter;
using meshfold::testing::ShaderContainerWriter;
using meshfold::testing::ShaderInputElement;
using testing::ElementsAre;
using testing::HasSubstr;
using xjfx_test::FakeRenderContext;
using namespace Xjfx;

// Where a container put into a blob without bindings starts: the 32-byte header, the binding count.
constexpr std::size_t CONTAINER_AT = 36;

// Each row gives semantic name, semantic index, component type, mask, system value type, register
// and read-write mask, the order the checks below read back. TEXCOORD sits in register 2 ahead of
// BLENDINDICES in register 1, so list order and register order differ. The damage cases count on
// these four elements.
ShaderContainerWriter sampleContainer() {
    ShaderContainerWriter c;
    c.inputs = {{"POSITION", 0, 3, 0x7, 0, 0, 0x7},
                {"TEXCOORD", 1, 3, 0x3, 0, 2, 0x3},
                {"BLENDINDICES", 0, 1, 0xF, 0, 1, 0xF},
                {"SV_InstanceID", 0, 1, 0x1, 8, 3, 0x0}};
    return c;
}

// No bindings are added, so `code` begins at CONTAINER_AT. The offset 36 expected in the log of a
// container cut in its header depends on that.
std::string blobWith(const std::string& code) {
    ShaderBlobWriter w;
    w.code = code;
    return w.bytes();
}

// `signature` is the pointer the shader returned, null when it has none, so read it while that
// shader still exists. `lines` holds what was logged during the one init() call.
struct Initialised {
    int32_t status;
    const ShaderSignature* signature;
    std::vector<std::string> lines;
};

// The capture is opened before shader.init(), so the lines belong to this call alone. Callers pass
// a temporary blob that is gone before they look at the result, so a signature must own its names
// rather than point into the blob.
Initialised init(Shader& shader, FakeRenderContext& renderContext, const std::string& blob) {
    LogCapture log;
    const int32_t status = shader.init(&renderContext, blob.data(), blob.size(), "");
    return {status, shader.getInputSignature(), log.lines()};
}

TEST(ShaderSignature, TakesEveryElementOfTheInputSignatureChunk) {
    ShaderContainerWriter c = sampleContainer();
    // The second chunk is tagged OSGN but its data spells ISGN. A search for the tag's text would
    // stop there, while a walk over the chunk offsets compares only the tags. The first chunk also
    // keeps the input signature from being the first one.
    c.chunksBefore = {{"RDEF", std::string(40, 'r')}, {"OSGN", "ISGN"}};
    // Bytes before the container that are not one (the device's own) are passed over.
    FakeRenderContext renderContext;
    Shader shader;
    // The three extra bytes are the beginning of the magic, so the search sees a partial match
    // directly before the real one. They also move the container from offset 36 to 39, where its
    // words are no longer aligned to four bytes.
    const Initialised got = init(shader, renderContext, blobWith("DXB" + c.bytes()));
    ASSERT_EQ(got.status, status::OK);
    EXPECT_TRUE(got.lines.empty());
    ASSERT_NE(got.signature, nullptr);
    ASSERT_EQ(got.signature->size(), 4u);
    const ShaderSignatureElement& texcoord = (*got.signature)[1];
    EXPECT_EQ(texcoord.semanticName, "TEXCOORD");
    EXPECT_EQ(texcoord.semanticIndex, 1u);
    EXPECT_EQ(texcoord.componentType, 3u);
    EXPECT_EQ(texcoord.mask, 0x3);
    EXPECT_EQ(texcoord.registerIndex, 2u);
    EXPECT_EQ(texcoord.readWriteMask, 0x3);
    const ShaderSignatureElement& instance = (*got.signature)[3];
    EXPECT_EQ(instance.semanticName, "SV_InstanceID");
    EXPECT_EQ(instance.systemValueType, 8u);
    EXPECT_EQ(instance.componentType, 1u);
    EXPECT_EQ((*got.signature)[0].semanticName, "POSITION");
    EXPECT_EQ((*got.signature)[2].semanticName, "BLENDINDICES");
}

// Absence is not damage: init() succeeds and logs nothing in each case. A chunk with zero elements
// still gives a non-null, empty signature, which keeps "takes no inputs" apart from "nothing known
// about the inputs".
TEST(ShaderSignature, BlobsWithoutOneHaveNone) {
    ShaderContainerWriter noChunk;
    noChunk.withInputSignature = false;
    noChunk.chunksBefore = {{"SHEX", "code"}};
    const struct {
        const char* name;
        std::string code;
        bool signature;
    } cases[] = {
        {"no container", "code", false},
        {"a container without an input signature", noChunk.bytes(), false},
        {"an input signature without elements", ShaderContainerWriter().bytes(), true},
    };
    for (const auto& c : cases) {
        FakeRenderContext renderContext;
        Shader shader;
        const Initialised got = init(shader, renderContext, blobWith(c.code));
        EXPECT_EQ(got.status, status::OK) << c.name;
        EXPECT_TRUE(got.lines.empty()) << c.name;
        EXPECT_EQ(got.signature != nullptr, c.signature) << c.name;
        if (got.signature != nullptr) {
            EXPECT_TRUE(got.signature->empty()) << c.name;
        }
    }
    // The magic inside the header (a blob's own fields) is no container.
    std::string header = blobWith(sampleContainer().bytes());
    // Bytes 16 to 19 lie inside the 32-byte header. A search starting at byte 0 would take them
    // for a container and miss the real one at 36.
    header.replace(16, 4, "DXBC");
    FakeRenderContext renderContext;
    Shader shader;
    EXPECT_NE(init(shader, renderContext, header).signature, nullptr);
}

// A damaged container leaves the shader without a signature, with an ERROR; the device still gets
// the blob, which is its to judge.
TEST(ShaderSignature, DamagedContainersGiveNoSignature) {
    const ShaderContainerWriter sample = sampleContainer();
    const std::string good = sample.bytes();
    // From here the data holds the element count, then the offset of the elements counted from the
    // data's start, then 24-byte elements from byte 8, each starting with its name's offset. The
    // chunk's tag and size are the 8 bytes before it, so its size is at chunkAt + 4.
    const std::size_t isgn = sample.inputSignatureAt(); // the chunk's data
    const std::size_t chunkAt = isgn - 8;
    // Works on a fresh copy, so each case carries exactly one wrong word.
    const auto patched = [&good](std::size_t at, uint32_t value) {
        std::string bytes = good;
        patchU32(bytes, at, value);
        return bytes;
    };
    std::string unterminated = good;
    // Everything after the four elements, 8 + 24 * 4 = 104 bytes into the data, becomes 'A'. The
    // length is unchanged, so all sizes and offsets still hold and only the names' terminating
    // zeros are missing.
    unterminated.replace(isgn + 8 + 24 * 4, std::string::npos, std::string(good.size() - isgn - 8 - 24 * 4, 'A'));
    // `problem` is the part of the message that tells which check refused the container. The
    // wrapping chunk offset is 0xFFFFFFFC: adding an 8-byte chunk header in 32 bits gives 4, which
    // would look in range. An element offset of 4 would make the elements overlap the word that
    // holds that offset.
    const struct {
        const char* name;
        std::string code;
        std::string problem;
    } cases[] = {
        {"cut in its header", good.substr(0, 20), "at offset 36 is cut short in its 32-byte header"},
        {"cut short", good.substr(0, good.size() - 4),
         "claims " + std::to_string(good.size()) + " bytes, with " + std::to_string(good.size() - 4) + " left"},
        {"smaller than its header", patched(ShaderContainerWriter::TOTAL_SIZE_AT, 8), "claims 8 bytes"},
        {"absurd chunk count", patched(ShaderContainerWriter::CHUNK_COUNT_AT, 0xFFFFFFFF),
         "declares 4294967295 chunks"},
        {"chunk offset at the end", patched(ShaderContainerWriter::FIRST_CHUNK_OFFSET_AT, uint32_t(good.size())),
         "chunk 0 of the compiled-shader container, at offset " + std::to_string(good.size())},
        {"chunk offset that wraps", patched(ShaderContainerWriter::FIRST_CHUNK_OFFSET_AT, 0xFFFFFFFC),
         "at offset 4294967292, lies outside"},
        {"chunk size past the end", patched(chunkAt + 4, 0x7FFFFFFF), "lies outside"},
        {"chunk too small for the element count", patched(chunkAt + 4, 4), "chunk is shorter than its 8-byte header"},
        {"absurd element count", patched(isgn, 0xFFFFFFFF), "declares 4294967295 elements at offset 8"},
        {"elements past the chunk", patched(isgn + 4, 0x10000), "elements at offset 65536"},
        {"elements over the count", patched(isgn + 4, 4), "elements at offset 4"},
        {"name past the chunk", patched(isgn + 8 + 24, 0x10000), "input element 1 at offset 65536"},
        {"name without its end", unterminated, "does not end inside"},
    };
    for (const auto& c : cases) {
        FakeRenderContext renderContext;
        Shader shader;
        const std::string blob = blobWith(c.code);
        LogCapture log;
        EXPECT_EQ(shader.init(&renderContext, blob.data(), blob.size(), ""), status::OK) << c.name;
        EXPECT_EQ(shader.getInputSignature(), nullptr) << c.name;
        // ElementsAre with a single matcher also demands that exactly one line is logged, so one
        // damaged container may not report several problems.
        EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("ERROR: [Other] Xjfx::Shader::init(): the shader blob's input "
                                                       "signature is unusable: ")))
            << c.name;
        EXPECT_THAT(log.text(), HasSubstr(c.problem)) << c.name;
        EXPECT_EQ(renderContext.created.size(), 1u) << c.name;
    }
}

// Every prefix of a container is refused or, short of the magic, not seen; none is read.
TEST(ShaderSignature, EveryCutOfAContainerGivesNoSignature) {
    const std::string good = sampleContainer().bytes();
    ShaderSignature signature;
    std::string problem;
    // Sizes 0 to 3 cannot hold the four-byte magic and count as Absent. From 4 on the magic is
    // seen and the missing rest makes it Damaged.
    for (std::size_t size = 0; size < good.size(); ++size) {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(good.data()), size);
        const SignatureRead read = readInputSignature(bytes, 0, signature, problem);
        EXPECT_EQ(read, size < 4 ? SignatureRead::Absent : SignatureRead::Damaged) << size;
        EXPECT_TRUE(signature.empty()) << size;
    }
    const std::span<const uint8_t> whole(reinterpret_cast<const uint8_t*>(good.data()), good.size());
    EXPECT_EQ(readInputSignature(whole, 0, signature, problem), SignatureRead::Read);
    EXPECT_EQ(signature.size(), 4u);
    // The start offset lies one past the end, so an unsigned size minus offset would wrap to a
    // huge remainder. The answer has to be Absent without a read.
    EXPECT_EQ(readInputSignature(whole, good.size() + 1, signature, problem), SignatureRead::Absent);
    // Ties the constant to the layout the blob writer really produces. If the header grows, this
    // fails along with the literal offset 36 in the damage cases.
    EXPECT_EQ(CONTAINER_AT, blobWith(good).find("DXBC"));
}

} // namespace
