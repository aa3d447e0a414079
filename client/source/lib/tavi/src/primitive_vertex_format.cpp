/*
 * Keeps a table of named vertex layouts, each pairing a source layout with the GPU layout it
 * becomes, and picks one for a vertex shader's input signature. The table and two flags are shared
 * by the whole process: init sets the first flag, registers the built-in pairs and, when asked,
 * has the device make their declarations, while fini empties the table again. Lookups by name and
 * registrations assert that init has run. Choosing a format goes from the signature through the
 * wire and skinning tests, or else through a compatibility check of each record in registration
 * order, so that order is part of the behaviour.
 */
#include "tavi/primitive_vertex_format.hpp"

#include <initializer_list>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"

namespace Tavi {

// The vector is allocated once on first use and never deleted, so it stays usable while other
// static objects are being destroyed. fini clears its contents but keeps the vector, and a later
// init fills the same one.
std::vector<PrimitiveVertexFormat>& PrimitiveVertexFormat::records() {
    static std::vector<PrimitiveVertexFormat>& formats = *new std::vector<PrimitiveVertexFormat>;
    return formats;
}
// True between init and fini. registerFormat and both name lookups assert it, so init has to raise
// it before adding its first record.
std::atomic<bool> PrimitiveVertexFormat::s_inited{false};
// While this is false, both declaration getters return a default answer without calling
// getVertexDeclaration.
std::atomic<bool> PrimitiveVertexFormat::s_withDeclarations{false};

namespace {

using namespace VertexType;
namespace U = VertexUsage;

// Each layout built here uses the single stream 0, and the elements keep the order in which they
// are listed.
VertexFormat layout(std::initializer_list<ari::VertexElement> elements) {
    VertexFormat format;
    format.elements.assign(elements.begin(), elements.end());
    format.streams.push_back(ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1));
    return format;
}

// Takes the type last so that the tables below read as offset, usage, index, type; the
// VertexElement constructor wants the type straight after the offset.
constexpr ari::VertexElement el(uint16_t offset, uint8_t usage, uint8_t usageIndex, uint8_t type) {
    return ari::VertexElement(0, offset, type, 0, usage, usageIndex);
}

// The name points to a string literal; registerFormat makes its own copy of it and of both
// layouts.
struct BuiltInFormat {
    const char* name;
    VertexFormat source;
    VertexFormat gpu;
};

// The GPU name of every built-in format is "set3/" + the source name + "pc".
std::vector<BuiltInFormat> builtInFormats() {
    // Source elements are packed without padding: the three index bytes at 24 are followed by two
    // weight bytes at 27, so the vertex ends at 29. That is the offset at which the variants below
    // append their extra element.
    const VertexFormat skinnedSource =
        layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, PACKED_DWORD), el(16, U::TEXCOORD, 0, FLOAT2),
                el(24, U::BLEND_INDICES, 0, UBYTE3), el(27, U::BLEND_WEIGHTS, 0, UBYTE2)});
    // GPU offsets in these tables are all multiples of four. Here the half-precision texture
    // coordinate takes 16 to 19, indices 20 to 23 and weights 24 to 27, so an appended element
    // starts at 28.
    const VertexFormat skinnedGpu =
        layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2),
                el(20, U::BLEND_INDICES, 0, UBYTE4N), el(24, U::BLEND_WEIGHTS, 0, UBYTE4N)});
    // Used for both xyznuvti and xyznuvtoi, so an edit here changes the two formats together.
    const VertexFormat tiSource =
        layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, PACKED_DWORD), el(16, U::TEXCOORD, 0, FLOAT2),
                el(24, U::TANGENT, 0, PACKED_DWORD), el(28, U::COLOR, 0, DWORD)});
    const VertexFormat tiGpu =
        layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2),
                el(20, U::TANGENT, 0, BIASED_UBYTE4), el(24, U::COLOR, 0, DWORD)});
    // Used for both xyznuv2ti and xyznuv2toi; compared with the layout above, the second texture
    // coordinate at 24 moves the tangent to 32 and the colour to 36.
    const VertexFormat ti2Source =
        layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, PACKED_DWORD), el(16, U::TEXCOORD, 0, FLOAT2),
                el(24, U::TEXCOORD, 1, FLOAT2), el(32, U::TANGENT, 0, PACKED_DWORD), el(36, U::COLOR, 0, DWORD)});
    const VertexFormat ti2Gpu =
        layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2),
                el(20, U::TEXCOORD, 1, HALF2), el(24, U::TANGENT, 0, BIASED_UBYTE4), el(28, U::COLOR, 0, DWORD)});

    // Takes the format by value, so the shared skinned layouts stay unchanged. The caller supplies
    // the offset; nothing here works it out from the elements already present.
    auto withElement = [](VertexFormat format, ari::VertexElement extra) {
        format.elements.push_back(extra);
        return format;
    };

    // List order decides which format getMostCompatibleFormat returns, because it stops at the
    // first match. Each GPU layout here starts with the same position, normal and first texture
    // coordinate, so a signature satisfied by those three gets xyznuv. For the same reason
    // xyznuvti hides xyznuvtoi, whose GPU layout is identical; the latter is reached by name.
    return {
        {"xyznuv",
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, FLOAT3), el(24, U::TEXCOORD, 0, FLOAT2)}),
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2)})},
        {"xyznuv2",
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, FLOAT3), el(24, U::TEXCOORD, 0, FLOAT2),
                 el(32, U::TEXCOORD, 1, FLOAT2)}),
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2),
                 el(20, U::TEXCOORD, 1, HALF2)})},
        {"xyznuvt",
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, PACKED_DWORD), el(16, U::TEXCOORD, 0, FLOAT2),
                 el(24, U::TANGENT, 0, PACKED_DWORD)}),
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2),
                 el(20, U::TANGENT, 0, BIASED_UBYTE4)})},
        {"xyznuv2t",
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, PACKED_DWORD), el(16, U::TEXCOORD, 0, FLOAT2),
                 el(24, U::TEXCOORD, 1, FLOAT2), el(32, U::TANGENT, 0, PACKED_DWORD)}),
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2),
                 el(20, U::TEXCOORD, 1, HALF2), el(24, U::TANGENT, 0, BIASED_UBYTE4)})},
        {"xyznuviiiww", skinnedSource, skinnedGpu},
        {"xyznuviiiwwt", withElement(skinnedSource, el(29, U::TANGENT, 0, PACKED_DWORD)),
         withElement(skinnedGpu, el(28, U::TANGENT, 0, BIASED_UBYTE4))},
        {"xyznuv2iiiwwt",
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, PACKED_DWORD), el(16, U::TEXCOORD, 0, FLOAT2),
                 el(24, U::TEXCOORD, 1, FLOAT2), el(32, U::BLEND_INDICES, 0, UBYTE3),
                 el(35, U::BLEND_WEIGHTS, 0, UBYTE2), el(37, U::TANGENT, 0, PACKED_DWORD)}),
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2),
                 el(20, U::TEXCOORD, 1, HALF2), el(24, U::BLEND_INDICES, 0, UBYTE4N),
                 el(28, U::BLEND_WEIGHTS, 0, UBYTE4N), el(32, U::TANGENT, 0, BIASED_UBYTE4)})},
        {"xyznuvti", tiSource, tiGpu},
        {"xyznuv2ti", ti2Source, ti2Gpu},
        {"xyznuvtoi", tiSource, tiGpu},
        {"xyznuv2toi", ti2Source, ti2Gpu},
        {"xyznuvr",
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, FLOAT3), el(24, U::TEXCOORD, 0, FLOAT2),
                 el(32, U::TEXCOORD, 1, FLOAT1)}),
         layout({el(0, U::POSITION, 0, FLOAT3), el(12, U::NORMAL, 0, BIASED_UBYTE4), el(16, U::TEXCOORD, 0, HALF2),
                 el(20, U::TEXCOORD, 1, FLOAT1)})},
        {"xyznuviiiwwr", withElement(skinnedSource, el(29, U::TEXCOORD, 1, FLOAT1)),
         withElement(skinnedGpu, el(28, U::TEXCOORD, 1, FLOAT1))},
    };
}

bool sameText(std::string_view a, std::string_view b) { return a.size() == b.size() && a == b; }

} // namespace

// Returns false only when the device refuses a declaration. In that case the flags and the
// registered records stay in place until fini is called.
bool PrimitiveVertexFormat::init(bool createDeclarations) {
    ZQ_GUARD;
    // The assertion texts are the conditions as written here, spaces included.
    // clang-format off
    RQ_ASSERT(s_inited.exchange( true ) == false);
    // clang-format on
    for (const BuiltInFormat& format : builtInFormats()) {
        registerFormat(format.name, format.source, std::string("set3/") + format.name + "pc", format.gpu);
    }
    if (!createDeclarations) {
        return true;
    }
    // Has to be set before the loop, because the getters called there would otherwise return
    // default answers without asking the device.
    s_withDeclarations = true;
    // Made now, so that a device that refuses one stops the start-up rather than a later load. A
    // device that makes none (lost, or no render context) leaves them to their first use once it
    // is back (the declaration cache keeps only made declarations).
    for (const PrimitiveVertexFormat& it : records()) {
        // Both declarations of a format are requested before either answer is examined, since the
        // braced list is evaluated in full first.
        for (const VertexDeclarationAnswer made : {it.vertexDeclaration(), it.instancedVertexDeclaration()}) {
            switch (made.answer) {
            case Xjfx::DeviceAnswer::MAKES_OBJECTS:
                break;
            case Xjfx::DeviceAnswer::MAKES_NONE:
                return true;
            case Xjfx::DeviceAnswer::REFUSED:
                TAVI_LOG(ERROR,
                         "PrimitiveVertexFormat::init: the device refused the declaration of '%s'; the "
                         "renderer cannot start\n",
                         it.m_gpuFormatName.c_str());
                return false;
            }
        }
    }
    return true;
}

// Describes the GPU layout, not the source one. Nothing is stored in the record, so each call goes
// through getVertexDeclaration again.
VertexDeclarationAnswer PrimitiveVertexFormat::vertexDeclaration() const {
    ZQ_GUARD;
    if (!s_withDeclarations) {
        return {};
    }
    return getVertexDeclaration(m_gpuFormat, m_gpuFormatName.c_str());
}

// Combines this format's GPU layout with the instance data layout under a name of its own, for
// example "set3/xyznuvpc_instanced". That name is a temporary string, valid only until the call
// returns.
VertexDeclarationAnswer PrimitiveVertexFormat::instancedVertexDeclaration() const {
    ZQ_GUARD;
    if (!s_withDeclarations) {
        return {};
    }
    return getVertexDeclaration(m_gpuFormat, describeVertexType<EngineVertexType::INSTANCE_DATA>(),
                                (m_gpuFormatName + "_instanced").c_str());
}

// Must be paired with an earlier init. Record pointers handed out by the lookups become invalid
// here.
void PrimitiveVertexFormat::fini() {
    ZQ_GUARD;
    // The assertion texts are the conditions as written here, spaces included.
    // clang-format off
    RQ_ASSERT(s_inited.exchange( false ) == true);
    // clang-format on
    s_withDeclarations = false;
    records().clear();
}

// Both names have to be new, since the lookups return the first match. The views are copied into
// strings and need to last only for the call. Appending may move the vector's storage, so pointers
// from earlier lookups must not be kept across a registration.
void PrimitiveVertexFormat::registerFormat(std::string_view formatName, const VertexFormat& format,
                                           std::string_view gpuFormatName, const VertexFormat& gpuFormat) {
    ZQ_GUARD;
    RQ_ASSERT(s_inited);
    // The assertion texts are the conditions as written here, spaces included.
    // clang-format off
    RQ_ASSERT(findByFormatName( formatName ) == nullptr && "Format redefinition");
    RQ_ASSERT(findByGPUFormatName( gpuFormatName ) == nullptr && "GPU format redefinition");
    // clang-format on
    PrimitiveVertexFormat record;
    record.m_formatName = std::string(formatName);
    record.m_format = format;
    record.m_gpuFormatName = std::string(gpuFormatName);
    record.m_gpuFormat = gpuFormat;
    records().push_back(std::move(record));
}

// Matches the exact text, including case, and returns null for an unknown name. The pointer refers
// into the shared vector, so it lasts only until the next registration or fini.
const PrimitiveVertexFormat* PrimitiveVertexFormat::findByFormatName(std::string_view formatName) {
    ZQ_GUARD;
    RQ_ASSERT(s_inited);
    for (const PrimitiveVertexFormat& record : records()) {
        if (sameText(record.m_formatName, formatName)) {
            return &record;
        }
    }
    return nullptr;
}

// Searches by the full GPU name, with its prefix and suffix; the result has the same lifetime as
// that of findByFormatName.
const PrimitiveVertexFormat* PrimitiveVertexFormat::findByGPUFormatName(std::string_view gpuFormatName) {
    ZQ_GUARD;
    RQ_ASSERT(s_inited);
    for (const PrimitiveVertexFormat& record : records()) {
        if (sameText(record.m_gpuFormatName, gpuFormatName)) {
            return &record;
        }
    }
    return nullptr;
}

// Hands out the live table, not a copy, so later registrations and fini show through the
// reference.
const std::vector<PrimitiveVertexFormat>& PrimitiveVertexFormat::formats() { return records(); }

// The results share their numbering with the DATA_SEMANTIC constants below and with the semantic
// field of signature parameters, so these must change together. Any other usage gives 9, which is
// distinct from the "unprovided" value 8.
uint8_t mapVertexSemanticToDataSemantic(uint8_t usage) {
    switch (usage) {
    case U::POSITION:
        return 0;
    case U::BLEND_WEIGHTS:
        return 1;
    case U::BLEND_INDICES:
        return 2;
    case U::NORMAL:
        return 3;
    case U::TEXCOORD:
        return 4;
    case U::TANGENT:
        return 5;
    case U::BINORMAL:
        return 6;
    case U::COLOR:
        return 7;
    default:
        return 9;
    }
}

// The result is compared with a parameter's componentType, where 3 is COMPONENT_FLOAT. The cases
// are raw type numbers, so renumbering the vertex types means updating this table too. Unlisted
// types give 0.
uint32_t vertexDataTypeToRegisterComponentType(uint8_t type) {
    switch (type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 18:
    case 19:
    case 20:
        return 3;
    case 5:
    case 6:
    case 7:
    case 11:
    case 14:
    case 15:
    case 16:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
        return 1;
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 17:
        return 2;
    default:
        return 0;
    }
}

namespace {

constexpr uint8_t DATA_SEMANTIC_BLEND_WEIGHTS = 1;
constexpr uint8_t DATA_SEMANTIC_BLEND_INDICES = 2;
constexpr uint8_t DATA_SEMANTIC_TEXCOORD = 4;
// mapVertexSemanticToDataSemantic never returns this value, so no element could match such a
// parameter; the compatibility check handles it before searching.
constexpr uint8_t DATA_SEMANTIC_UNPROVIDED = 8;
constexpr uint32_t COMPONENT_FLOAT = 3;

} // namespace

// Each parameter needs a GPU element with the same semantic, index and component type. Elements
// the shader does not read are ignored, and so is the component mask. An empty signature fits
// every format.
bool PrimitiveVertexFormat::isCompatibleWithVSSignature(VertexShaderInputSignature signature) const {
    ZQ_GUARD;
    for (const VertexShaderInputParameter& parameter : signature) {
        // Returning true here settles the whole signature: parameters listed earlier have already
        // matched, and later ones are not compared.
        if (parameter.semantic == DATA_SEMANTIC_TEXCOORD && parameter.semanticIndex >= 4) {
            return true;
        }
        if (parameter.semantic == DATA_SEMANTIC_UNPROVIDED) {
            return true;
        }
        bool provided = false;
        for (const ari::VertexElement& element : m_gpuFormat.elements) {
            const uint32_t componentType = vertexDataTypeToRegisterComponentType(element.type_);
            // An element of type UNUSED satisfies any component type, but its semantic and index
            // still have to agree.
            if (mapVertexSemanticToDataSemantic(element.usage_) == parameter.semantic &&
                element.usageIndex_ == static_cast<uint8_t>(parameter.semanticIndex) &&
                (componentType == parameter.componentType || element.type_ == UNUSED)) {
                provided = true;
                break;
            }
        }
        if (!provided) {
            return false;
        }
    }
    return true;
}

// Needs both weights and indices, in any order; one without the other does not count as skinned.
bool PrimitiveVertexFormat::isSkinned(VertexShaderInputSignature signature) {
    bool weights = false;
    bool indices = false;
    for (const VertexShaderInputParameter& parameter : signature) {
        weights |= parameter.semantic == DATA_SEMANTIC_BLEND_WEIGHTS;
        indices |= parameter.semantic == DATA_SEMANTIC_BLEND_INDICES;
    }
    return weights && indices;
}

// Looks for a second texture coordinate that is a single float, as in the "r" layouts with FLOAT1
// at TEXCOORD 1. Mask 1 means the first component alone, so an ordinary second UV set with mask 3
// does not qualify.
bool PrimitiveVertexFormat::isWire(VertexShaderInputSignature signature) {
    for (const VertexShaderInputParameter& parameter : signature) {
        if (parameter.semantic == DATA_SEMANTIC_TEXCOORD && parameter.semanticIndex == 1 &&
            parameter.componentType == COMPONENT_FLOAT && parameter.componentMask == 1) {
            return true;
        }
    }
    return false;
}

namespace {

// Mask 3 is the first two components, 1 + 2, and must match exactly: a one-component or
// three-component coordinate is not a UV set.
bool isUVSet(const VertexShaderInputParameter& parameter) {
    return parameter.semantic == DATA_SEMANTIC_TEXCOORD && parameter.componentType == COMPONENT_FLOAT &&
           parameter.componentMask == 3;
}

} // namespace

// Counts two-component sets whatever their index. With mask 3 at TEXCOORD 0 and mask 1 at TEXCOORD
// 1 the result is 1.
uint32_t PrimitiveVertexFormat::getUVSetsCount(VertexShaderInputSignature signature) {
    uint32_t count = 0;
    for (const VertexShaderInputParameter& parameter : signature) {
        count += isUVSet(parameter) ? 1 : 0;
    }
    return count;
}

// The index is the semantic index, not a position among the sets: a signature whose sole set is at
// TEXCOORD 1 has a count of 1 but no set 0.
bool PrimitiveVertexFormat::hasUVSet(VertexShaderInputSignature signature, uint32_t index) {
    for (const VertexShaderInputParameter& parameter : signature) {
        if (isUVSet(parameter) && parameter.semanticIndex == index) {
            return true;
        }
    }
    return false;
}

// Wire signatures are settled first because the compatibility check ignores component masks, so it
// cannot tell a one-component TEXCOORD 1 from a two-component one.
const PrimitiveVertexFormat* PrimitiveVertexFormat::getMostCompatibleFormat(VertexShaderInputSignature signature) {
    ZQ_GUARD;
    if (isWire(signature)) {
        // These names must equal what init builds: "set3/" + "xyznuviiiwwr" + "pc" gives the
        // first. The record found is returned without a compatibility check.
        return isSkinned(signature) ? findByGPUFormatName("set3/xyznuviiiwwrpc")
                                    : findByGPUFormatName("set3/xyznuvrpc");
    }
    // The first fit wins, so formats registered after init are considered after all the built-in
    // ones. Null means that no record fits.
    for (const PrimitiveVertexFormat& record : records()) {
        if (record.isCompatibleWithVSSignature(signature)) {
            return &record;
        }
    }
    return nullptr;
}

} // namespace Tavi
