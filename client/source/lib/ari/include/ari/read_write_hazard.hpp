// Render API read/write hazards: whether a draw or a dispatch reads data that it also writes. A
// recorded draw or dispatch has none (its record refuses one); a caller whose views come from
// outside data asks first and skips the record.
#pragma once

#include <cstdint>

namespace ari {

class ComputePipelineStateBinding;
class FrameBuffer;
class GraphicsPipelineStateBinding;

// The kind of view a read view meets first.
enum class ReadWriteHazard : uint8_t {
    NONE,
    RENDER_TARGET,
    DEPTH_TARGET,
    UNORDERED_ACCESS,
};

// Whether a shader-resource view any stage of the binding reads shares a sub-resource or a byte with
// a view the draw writes: a render target of the frame buffer, its depth target unless its depth is
// read-only, or an unordered-access view of any stage.
ReadWriteHazard findReadWriteHazard(const GraphicsPipelineStateBinding& binding, const FrameBuffer& frameBuffer);
// The same for a dispatch: its shader-resource views against its unordered-access views.
ReadWriteHazard findReadWriteHazard(const ComputePipelineStateBinding& binding);

} // namespace ari
