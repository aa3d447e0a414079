// The vertex format registry: every vertex format the engine accepts, pairing the source layout
// named in `.primitives` vertex sections (such as "xyznuvt") with the GPU layout of merged
// `.geometry` buffers ("set3/xyznuvtpc"), plus look-ups by name and by vertex-shader signature.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavi/vertex_format.hpp"

namespace Tavi {

// One input parameter of a vertex shader, as the material code describes it.
struct VertexShaderInputParameter {
    uint8_t semantic = 0; // data semantic (mapVertexSemanticToDataSemantic)
    uint32_t semanticIndex = 0;
    uint32_t componentType = 0; // 0 unknown, 1 u32, 2 s32, 3 float
    uint32_t registerIndex = 0; // not read by the queries here
    uint8_t componentMask = 0;  // bit 0 x, bit 1 y, bit 2 z, bit 3 w
};

using VertexShaderInputSignature = std::span<const VertexShaderInputParameter>;

class PrimitiveVertexFormat {
public:
    std::string m_formatName;    // source name, unique in the registry
    VertexFormat m_format;       // source layout
    std::string m_gpuFormatName; // GPU name, unique in the registry
    VertexFormat m_gpuFormat;    // GPU layout of merged buffers

    // The declarations of `m_gpuFormat`, plain and joined with the instance-data description, as
    // the declaration cache holds them at the call; null when the registry was started without
    // declarations (answered MAKES_NONE). Records keep no pointer to them: the cache owns them and
    // the render context's shut-down empties it, so each call asks the cache (which makes them
    // anew after a renderer restart). A pointer handed out stays valid until the cache is emptied.
    [[nodiscard]] VertexDeclarationAnswer vertexDeclaration() const;
    [[nodiscard]] VertexDeclarationAnswer instancedVertexDeclaration() const;

    // Starts the registry with the 13 built-in formats; with createDeclarations also creates
    // every record's declarations (needs a render context), and records hand them out from then
    // on. False when the device that makes objects refused a declaration (logged): the renderer
    // cannot start. A device that makes none leaves them to their first use. A second init is
    // fatal.
    static bool init(bool createDeclarations);
    // Stops the registry and drops every record; without init it is fatal. The registry may be
    // started again afterwards, with or without declarations.
    static void fini();

    // Appends a record; a source or GPU name that is already registered is fatal.
    static void registerFormat(std::string_view formatName, const VertexFormat& format, std::string_view gpuFormatName,
                               const VertexFormat& gpuFormat);

    // Exact, case-sensitive look-ups; null when nothing matches. Records stay valid until fini
    // and must not be kept across a registration.
    static const PrimitiveVertexFormat* findByFormatName(std::string_view formatName);
    static const PrimitiveVertexFormat* findByGPUFormatName(std::string_view gpuFormatName);

    // The registered format that best fits a vertex shader's input signature, or null.
    static const PrimitiveVertexFormat* getMostCompatibleFormat(VertexShaderInputSignature signature);

    bool isCompatibleWithVSSignature(VertexShaderInputSignature signature) const;

    static bool isSkinned(VertexShaderInputSignature signature);
    static bool isWire(VertexShaderInputSignature signature);
    static uint32_t getUVSetsCount(VertexShaderInputSignature signature);
    static bool hasUVSet(VertexShaderInputSignature signature, uint32_t index);

    // The registered records in registration order (for callers that walk them all).
    static const std::vector<PrimitiveVertexFormat>& formats();

private:
    // The registered records: `formats` and the finders hand out references and pointers into them
    // on any thread, so they are never destroyed (a thread the exit does not join may still read them).
    static std::vector<PrimitiveVertexFormat>& records();
    static std::atomic<bool> s_inited;
    static std::atomic<bool> s_withDeclarations;
};

// Element usage -> data semantic of a shader input parameter (9 for usages without one).
uint8_t mapVertexSemanticToDataSemantic(uint8_t usage);

// Vertex data type -> register component type (0 unknown, 1 u32, 2 s32, 3 float).
uint32_t vertexDataTypeToRegisterComponentType(uint8_t type);

} // namespace Tavi
