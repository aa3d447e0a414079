/*
 * Builds recorded draw commands and checks them with assertions while they are recorded, so that
 * bad input shows up at the recording call. Each constructor first copies the frame buffer, the
 * pipeline binding and the vertex streams through the list's memory, then runs the checks on its
 * own copies. Direct draws have their vertex, instance and index ranges checked to the end.
 * Indirect draws keep their counts in a buffer, so only the first vertex of the streams and the
 * extent of the argument block are checked. The hazard search is shared by graphics and compute
 * bindings and reports a view that is read and written at once.
 */
#include "ari/command_draw.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <utility>

#include "ari/buffer.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/command_list.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/index_buffer_utilities.hpp"
#include "ari/resource_view.hpp"
#include "ari/vertex_declaration.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "recorded_copies.hpp"
#include "uniform_data_check.hpp"
#include "view_hazards.hpp"

namespace ari {

void checkUniformData(const UniformBufferDataPair& pair) {
    ZQ_GUARD;
    // The pair was checked against its buffer when it was made; the buffer is not read here.
    RQ_ASSERT_TEXT(pair.isBound(), "pair.isBound()");
}

namespace {

// The first kind of written view that a read view of the slices meets; `targets` is null for a
// dispatch.
ReadWriteHazard findHazard(std::span<const ShaderResourceViews> reads, const FrameBuffer* targets,
                           std::span<const UnorderedAccessViews> unorderedAccess) {
    ZQ_GUARD;
    // A dispatch has no targets, so dsv stays null and the target tests below are skipped as a
    // whole.
    const DepthStencilView* dsv = targets == nullptr ? nullptr : targets->getDepthStencil();
    // The search stops at the first read view that meets a written one, so the result follows the
    // order of the reads. If the first view overlaps an unordered-access view and the second a
    // render target, the answer is UNORDERED_ACCESS.
    for (const ShaderResourceViews& slice : reads) {
        for (const ShaderResourceView* srv : slice) {
            // Shader-resource slots may be left empty, and an empty one reads nothing that could
            // collide.
            if (srv == nullptr) {
                continue;
            }
            if (targets != nullptr) {
                // Render target slots can have gaps, so the loop runs over the full range and
                // steps over null entries instead of stopping at the first.
                for (uint32_t index = 0; index < MAX_CONCURRENT_RTS; ++index) {
                    const RenderTargetView* rtv = targets->getRenderTarget(index);
                    if (rtv != nullptr && checkViewOverlap(*srv, *rtv)) {
                        return ReadWriteHazard::RENDER_TARGET;
                    }
                }
                // A depth target whose depth is read-only is not written (checkWritableDepthOverlap).
                if (dsv != nullptr && checkWritableDepthOverlap(*srv, *dsv)) {
                    return ReadWriteHazard::DEPTH_TARGET;
                }
            }
            // The reads of one stage are compared with the writes of all stages passed in, so a
            // view read by the vertex stage and written by the pixel stage is found too.
            for (const UnorderedAccessViews& uavs : unorderedAccess) {
                for (const UnorderedAccessView* uav : uavs) {
                    if (uav != nullptr && checkViewOverlap(*srv, *uav)) {
                        return ReadWriteHazard::UNORDERED_ACCESS;
                    }
                }
            }
        }
    }
    return ReadWriteHazard::NONE;
}

// The first `count` entries of a binding array, which must hold them.
template <class T>
ZQ::BufferPtr<T> firstEntries(const ZQ::BufferPtr<T>& all, uint32_t count) {
    // The array may be longer than count but not shorter, as the slice made below covers count
    // entries from its start.
    RQ_ASSERT(count <= all.size());
    return count == 0 ? ZQ::BufferPtr<T>() : ZQ::BufferPtr<T>(all.data(), count);
}

} // namespace

// Gathers the views stage by stage and leaves the comparison to findHazard. The result is only
// returned here; the draw constructors pass it to checkNoReadWriteHazard, which asserts on it.
ReadWriteHazard findReadWriteHazard(const GraphicsPipelineStateBinding& binding, const FrameBuffer& frameBuffer) {
    ZQ_GUARD;
    // The same five stages stand in GRAPHICS_STAGES further down, which checkStageBindings walks.
    // A change to one list has to be made in the other, or a stage is checked for bindings but not
    // for hazards.
    constexpr PipelineStage stages[] = {PipelineStage::Vertex, PipelineStage::Hull, PipelineStage::Domain,
                                        PipelineStage::Geometry, PipelineStage::Pixel};
    std::array<ShaderResourceViews, std::size(stages)> reads;
    std::array<UnorderedAccessViews, std::size(stages)> writes;
    for (size_t index = 0; index < std::size(stages); ++index) {
        // The slices taken from stageBinding are used after it has gone out of scope at the end of
        // the iteration, so they must not depend on the StageBinding object itself.
        const GraphicsPipelineStateBinding::StageBinding stageBinding = binding.getStageBinding(stages[index]);
        reads[index] = stageBinding.getSRVs();
        writes[index] = stageBinding.getUAVs();
    }
    return findHazard(reads, &frameBuffer, writes);
}

// Compute has a single stage, so one slice of reads is compared with one slice of writes. The
// binding must have a pipeline state, which is dereferenced without a check.
ReadWriteHazard findReadWriteHazard(const ComputePipelineStateBinding& binding) {
    ZQ_GUARD;
    const ComputePipelineState& pipelineState = *binding.getPipelineState();
    // Only the slots the pipeline state counts take part. With 3 counted views in an array of 8,
    // entries 3 to 7 cannot raise a hazard.
    const std::array<ShaderResourceViews, 1> reads{firstEntries(binding.getSRVs(), pipelineState.getNumSRVs())};
    const std::array<UnorderedAccessViews, 1> writes{firstEntries(binding.getUAVs(), pipelineState.getNumUAVs())};
    return findHazard(reads, nullptr, writes);
}

// Turns the result of a search into an assertion with a text for its kind. The return after each
// assertion keeps control from running into the next case should the assertion let execution go
// on.
void checkNoReadWriteHazard(ReadWriteHazard hazard) {
    ZQ_GUARD;
    switch (hazard) {
    case ReadWriteHazard::NONE:
        return;
    case ReadWriteHazard::RENDER_TARGET:
        RQ_ASSERT_TEXT(false, "a view the record reads is no render target it writes");
        return;
    case ReadWriteHazard::DEPTH_TARGET:
        RQ_ASSERT_TEXT(false, "a view the record reads is no depth target it writes");
        return;
    case ReadWriteHazard::UNORDERED_ACCESS:
        RQ_ASSERT_TEXT(false, "a view the record reads is no unordered-access view it writes");
        return;
    }
    // Reached only by a value outside the four enumerators handled above.
    RQ_ASSERT_TEXT(false, "a known hazard");
}

// Rebuilds the binding in list memory with its four arrays passed through copyOf, while the
// pipeline state pointer is handed on as it is. The arrays hold pointers to views, so the
// resources behind them must stay alive for as long as the command is used.
const GraphicsPipelineStateBinding* copyBinding(ListMemory& listMemory, const GraphicsPipelineStateBinding* binding) {
    ZQ_GUARD;
    // Null is passed through because the constructors call this in their initialiser lists, before
    // their bodies get to assert that the binding is there.
    if (binding == nullptr) {
        return nullptr;
    }
    return listMemory.make<GraphicsPipelineStateBinding>(
        binding->getPipelineState(), listMemory.copyOf(binding->getUBufferDataPairs()),
        listMemory.copyOf(binding->getSRVs()), listMemory.copyOf(binding->getSamplers()),
        listMemory.copyOf(binding->getUAVs()));
}

// Works as the graphics overload does, null included, for a compute binding.
const ComputePipelineStateBinding* copyBinding(ListMemory& listMemory, const ComputePipelineStateBinding* binding) {
    ZQ_GUARD;
    if (binding == nullptr) {
        return nullptr;
    }
    return listMemory.make<ComputePipelineStateBinding>(
        binding->getPipelineState(), listMemory.copyOf(binding->getUBufferDataPairs()),
        listMemory.copyOf(binding->getSRVs()), listMemory.copyOf(binding->getSamplers()),
        listMemory.copyOf(binding->getUAVs()));
}

// Gives back a value whose additional streams lie in list memory, so that the command does not
// lean on the array the caller passed in.
PackedVertexStreams copyStreams(ListMemory& listMemory, const PackedVertexStreams& streams) {
    ZQ_GUARD;
    if (!streams.usingAdditionalStreams()) {
        return streams; // held whole in the value
    }
    PackedVertexStreams copy;
    // Stream 0 and its offset are kept in the value itself and are handed over as a pair; the
    // remaining streams come from the copied array.
    copy.initBig({streams.getPackedStream(0), streams.getOffset(0)}, listMemory.copyOf(streams.getAdditionalStreams()));
    return copy;
}

namespace {

// The stages checkStageBindings visits, the same set findReadWriteHazard collects views from.
constexpr PipelineStage GRAPHICS_STAGES[] = {PipelineStage::Vertex, PipelineStage::Hull, PipelineStage::Domain,
                                             PipelineStage::Geometry, PipelineStage::Pixel};

// Every uniform buffer and sampler a graphics stage uses is bound, each uniform buffer holds the
// data the device writes into it, and every unordered-access view from the stage's lowest slot on
// is bound; shader-resource views may be missing. Direct and indirect draws alike go through here.
void checkStageBindings(const GraphicsPipelineStateBinding& binding) {
    ZQ_GUARD;
    for (const PipelineStage stage : GRAPHICS_STAGES) {
        const GraphicsPipelineStateBinding::StageBinding stageBinding = binding.getStageBinding(stage);
        for (uint32_t idx = 0; idx < stageBinding.getNumUBufferDataPairSlots(); ++idx) {
            checkUniformData(stageBinding.getUBufferDataPair(idx));
        }
        // A missing sampler fails here, whereas a missing shader-resource view is accepted and
        // later skipped by findHazard.
        for (uint32_t idx = 0; idx < stageBinding.getNumSamplerSlots(); ++idx) {
            RQ_ASSERT_TEXT(stageBinding.getSampler(idx) != nullptr, "stageBinding.getSampler( idx ) != nullptr");
        }
        // Slots below the stage's lowest one are not asked for. With a lowest slot of 2 and 4
        // slots in all, slots 2 and 3 must be bound and 0 and 1 may be null.
        for (uint32_t idx = stageBinding.getStageInfo().getLowestUAVSlot(); idx < stageBinding.getNumUAVSlots();
             ++idx) {
            RQ_ASSERT_TEXT(stageBinding.getUAV(idx) != nullptr, "stageBinding.getUAV( idx ) != nullptr");
        }
    }
}

// Decides whether a direct draw is checked as instanced. The answer comes from the declaration and
// not from the instance count: a draw of 5 instances whose streams are all per-vertex counts as
// not instanced. A null declaration gives false.
bool hasInstanceData(const VertexDeclaration* declaration) {
    return declaration != nullptr &&
           std::any_of(declaration->getStreamInfos().begin(), declaration->getStreamInfos().end(),
                       [](const StreamInfo& info) {
                           return info.progressionMode_ == VertexInputProgressionMode::INSTANCE_DATA;
                       });
}

// Whether an element of the declaration reads stream `slot`.
bool readsStream(const VertexDeclaration& declaration, uint32_t slot) {
    for (const VertexElement& element : declaration.getElements()) {
        // The terminator ends the list, so entries stored after it do not count as reads.
        if (element == VERTEXELEMENT_TERMINATOR) {
            return false;
        }
        if (element.stream_ == slot) {
            return true;
        }
    }
    return false;
}

// The end of a buffer range must not pass the buffer's size. The range ends are computed in 64 bits
// from 32-bit operands, so no sum or product can wrap around into range.
bool endsInside(int64_t end, uint64_t bufferSize) { return std::cmp_less_equal(end, bufferSize); }

// The end of the bytes a stream reads for `count` elements from element `first`: the last element
// starts `stride` bytes after the one before it and spans the stream's declared vertex, and a
// stride of 0 reads that one vertex for every element. Nothing is read for no elements.
int64_t streamReadEnd(int64_t offset, int64_t first, int64_t count, int64_t stride, int64_t vertexSize) {
    // With offset 16, first 2, count 3, stride 32 and a 24-byte vertex the end is 16 + 4 * 32 + 32
    // = 176; the larger of stride and vertex size is taken for the last element. With stride 0 it
    // is 16 + 0 + 24 = 40, whatever the count above zero.
    return count == 0 ? offset : offset + (first + count - 1) * stride + std::max(stride, vertexSize);
}

// Each bound vertex buffer holds the vertices (or instances) the draw reads from it. Vertex
// indices are end-exclusive: the maximum is one past the last vertex read. A draw that is not
// instanced still draws one instance, and the instance data of instance i is the element
// `startInstance + i / step rate`.
void checkVertexStreams(const GraphicsPipelineState& pipelineState, const PackedVertexStreams& vertexStreams,
                        int64_t minVertexIndex, int64_t maxVertexIndex, bool isInstanced, int32_t instanceCount,
                        uint32_t startInstance) {
    ZQ_GUARD;
    // A negative index would put the start before the stream's offset, which the end comparisons
    // further down would not notice.
    RQ_ASSERT(0 <= minVertexIndex);
    RQ_ASSERT(minVertexIndex <= maxVertexIndex);
    const VertexDeclaration* declaration = pipelineState.getVertexDeclaration();
    // Without a declaration no stream is read, so the streams need not even be initialised.
    if (declaration == nullptr) {
        return;
    }
    RQ_ASSERT(vertexStreams.isInited());
    const StreamInfoList& streamInfos = declaration->getStreamInfos();
    for (int32_t i = 0; i < vertexStreams.getNumStreams(); ++i) {
        const PackedVertexStream stream = vertexStreams.getPackedStream(i);
        const Buffer* buffer = stream.getBuffer();
        // An unbound stream is passed over here; checkVertexDeclaration asserts if an element
        // reads from it.
        if (buffer == nullptr) {
            continue;
        }
        // Streams are stored packed, so the index i and the slot differ as soon as a slot is left
        // out. The declaration speaks of slots, and the lookups below must use the slot.
        const uint32_t slot = stream.getBindSlot();
        const auto found = std::find_if(streamInfos.begin(), streamInfos.end(),
                                        [slot](const StreamInfo& info) { return info.stream_ == slot; });
        // Stream 0 carries its information; another stream the declaration gives none is per-vertex
        // data, one vertex a step, and checked as such.
        RQ_ASSERT(found != streamInfos.end() || slot != 0);
        if (found == streamInfos.end() && !readsStream(*declaration, slot)) {
            continue; // no element reads it: the device reads nothing from it
        }
        // Stands in when the declaration has no entry for the slot. Its step rate of 1 satisfies
        // the rate assertions at the end of the loop, both instanced and not.
        const StreamInfo perVertex(static_cast<uint16_t>(slot), VertexInputProgressionMode::VERTEX_DATA, 1);
        const StreamInfo* streamInfo = found != streamInfos.end() ? &*found : &perVertex;
        const int64_t bufferStride = stream.getStride();
        const uint64_t bufferSize = buffer->getSizeInBytes();
        const int64_t offset = vertexStreams.getOffset(i);
        // The size comes from the declared elements and not from the stride, which may be 0 or
        // larger than the vertex.
        const int64_t vertexSize =
            VertexDeclaration::computeStreamDataSize(declaration->getElements(), static_cast<int32_t>(slot));
        if (streamInfo->progressionMode_ == VertexInputProgressionMode::INSTANCE_DATA) {
            const bool isInstanceData = true;
            // Both callers derive isInstanced from this same declaration with hasInstanceData, so
            // an instance stream found here goes with a true flag.
            RQ_ASSERT(!isInstanceData || isInstanced);
            // The rate is the divisor two lines on, so zero has to be ruled out first.
            RQ_ASSERT(0 < streamInfo->instanceDataStepRate_);
            const int64_t stepRate = streamInfo->instanceDataStepRate_;
            // A count of 0 is checked as if one instance were drawn.
            const int64_t instancesDrawn = std::max<int64_t>(instanceCount, 1);
            // Rounds up to whole elements: 7 instances at a rate of 3 give (6 + 3) / 3 = 3
            // elements, used by instances 0 to 2, 3 to 5 and 6.
            const int64_t dataSetsRequired = (instancesDrawn - 1 + stepRate) / stepRate;
            // startInstance counts elements and is not divided by the step rate. Starting at 4
            // with 3 elements, offset 0 and a stride and vertex of 16 bytes, the read ends at (4 +
            // 3 - 1) * 16 + 16 = 112.
            RQ_ASSERT_TEXT(
                endsInside(streamReadEnd(offset, startInstance, dataSetsRequired, bufferStride, vertexSize),
                           bufferSize),
                "streamReadEnd( offset, startInstance, dataSetsRequired, bufferStride, vertexSize ) <= bufferSize");
            // The vertex range says nothing about a stream that advances by instance, so the
            // checks below are left out for it.
            continue;
        }
        // The start is checked on its own, so it must lie within the buffer even when the range is
        // empty and nothing is drawn.
        RQ_ASSERT_TEXT(endsInside(offset + minVertexIndex * bufferStride, bufferSize),
                       "( vertexStreams.getOffset( i ) + ( minVertexIndex * bufferStride ) ) <= "
                       "static_cast<ssize_t>( bufferSize )");
        // The maximum is exclusive, so this product already covers the last vertex's stride:
        // vertices 0 to 99 at 20 bytes end at 100 * 20 = 2000.
        RQ_ASSERT_TEXT(endsInside(offset + maxVertexIndex * bufferStride, bufferSize),
                       "( vertexStreams.getOffset( i ) + ( maxVertexIndex * bufferStride ) ) <= "
                       "static_cast<ssize_t>( bufferSize )");
        // Adds what the two products above miss when the vertex is larger than the stride. At
        // stride 0 they see the offset alone, while a 24-byte vertex reads on to offset + 24.
        RQ_ASSERT_TEXT(
            endsInside(streamReadEnd(offset, minVertexIndex, maxVertexIndex - minVertexIndex, bufferStride, vertexSize),
                       bufferSize),
            "streamReadEnd( offset, minVertexIndex, maxVertexIndex - minVertexIndex, bufferStride, "
            "vertexSize ) <= bufferSize");
        // Instance streams have left the loop by now, so an instanced draw comes down to requiring
        // a rate of 1 from its per-vertex streams. A draw that is not instanced also accepts 0.
        if (isInstanced) {
            RQ_ASSERT_TEXT(streamInfo->progressionMode_ == VertexInputProgressionMode::INSTANCE_DATA ||
                               streamInfo->instanceDataStepRate_ == 1,
                           "( ( streamInfo->progressionMode_ == ari::VertexInputProgressionMode::INSTANCE_DATA ) || "
                           "( streamInfo->instanceDataStepRate_ == 1 ) ) && \"Streams other than 0 must have a step "
                           "rate of 1 or have INSTANCE_DATA set for stream\" \"progression mode in instanced "
                           "draws.\"");
        } else {
            RQ_ASSERT_TEXT(streamInfo->instanceDataStepRate_ == 1 || streamInfo->instanceDataStepRate_ == 0,
                           "( ( streamInfo->instanceDataStepRate_ == 1 ) || ( streamInfo->instanceDataStepRate_ == 0 "
                           ") ) && \"Expected non-instanced. \"");
        }
    }
}

// The indices a direct indexed draw reads lie inside its index buffer, which is bound.
void checkIndexRange(const Buffer* indexBuffer, int64_t startIndex, int64_t numIndices) {
    ZQ_GUARD;
    // Comes first because the next two assertions read from the buffer.
    RQ_ASSERT(indexBuffer);
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(indexBuffer->getBindTypes(), BindType::INDEX_BUFFER),
                   "ZQ::containsAllFlags( indexBuffer->getBindTypes(), BindType::INDEX_BUFFER )");
    // The sum is made in 64 bits, so two large 32-bit values cannot wrap. A start of 300 and 36
    // indices need room for 336. Negative values would pass this comparison, which is why the
    // constructor asserts on its arguments before calling.
    RQ_ASSERT_TEXT(std::cmp_less_equal(startIndex + numIndices, getMaxNumIndices(*indexBuffer)),
                   "startIndex + numIndices <= getMaxNumIndices( *indexBuffer )");
}

// Every element of the vertex declaration reads a bound stream, inside the stream's vertex, and a
// bound stream's stride (when not 0) covers the declared vertex. The stream's first vertex lies
// inside its buffer: an indirect draw's counts are known only to the device, but whatever it
// draws reads that vertex, and a direct draw's counts are checked to their end as well.
void checkVertexDeclaration(const GraphicsPipelineState& pipelineState, const PackedVertexStreams& vertexStreams) {
    ZQ_GUARD;
    const VertexDeclaration* declaration = pipelineState.getVertexDeclaration();
    if (declaration == nullptr) {
        return;
    }
    const VertexElementList& elements = declaration->getElements();
    for (const VertexElement& vertDecElement : elements) {
        // The entries after the terminator are not part of the layout.
        if (vertDecElement == VERTEXELEMENT_TERMINATOR) {
            break;
        }
        RQ_ASSERT(vertDecElement.method_ == 0);
        const int64_t streamSlot = vertDecElement.stream_;
        RQ_ASSERT(0 <= streamSlot);
        RQ_ASSERT_TEXT(streamSlot < static_cast<int64_t>(ari::MAX_VERTEX_STREAMS),
                       "streamSlot < static_cast<int64_t>( ari::MAX_VERTEX_STREAMS )");
        // Looks for the packed position of the element's slot. If slots 0 and 3 are in use they
        // sit at positions 0 and 1, so the slot cannot serve as an index.
        uint32_t packedStreamIndex = 0;
        const int32_t numStreams = vertexStreams.getNumStreams();
        // The bound is tested before the stream is fetched; the other order would ask for a stream
        // past the end when the slot is not there.
        while (static_cast<int32_t>(packedStreamIndex) < numStreams &&
               vertexStreams.getPackedStream(static_cast<int32_t>(packedStreamIndex)).getBindSlot() != streamSlot) {
            ++packedStreamIndex;
        }
        // A device fetches the element from the stream's buffer: the stream is bound.
        RQ_ASSERT_TEXT(static_cast<int32_t>(packedStreamIndex) < numStreams &&
                           vertexStreams.getPackedStream(static_cast<int32_t>(packedStreamIndex)).getBuffer() !=
                               nullptr,
                       "the stream an element reads is bound");
        {
            // The bytes the declaration needs from one vertex of this stream, summed up over the
            // whole element list and not just for the current element.
            const int32_t minStride =
                VertexDeclaration::computeStreamDataSize(elements, static_cast<int32_t>(streamSlot));
            const int64_t streamStride =
                vertexStreams.getPackedStream(static_cast<int32_t>(packedStreamIndex)).getStride();
            RQ_ASSERT(vertDecElement.offset_ < minStride);
            // Stride 0 is let through because it repeats a single vertex; any other stride smaller
            // than the vertex would make neighbouring vertices overlap.
            RQ_ASSERT_TEXT((streamStride == 0) || (streamStride >= minStride),
                           "( streamStride == 0 ) || ( streamStride >= minStride )");
            const PackedVertexStream stream = vertexStreams.getPackedStream(static_cast<int32_t>(packedStreamIndex));
            // An offset of 64 and a 24-byte vertex need a buffer of at least 88 bytes. The offset
            // is widened before the addition, and the buffer was asserted to be non-null above.
            RQ_ASSERT_TEXT(
                endsInside(int64_t{vertexStreams.getOffset(static_cast<int32_t>(packedStreamIndex))} + minStride,
                           stream.getBuffer()->getSizeInBytes()),
                "the first vertex a stream holds lies inside its buffer");
        }
        RQ_ASSERT(packedStreamIndex < ari::MAX_VERTEX_STREAMS);
    }
}

void checkFrameBufferValid(const FrameBuffer& frameBuffer) { frameBuffer.assertValid(true); }

// Dereferences the binding's pipeline state, so the constructors assert the binding and the frame
// buffer before they call it.
void checkPipelineCompatible(const GraphicsPipelineStateBinding& binding, const FrameBuffer& frameBuffer) {
    RQ_ASSERT_TEXT(isPipelineCompatibleWithFrameBuffer(*binding.getPipelineState(), frameBuffer),
                   "isPipelineCompatibleWithFrameBuffer( *pipelineStateBinding_->getPipelineState(), *frameBuffer_ )");
}

} // namespace

// Size of one argument block, counted in 4-byte values: 20 bytes for an indexed draw, 16 for a
// plain draw and 12 for a dispatch. An unknown command asserts and yields 0.
uint32_t getIndirectArgumentBytes(IndirectCommand command) {
    switch (command) {
    case IndirectCommand::DrawIndexed:
        return 5 * 4;
    case IndirectCommand::Draw:
        return 4 * 4;
    case IndirectCommand::Dispatch:
        return 3 * 4;
    }
    RQ_ASSERT_TEXT(false, "a known indirect command");
    return 0;
}

// Checks the place the arguments are read from, not their values, which are not looked at here. An
// indexed draw at offset 40 needs a buffer of at least 60 bytes.
void assertIndirectParams(const IndirectParams& indirect_, IndirectCommand command) {
    ZQ_GUARD;
    RQ_ASSERT(indirect_.indirectParamsBuffer_);
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(indirect_.indirectParamsBuffer_->getSpecialFlags(),
                                        BufferSpecialFlags::DRAW_INDIRECT_ARGS),
                   "ZQ::containsAllFlags( indirect_.indirectParamsBuffer_->getSpecialFlags(), "
                   "BufferSpecialFlags::DRAW_INDIRECT_ARGS )");
    // Needed beside the two checks that follow: an offset of -20 is a multiple of 4, and for an
    // indexed draw it ends at -20 + 20 = 0, so both would accept it.
    RQ_ASSERT(indirect_.indirectParamsOffset_ >= 0);
    RQ_ASSERT_TEXT((indirect_.indirectParamsOffset_ % 4) == 0, "( indirect_.indirectParamsOffset_ % 4 ) == 0");
    // The device reads the whole argument block from the offset.
    RQ_ASSERT_TEXT(endsInside(int64_t{indirect_.indirectParamsOffset_} + getIndirectArgumentBytes(command),
                              indirect_.indirectParamsBuffer_->getSizeInBytes()),
                   "indirectParamsOffset_ + getIndirectArgumentBytes( command ) <= bufferSize");
}

// Records a direct indexed draw. The copies are made in the initialiser list, before the
// assertions run, and the body then checks the members, so what is checked is what the command
// holds. The index buffer is kept as a plain pointer and has to outlive the command's use.
CommandDrawIndexedPrimitive::CommandDrawIndexedPrimitive(ListMemory& listMemory, const FrameBuffer* frameBuffer,
                                                         const GraphicsPipelineStateBinding* pipelineStateBinding,
                                                         Buffer* indexBuffer, const PackedVertexStreams& vertexStreams,
                                                         int32_t baseVertexIndex, int32_t minIndex, int32_t numVertices,
                                                         int32_t startIndex, int32_t primitiveCount,
                                                         int32_t instanceCount, uint32_t startInstance)
    : Command(CmdType), frameBuffer_(listMemory.copyOf(frameBuffer)),
      pipelineStateBinding_(copyBinding(listMemory, pipelineStateBinding)), indexBuffer_(indexBuffer),
      vertexStreams_(copyStreams(listMemory, vertexStreams)), direct_{baseVertexIndex, minIndex, numVertices,
                                                                      startIndex, primitiveCount},
      instanceCount_(instanceCount), startInstance_(startInstance) {
    ZQ_GUARD;
    // Zero is allowed, but a negative count is not: the indirect constructor stores -1 in the same
    // member.
    RQ_ASSERT(instanceCount >= 0);
    RQ_ASSERT(frameBuffer_);
    RQ_ASSERT(pipelineStateBinding_);
    RQ_ASSERT(0 <= direct_.minIndex_);
    RQ_ASSERT(0 <= direct_.numVertices_);
    RQ_ASSERT(0 <= direct_.startIndex_);
    RQ_ASSERT(0 <= direct_.primitiveCount_);
    const GraphicsPipelineState& pipelineState = *pipelineStateBinding_->getPipelineState();
    // The number of indices follows from the primitive type: 12 primitives of a triangle list read
    // 36 indices.
    const int32_t numIndices = getNumIndices(direct_.primitiveCount_, pipelineState.getPrimitiveType());
    checkFrameBufferValid(*frameBuffer_);
    checkPipelineCompatible(*pipelineStateBinding_, *frameBuffer_);
    checkStageBindings(*pipelineStateBinding_);
    // The base may be negative as long as the sum is not: -10 with a minimum index of 12 starts at
    // vertex 2, and 50 vertices then give the range 2 to 52, end excluded. Widening first keeps
    // large 32-bit values from overflowing.
    const int64_t minVertexIndex = int64_t{direct_.baseVertexIndex_} + direct_.minIndex_;
    const int64_t maxVertexIndex = minVertexIndex + direct_.numVertices_;
    checkVertexStreams(pipelineState, vertexStreams_, minVertexIndex, maxVertexIndex,
                       hasInstanceData(pipelineState.getVertexDeclaration()), instanceCount, startInstance);
    checkIndexRange(indexBuffer_, direct_.startIndex_, numIndices);
    // Catches what checkVertexStreams passes over, such as an element whose stream has no buffer.
    checkVertexDeclaration(pipelineState, vertexStreams_);
    checkNoReadWriteHazard(findReadWriteHazard(*pipelineStateBinding_, *frameBuffer_));
}

// Records an indexed draw whose counts lie in a buffer. The vertex and index range checks are left
// out for want of numbers, while bindings, declaration, hazards and the argument block are
// checked. instanceCount_ is set to -1, a value the direct constructor refuses.
CommandDrawIndexedPrimitive::CommandDrawIndexedPrimitive(ListMemory& listMemory, const FrameBuffer* frameBuffer,
                                                         const GraphicsPipelineStateBinding* pipelineStateBinding,
                                                         Buffer* indexBuffer, const PackedVertexStreams& vertexStreams,
                                                         Buffer* indirectParamsBuffer, int32_t indirectParamsOffset)
    : Command(CmdType), frameBuffer_(listMemory.copyOf(frameBuffer)),
      pipelineStateBinding_(copyBinding(listMemory, pipelineStateBinding)), indexBuffer_(indexBuffer),
      vertexStreams_(copyStreams(listMemory, vertexStreams)), indirect_{indirectParamsBuffer, indirectParamsOffset},
      instanceCount_(-1), startInstance_(0) {
    ZQ_GUARD;
    RQ_ASSERT(frameBuffer_);
    RQ_ASSERT(pipelineStateBinding_);
    checkPipelineCompatible(*pipelineStateBinding_, *frameBuffer_);
    checkFrameBufferValid(*frameBuffer_);
    checkStageBindings(*pipelineStateBinding_);
    RQ_ASSERT(indexBuffer_);
    // checkIndexRange would test this too but also needs a start and a count, so the bind type is
    // asserted here directly.
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(indexBuffer_->getBindTypes(), BindType::INDEX_BUFFER),
                   "ZQ::containsAllFlags( indexBuffer->getBindTypes(), BindType::INDEX_BUFFER )");
    checkVertexDeclaration(*pipelineStateBinding_->getPipelineState(), vertexStreams_);
    checkNoReadWriteHazard(findReadWriteHazard(*pipelineStateBinding_, *frameBuffer_));
    assertIndirectParams(indirect_, IndirectCommand::DrawIndexed);
}

// Asserts a direct draw, as the indirect constructor is given no vertex, index or primitive
// numbers. The getters that follow for the other direct values keep the same rule, so callers must
// ask isIndirectDraw first.
int32_t CommandDrawIndexedPrimitive::getBaseVertexIndex() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return direct_.baseVertexIndex_;
}

int32_t CommandDrawIndexedPrimitive::getMinIndex() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return direct_.minIndex_;
}

int32_t CommandDrawIndexedPrimitive::getNumVertices() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return direct_.numVertices_;
}

int32_t CommandDrawIndexedPrimitive::getStartIndex() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return direct_.startIndex_;
}

int32_t CommandDrawIndexedPrimitive::getPrimitiveCount() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return direct_.primitiveCount_;
}

// In an indirect draw the member holds -1, which is no count to draw with.
int32_t CommandDrawIndexedPrimitive::getInstanceCount() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return instanceCount_;
}

// Can be called for both kinds of draw: an indirect one gives the 0 set by its constructor.
uint32_t CommandDrawIndexedPrimitive::getStartInstance() const { return startInstance_; }

// The counterpart of the direct getters: a direct draw was given no argument buffer. The reference
// points into the command and is valid only as long as the command is.
const IndirectParams& CommandDrawIndexedPrimitive::getIndirectParams() const {
    ZQ_GUARD;
    RQ_ASSERT(isIndirectDraw());
    return indirect_;
}

// Records a direct draw without indices. The order is copy, argument assertions, then the shared
// checks, as for the indexed form, but the vertex range is derived from the primitive count
// because there is no index range to go by.
CommandDrawPrimitive::CommandDrawPrimitive(ListMemory& listMemory, const FrameBuffer* frameBuffer,
                                           const GraphicsPipelineStateBinding* pipelineStateBinding,
                                           const PackedVertexStreams& vertexStreams, int32_t startVertex,
                                           int32_t primitiveCount, int32_t instanceCount, uint32_t startInstance)
    : Command(CmdType), frameBuffer_(listMemory.copyOf(frameBuffer)),
      pipelineStateBinding_(copyBinding(listMemory, pipelineStateBinding)),
      vertexStreams_(copyStreams(listMemory, vertexStreams)), direct_{startVertex, primitiveCount},
      instanceCount_(instanceCount), startInstance_(startInstance) {
    ZQ_GUARD;
    RQ_ASSERT(instanceCount >= 0);
    RQ_ASSERT(frameBuffer_);
    RQ_ASSERT(pipelineStateBinding_);
    RQ_ASSERT(0 <= direct_.startVertex_);
    RQ_ASSERT(0 <= direct_.primitiveCount_);
    checkFrameBufferValid(*frameBuffer_);
    checkPipelineCompatible(*pipelineStateBinding_, *frameBuffer_);
    const GraphicsPipelineState& pipelineState = *pipelineStateBinding_->getPipelineState();
    // Without an index buffer each index stands for one vertex, so the same function gives the
    // vertex count. Four triangles of a list starting at vertex 6 use 12 vertices, the range 6 to
    // 18 with the end excluded.
    const int32_t numVertices = getNumIndices(direct_.primitiveCount_, pipelineState.getPrimitiveType());
    checkStageBindings(*pipelineStateBinding_);
    // Held in 64 bits so that adding the vertex count on the next line cannot overflow.
    const int64_t minVertexIndex = direct_.startVertex_;
    checkVertexStreams(pipelineState, vertexStreams_, minVertexIndex, minVertexIndex + numVertices,
                       hasInstanceData(pipelineState.getVertexDeclaration()), instanceCount, startInstance);
    checkVertexDeclaration(pipelineState, vertexStreams_);
    checkNoReadWriteHazard(findReadWriteHazard(*pipelineStateBinding_, *frameBuffer_));
}

// Records a draw without indices whose counts lie in a buffer. As in the indexed form, -1 and 0
// take the place of the instance values, and the streams are checked only up to their first
// vertex.
CommandDrawPrimitive::CommandDrawPrimitive(ListMemory& listMemory, const FrameBuffer* frameBuffer,
                                           const GraphicsPipelineStateBinding* pipelineStateBinding,
                                           const PackedVertexStreams& vertexStreams, Buffer* indirectParamsBuffer,
                                           int32_t indirectParamsOffset)
    : Command(CmdType), frameBuffer_(listMemory.copyOf(frameBuffer)),
      pipelineStateBinding_(copyBinding(listMemory, pipelineStateBinding)),
      vertexStreams_(copyStreams(listMemory, vertexStreams)), indirect_{indirectParamsBuffer, indirectParamsOffset},
      instanceCount_(-1), startInstance_(0) {
    ZQ_GUARD;
    RQ_ASSERT(frameBuffer_);
    checkFrameBufferValid(*frameBuffer_);
    RQ_ASSERT(pipelineStateBinding_);
    checkPipelineCompatible(*pipelineStateBinding_, *frameBuffer_);
    checkStageBindings(*pipelineStateBinding_);
    checkVertexDeclaration(*pipelineStateBinding_->getPipelineState(), vertexStreams_);
    checkNoReadWriteHazard(findReadWriteHazard(*pipelineStateBinding_, *frameBuffer_));
    // Asks for 16 bytes from the offset, one 4-byte value fewer than the indexed form.
    assertIndirectParams(indirect_, IndirectCommand::Draw);
}

// Asserts a direct draw, as do the primitive and instance count getters below; the start vertex of
// an indirect draw is in its argument buffer.
int32_t CommandDrawPrimitive::getStartVertex() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return direct_.startVertex_;
}

int32_t CommandDrawPrimitive::getPrimitiveCount() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return direct_.primitiveCount_;
}

int32_t CommandDrawPrimitive::getInstanceCount() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDraw());
    return instanceCount_;
}

// Gives 0 for an indirect draw and so needs no assertion on the kind.
uint32_t CommandDrawPrimitive::getStartInstance() const { return startInstance_; }

// For indirect draws only, and the reference lives no longer than the command.
const IndirectParams& CommandDrawPrimitive::getIndirectParams() const {
    ZQ_GUARD;
    RQ_ASSERT(isIndirectDraw());
    return indirect_;
}

} // namespace ari
