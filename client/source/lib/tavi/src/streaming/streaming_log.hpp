// Log calls of texture streaming: printf-style messages to the program logger, category
// "TextureStreamer", at the named level.
#pragma once

#include "tavi_log.hpp"

#define STREAMING_LOG(level, ...) TAVI_LOG_IN("TextureStreamer", level, __VA_ARGS__)
