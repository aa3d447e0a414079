#pragma once

#include "ari/uniform_buffer_data_pair.hpp"

namespace ari {

// A uniform slot a pipeline uses is bound; that its buffer holds the data a device writes into it
// the pair holds from its making. The one check of uniform data for every draw and dispatch,
// direct or indirect; it reads the pair and never its buffer.
void checkUniformData(const UniformBufferDataPair& pair);

} // namespace ari
