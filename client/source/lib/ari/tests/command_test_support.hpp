// A valid draw for the command tests, built the way a renderer records one: a colour target and a
// sampled depth target in a frame buffer, a pipeline with bindings in two stages, vertex, instance,
// index, uniform and argument buffers, and the binding arrays in the command list's memory. Each
// test changes one thing and records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ari/buffer.hpp"
#include "ari/command_draw.hpp"
#include "ari/command_list.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/resource_view.hpp"
#include "ari/sampler_state.hpp"
#include "ari/shader.hpp"
#include "ari/texture.hpp"
#include "ari/vertex_declaration.hpp"
#include "texture_test_support.hpp"

namespace ari_test {

// Constructs a T in the list's memory, as recorders place bindings and payload there.
template <class T, class... Args>
T* constructInList(ari::CommandList& list, Args&&... args) {
    return ::new (list.allocate(sizeof(T))) T(std::forward<Args>(args)...);
}

// Copies the elements into the list's memory and views them there.
template <class T>
ZQ::BufferPtr<const T> copyToList(ari::CommandList& list, const std::vector<T>& elements) {
    ZQ::BufferPtr<T> copy = list.allocateTyped<T>(elements.size());
    std::copy(elements.begin(), elements.end(), copy.begin());
    return copy;
}

// Owns the resources the tests make; everything goes before the fixture's own members do.
class Resources {
public:
    template <class T, class... Args>
    T* make(Args&&... args) {
        resources_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        return static_cast<T*>(resources_.back().get());
    }

    ari::Buffer* buffer(uint64_t size, ari::BindType bind,
                        ari::BufferSpecialFlags special = ari::BufferSpecialFlags::NONE,
                        ari::Pool pool = ari::Pool::GPU_READ_WRITE, ari::UsageFlags usage = ari::UsageFlags::NONE,
                        uint32_t indexElementSize = 0) {
        return make<ari::Buffer>(size, bind, pool, usage, special, 0, indexElementSize, "buffer");
    }

    ari::Texture* texture(ari::ResourceFormat format, ari::BindType bind, uint32_t width, uint32_t height,
                          uint32_t levels = 1, ari::ResourceType type = ari::ResourceType::TEXTURE) {
        return make<ari::Texture>(type, mipChain(levelDesc(type, format, bind, width, height), levels), 1, "texture");
    }

    ~Resources() {
        // Views before the textures and buffers they show.
        while (!resources_.empty()) {
            resources_.pop_back();
        }
    }

private:
    std::vector<std::unique_ptr<ari::Resource>> resources_;
};

// Vertex layout of the fixture: stream 0 holds 16-byte vertices (a 12-byte position and a 4-byte
// colour), stream 1 16-byte instance records.
inline ari::VertexElementList fixtureElements() {
    return {ari::VertexElement(0, 0, 2, 0, 0, 0), ari::VertexElement(0, 12, 0, 0, 10, 0),
            ari::VertexElement(1, 0, 3, 0, 5, 1), ari::VERTEXELEMENT_TERMINATOR};
}

inline ari::StreamInfoList fixtureStreamInfos() {
    return {ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1),
            ari::StreamInfo(1, ari::VertexInputProgressionMode::INSTANCE_DATA, 1)};
}

struct DrawFixture {
    static constexpr uint32_t SIZE = 64;
    static constexpr uint32_t STRIDE = 16;
    static constexpr uint32_t VERTICES = 100;
    static constexpr uint32_t INSTANCES = 10;

    Resources resources;
    ari::CommandList list{16, 4096};

    // Targets: the depth texture is also sampled (level 1 by the pixel stage).
    ari::Texture* colourTexture =
        resources.texture(ari::ResourceFormat::A8R8G8B8, ari::BindType::RENDER_TARGET, SIZE, SIZE);
    ari::Texture* depthTexture = resources.texture(
        ari::ResourceFormat::D24S8, ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE, SIZE, SIZE, 2);
    ari::Texture* sampledTexture =
        resources.texture(ari::ResourceFormat::A8R8G8B8, ari::BindType::SHADER_RESOURCE, SIZE, SIZE);
    ari::RenderTargetView* rtv =
        resources.make<ari::RenderTargetView>(colourTexture, ari::ResourceFormat::UNKNOWN, 0, 0, 1, "rtv");
    ari::DepthStencilView* dsv = resources.make<ari::DepthStencilView>(depthTexture, ari::ResourceFormat::UNKNOWN, 0, 0,
                                                                       1, ari::DSVReadOnlyFlags::NONE, "dsv");
    ari::ShaderResourceView* srv =
        resources.make<ari::ShaderResourceView>(sampledTexture, ari::ResourceFormat::A8R8G8B8, 0, 1, 0, 1, "srv");
    ari::ShaderResourceView* depthLevel1Srv =
        resources.make<ari::ShaderResourceView>(depthTexture, ari::ResourceFormat::D24S8, 1, 1, 0, 1, "depth srv");
    ari::Buffer* uavBuffer = resources.buffer(256, ari::BindType::UNORDERED_ACCESS);
    ari::UnorderedAccessView* uav =
        resources.make<ari::UnorderedAccessView>(uavBuffer, ari::ResourceFormat::R32F, 0, 64, false, "uav");
    ari::SamplerState* sampler =
        resources.make<ari::SamplerState>(0, 0, 0, 0, ari::SamplerFilterType::LINEAR, ari::SamplerFilterType::LINEAR,
                                          ari::SamplerFilterType::POINT, 0.0f, 0, 1, 0, "sampler");

    ari::Buffer* vertexBuffer = resources.buffer(VERTICES * STRIDE, ari::BindType::VERTEX_BUFFER);
    ari::Buffer* instanceBuffer = resources.buffer(INSTANCES * STRIDE, ari::BindType::VERTEX_BUFFER);
    ari::Buffer* indexBuffer = resources.buffer(600, ari::BindType::INDEX_BUFFER, ari::BufferSpecialFlags::NONE,
                                                ari::Pool::GPU_READ_WRITE, ari::UsageFlags::NONE, 2);
    ari::Buffer* uniformBuffer = resources.buffer(64, ari::BindType::UNIFORM_BUFFER);
    ari::Buffer* argsBuffer = resources.buffer(64, ari::BindType::NONE, ari::BufferSpecialFlags::DRAW_INDIRECT_ARGS);

    ari::Shader* vs = resources.make<ari::Shader>("vs");
    ari::Shader* ps = resources.make<ari::Shader>("ps");
    ari::Shader* cs = resources.make<ari::Shader>("cs");

    // The pipeline, made when a draw is recorded. Vertex stage: one uniform buffer and one SRV;
    // pixel stage: one uniform buffer, two SRVs, one sampler and one UAV.
    ari::GraphicsPipelineState::StageInfos stages = {
        ari::GraphicsPipelineState::StageInfo(vs, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0),
        {},
        {},
        {},
        ari::GraphicsPipelineState::StageInfo(ps, 2, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0)};
    ari::VertexElementList elements = fixtureElements();
    ari::StreamInfoList streamInfos = fixtureStreamInfos();
    bool withDeclaration = true;
    ari::PrimitiveType primitiveType = ari::PrimitiveType::TRIANGLE_LIST;
    ari::ResourceFormat pipelineDepthFormat = ari::ResourceFormat::D24S8;

    // The binding arrays, in list memory.
    uint8_t constants[64] = {};
    ZQ::BufferPtr<ari::UniformBufferDataPair> uBuffers = list.allocateTyped<ari::UniformBufferDataPair>(2);
    ZQ::BufferPtr<ari::ShaderResourceView*> srvs = list.allocateTyped<ari::ShaderResourceView*>(3);
    ZQ::BufferPtr<ari::SamplerState*> samplers = list.allocateTyped<ari::SamplerState*>(1);
    ZQ::BufferPtr<ari::UnorderedAccessView*> uavs = list.allocateTyped<ari::UnorderedAccessView*>(1);

    ari::FrameBuffer frameBuffer;
    ari::PackedVertexStreams streams;

    // The indexed draw's arguments: 100 triangles over vertices 0..99, ten instances.
    int32_t baseVertexIndex = 0;
    int32_t minIndex = 0;
    int32_t numVertices = VERTICES;
    int32_t startIndex = 0;
    int32_t primitiveCount = 100;
    int32_t instanceCount = INSTANCES;

    DrawFixture() {
        uBuffers[0] = ari::UniformBufferDataPair(uniformBuffer, constants, sizeof(constants), 1);
        uBuffers[1] = ari::UniformBufferDataPair(uniformBuffer, constants, sizeof(constants), 2);
        srvs[0] = srv;
        srvs[1] = srv;
        srvs[2] = depthLevel1Srv;
        samplers[0] = sampler;
        uavs[0] = uav;
        frameBuffer.setRenderTarget(0, rtv);
        frameBuffer.setDepthStencil(dsv);
        streams.initDouble({ari::PackedVertexStream(vertexBuffer, 0, STRIDE), 0},
                           {ari::PackedVertexStream(instanceBuffer, 1, STRIDE), 0});
    }

    const ari::GraphicsPipelineState* pipeline() {
        const ari::VertexDeclaration* declaration = nullptr;
        if (withDeclaration) {
            declaration = resources.make<ari::VertexDeclaration>(ari::VertexElementList(elements),
                                                                 ari::StreamInfoList(streamInfos), "declaration");
        }
        ari::GraphicsPipelineState::RenderTargetFormats formats{};
        formats[0] = ari::ResourceFormat::A8R8G8B8;
        return resources.make<ari::GraphicsPipelineState>(stages, declaration, primitiveType, ari::RenderState(), 1,
                                                          formats, pipelineDepthFormat, ari::MultisampleType::NONE, 0,
                                                          false, "pipeline");
    }

    const ari::GraphicsPipelineStateBinding* binding() {
        return constructInList<ari::GraphicsPipelineStateBinding>(list, pipeline(), uBuffers, srvs, samplers, uavs);
    }

    ari::CommandDrawIndexedPrimitive* recordIndexed(uint32_t startInstance = 0) {
        return list.emplace_back<ari::CommandDrawIndexedPrimitive>(&frameBuffer, binding(), indexBuffer, streams,
                                                                   baseVertexIndex, minIndex, numVertices, startIndex,
                                                                   primitiveCount, instanceCount, startInstance);
    }

    ari::CommandDrawIndexedPrimitive* recordIndexedIndirect(int32_t offset = 8) {
        return list.emplace_back<ari::CommandDrawIndexedPrimitive>(&frameBuffer, binding(), indexBuffer, streams,
                                                                   argsBuffer, offset);
    }

    // The non-indexed draw reads vertices startVertex.. by the primitive count.
    ari::CommandDrawPrimitive* recordPrimitive(int32_t startVertex, int32_t primitives) {
        return list.emplace_back<ari::CommandDrawPrimitive>(&frameBuffer, binding(), streams, startVertex, primitives,
                                                            instanceCount, 0u);
    }

    // A compute pipeline with one of each binding, bound from the fixture's arrays.
    const ari::ComputePipelineStateBinding* computeBinding() {
        const auto* state = resources.make<ari::ComputePipelineState>(cs, 1, 1, 1, 1, "compute");
        return constructInList<ari::ComputePipelineStateBinding>(list, state, uBuffers, srvs, samplers, uavs);
    }
};

} // namespace ari_test
