// Render API draw commands: the indexed and the non-indexed draw, each in a direct form (counts in
// the record) and an indirect form (counts read by the GPU from a parameter buffer). Recording a
// draw validates it whole (targets, pipeline, bindings, vertex streams against the vertex
// declaration, read/write hazards between the views it reads and writes), so that a device
// executes it without checking again. A draw is made only by a command list (`emplace_back`), and
// it copies its frame buffer, its binding with the binding's arrays, and its additional-stream array
// into the list's memory before it checks them: what a device executes is what was checked, whatever
// the caller does with its own objects afterwards.
#pragma once

#include <cstdint>

#include "ari/command.hpp"
#include "ari/command_indirect_params.hpp"
#include "ari/packed_vertex_stream.hpp"

namespace ari {

class Buffer;
class FrameBuffer;
class GraphicsPipelineStateBinding;
class ListMemory;

class CommandDrawIndexedPrimitive : public Command {
public:
    static constexpr CommandType CmdType = CommandType::DrawIndexedPrimitive;

    // Direct form. The index buffer is not checked here and may be null.
    CommandDrawIndexedPrimitive(ListMemory& listMemory, const FrameBuffer* frameBuffer,
                                const GraphicsPipelineStateBinding* pipelineStateBinding, Buffer* indexBuffer,
                                const PackedVertexStreams& vertexStreams, int32_t baseVertexIndex, int32_t minIndex,
                                int32_t numVertices, int32_t startIndex, int32_t primitiveCount, int32_t instanceCount,
                                uint32_t startInstance);
    // Indirect form: the instance count is stored as -1 and the start instance as 0.
    CommandDrawIndexedPrimitive(ListMemory& listMemory, const FrameBuffer* frameBuffer,
                                const GraphicsPipelineStateBinding* pipelineStateBinding, Buffer* indexBuffer,
                                const PackedVertexStreams& vertexStreams, Buffer* indirectParamsBuffer,
                                int32_t indirectParamsOffset);

    // The record's own copies.
    const FrameBuffer* getFrameBuffer() const { return frameBuffer_; }
    const GraphicsPipelineStateBinding* getPipelineStateBinding() const { return pipelineStateBinding_; }
    Buffer* getIndexBuffer() const { return indexBuffer_; }
    const PackedVertexStreams& getVertexStreams() const { return vertexStreams_; }

    bool isIndirectDraw() const { return instanceCount_ < 0; }
    // The direct form's values.
    int32_t getBaseVertexIndex() const;
    int32_t getMinIndex() const;
    int32_t getNumVertices() const;
    int32_t getStartIndex() const;
    int32_t getPrimitiveCount() const;
    // 0 for a non-instanced draw.
    int32_t getInstanceCount() const;
    // Passed through unchecked.
    uint32_t getStartInstance() const;
    // The indirect form's argument block.
    const IndirectParams& getIndirectParams() const;

private:
    struct Direct {
        int32_t baseVertexIndex_;
        int32_t minIndex_;
        int32_t numVertices_;
        int32_t startIndex_;
        int32_t primitiveCount_;
    };

    // Copies in the list's memory.
    const FrameBuffer* frameBuffer_;
    const GraphicsPipelineStateBinding* pipelineStateBinding_;
    Buffer* indexBuffer_;
    PackedVertexStreams vertexStreams_;
    union {
        Direct direct_;
        IndirectParams indirect_;
    };
    int32_t instanceCount_;
    uint32_t startInstance_;
};

class CommandDrawPrimitive : public Command {
public:
    static constexpr CommandType CmdType = CommandType::DrawPrimitive;

    // Direct form.
    CommandDrawPrimitive(ListMemory& listMemory, const FrameBuffer* frameBuffer,
                         const GraphicsPipelineStateBinding* pipelineStateBinding,
                         const PackedVertexStreams& vertexStreams, int32_t startVertex, int32_t primitiveCount,
                         int32_t instanceCount, uint32_t startInstance);
    // Indirect form: the instance count is stored as -1 and the start instance as 0.
    CommandDrawPrimitive(ListMemory& listMemory, const FrameBuffer* frameBuffer,
                         const GraphicsPipelineStateBinding* pipelineStateBinding,
                         const PackedVertexStreams& vertexStreams, Buffer* indirectParamsBuffer,
                         int32_t indirectParamsOffset);

    // The record's own copies.
    const FrameBuffer* getFrameBuffer() const { return frameBuffer_; }
    const GraphicsPipelineStateBinding* getPipelineStateBinding() const { return pipelineStateBinding_; }
    const PackedVertexStreams& getVertexStreams() const { return vertexStreams_; }

    bool isIndirectDraw() const { return instanceCount_ < 0; }
    int32_t getStartVertex() const;
    int32_t getPrimitiveCount() const;
    int32_t getInstanceCount() const;
    uint32_t getStartInstance() const;
    const IndirectParams& getIndirectParams() const;

private:
    struct Direct {
        int32_t startVertex_;
        int32_t primitiveCount_;
    };

    // Copies in the list's memory.
    const FrameBuffer* frameBuffer_;
    const GraphicsPipelineStateBinding* pipelineStateBinding_;
    PackedVertexStreams vertexStreams_;
    union {
        Direct direct_;
        IndirectParams indirect_;
    };
    int32_t instanceCount_;
    uint32_t startInstance_;
};

} // namespace ari
