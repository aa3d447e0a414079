// Fuzz harness of the input-signature reader of compiled-shader containers. The input is the part
// of a shader blob that the device takes: read on its own from its first byte, and as the effect
// runtime reads it, behind a shader blob's header and an empty binding table, into a shader whose
// signature is then walked element by element as the material code matches it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_render_context.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/shader.hpp"
#include "xjfx/shader_signature.hpp"

namespace {

volatile std::uint8_t g_sink;

void walk(const Xjfx::ShaderSignature& signature) {
    std::uint8_t sum = 0;
    for (const Xjfx::ShaderSignatureElement& element : signature) {
        for (char c : element.semanticName)
            sum = static_cast<std::uint8_t>(sum + c);
        sum = static_cast<std::uint8_t>(sum + element.semanticIndex + element.systemValueType + element.componentType +
                                        element.registerIndex + element.mask + element.readWriteMask);
    }
    g_sink = sum;
}

void put(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Xjfx::ShaderSignature signature;
    std::string problem;
    if (Xjfx::readInputSignature(std::span(data, size), 0, signature, problem) == Xjfx::SignatureRead::Read)
        walk(signature);

    // "ARIS", "WIN ", version 9, the binding table right after the 32-byte header, no bindings.
    std::string blob(36, '\0');
    put(blob, 0, Xjfx::SHADER_MAGIC);
    put(blob, 4, Xjfx::EFFECT_PLATFORM);
    put(blob, 12, Xjfx::SHADER_VERSION);
    put(blob, 28, 32);
    blob.append(reinterpret_cast<const char*>(data), size);
    xjfx_fuzz::FuzzRenderContext renderContext;
    Xjfx::Shader shader;
    shader.init(&renderContext, blob.data(), blob.size(), "fuzz");
    if (const Xjfx::ShaderSignature* read = shader.getInputSignature())
        walk(*read);
    return 0;
}
