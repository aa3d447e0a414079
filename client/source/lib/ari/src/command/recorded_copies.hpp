#pragma once

#include "ari/command_list.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/packed_vertex_stream.hpp"

namespace ari {

// The copies a draw or dispatch record holds of what its caller gave it, made in the list's memory
// before any check reads them. A binding is copied with its four arrays (the copy has no writable
// view: its setters cannot be reached through the record's const pointer); streams are copied with
// the additional-stream array initBig referred to. Null stays null.
const GraphicsPipelineStateBinding* copyBinding(ListMemory& listMemory, const GraphicsPipelineStateBinding* binding);
const ComputePipelineStateBinding* copyBinding(ListMemory& listMemory, const ComputePipelineStateBinding* binding);
PackedVertexStreams copyStreams(ListMemory& listMemory, const PackedVertexStreams& streams);

} // namespace ari
