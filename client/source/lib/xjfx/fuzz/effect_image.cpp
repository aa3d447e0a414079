// Fuzz harness of the compiled effect image reader. The first input byte is a switch, the rest is
// the image: with bit 0 set the image's checksum is made good before reading, so that mutations
// reach the section walk instead of ending at the checksum test. The image is read once without
// and once with a device; an accepted image has every record of every section decoded,
// its type and annotation tables built, every annotation value read and, with the device, every
// shader made from its blob and its bindings checked against the resource index lists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "ari/shader.hpp"
#include "xjfx/annotation_table.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/render_context_interface.hpp"
#include "xjfx/shader.hpp"
#include "xjfx/status.hpp"
#include "xjfx/type_table.hpp"

namespace {

volatile std::uint8_t g_sink;

// Makes device shaders as the null device does, accepting any byte code.
class FuzzRenderContext final : public Xjfx::RenderContextInterface {
public:
    ari::OpStatus createShader(const void*, std::size_t, const char* label, Xjfx::ShaderPtr& shader) override {
        shader.reset(new ari::Shader(label));
        return ari::OpStatus::OK;
    }
    void createUniformBuffer(const void*, std::uint32_t, const char*, Xjfx::BufferPtr& buffer) override {
        buffer.reset();
    }
    bool queryDeviceStatus() override { return false; }
    void deleteResource(ari::Resource* resource) override { delete resource; }
};

void touch(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : bytes) {
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    g_sink = sum;
}

void walk(const Xjfx::EffectImage& image) {
    using namespace Xjfx;
    touch(image.stringPool());
    touch(image.selectionPrograms());
    touch(image.selectionTables());
    // The effect's copy of the string pool, which names point into.
    const std::vector<std::uint8_t> pool(image.stringPool().begin(), image.stringPool().end());
    const char* poolText = reinterpret_cast<const char*>(pool.data());
    TypeTable types;
    types.init(image, poolText);
    for (std::uint32_t i = 0; i < types.getStructMemberCount(); ++i) {
        g_sink = static_cast<std::uint8_t>(types.getStructMember(i).type->uniformType);
    }
    AnnotationTable annotations;
    annotations.init(image, poolText);
    touch(annotations.getValues());
    for (std::uint32_t i = 0; i < image.selectionVariableCount(); ++i) {
        touch(image.selectionVariable(i).candidates);
    }
    for (std::uint32_t i = 0; i < image.renderStateCount(); ++i) {
        g_sink = image.renderState(i)[31];
    }
    for (std::uint32_t i = 0; i < image.samplerCount(); ++i) {
        g_sink = static_cast<std::uint8_t>(image.sampler(i).packed);
    }
    for (ViewKind kind : {ViewKind::ShaderResource, ViewKind::UnorderedAccess}) {
        for (std::uint32_t i = 0; i < image.viewCount(kind); ++i) {
            g_sink = static_cast<std::uint8_t>(types.getType(image.view(kind, i).type).uniformType);
        }
    }
    for (std::uint32_t t = 0; t < image.techniqueCount(); ++t) {
        for (std::uint32_t p = 0; p < image.technique(t).passCount; ++p) {
            g_sink = static_cast<std::uint8_t>(image.pass(t, p).renderState);
        }
    }
    for (std::uint32_t b = 0; b < image.uniformBufferCount(); ++b) {
        touch(image.uniformBuffer(b).defaults);
        for (std::uint32_t v = 0; v < image.uniformBuffer(b).variableCount; ++v) {
            g_sink = static_cast<std::uint8_t>(types.getType(image.bufferVariable(b, v).type).elementSize);
        }
    }
    FuzzRenderContext renderContext;
    for (std::uint32_t i = 0; i < image.shaderCount(); ++i) {
        Shader shader;
        const std::span<const std::uint8_t> blob = image.shaderBlob(i);
        if (shader.init(&renderContext, blob.data(), blob.size(), "") >= 0) {
            g_sink = static_cast<std::uint8_t>(image.checkShaderBindings(i, shader));
        }
    }
}

// Stores the CRC-32 of the image, its own word counted as zero.
void seal(std::vector<std::uint8_t>& image) {
    if (image.size() < Xjfx::EFFECT_HEADER_SIZE) {
        return;
    }
    std::memset(image.data() + 16, 0, 4);
    const auto crc = static_cast<std::uint32_t>(crc32(0L, image.data(), static_cast<uInt>(image.size())));
    std::memcpy(image.data() + 16, &crc, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // A copy of exactly the image's bytes, so that any read past them is seen.
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        seal(bytes);
    }
    for (bool withDevice : {false, true}) {
        Xjfx::EffectImage image;
        if (image.read(bytes.data(), bytes.size(), withDevice) == Xjfx::status::OK) {
            walk(image);
        }
    }
    return 0;
}
