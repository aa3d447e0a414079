#pragma once

#include "ari/uniform_buffer_data_pair.hpp"

namespace ari {

// A uniform slot a pipeline uses is bound, and its buffer holds the data a device writes into it.
// The one check of uniform data for every draw and dispatch, direct or indirect.
void checkUniformData(const UniformBufferDataPair& pair);

} // namespace ari
