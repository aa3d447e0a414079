// The Oodle Data compression kit, as the pack files call it: one decompression entry point with
// the kit's call shape. The kit is not available on this platform, so the stand-in refuses every
// call (returns 0, the kit's failure result) until a decompressor is installed; tests install a
// codec of their own to drive the callers' whole road.
#pragma once

#include <cstdint>

namespace platform::oodle {

// The kit's decompression call: compressed bytes in, `rawLength` bytes out; returns the count
// of bytes written, 0 on failure. The arguments after `rawLength` are passed on unchanged.
using DecompressFunction = std::int64_t (*)(const void* compressed, std::int64_t compressedLength, void* raw,
                                            std::int64_t rawLength, int fuzzSafe, int checkCrc, int verbosity,
                                            void* dictionaryBase, std::int64_t dictionarySize, void* callback,
                                            void* callbackUserData, void* decoderMemory, std::int64_t decoderMemorySize,
                                            int threadPhase);

// Forwards to the installed decompressor; 0 (failure) while none is installed. Safe to call
// from any thread.
std::int64_t OodleLZ_Decompress(const void* compressed, std::int64_t compressedLength, void* raw,
                                std::int64_t rawLength, int fuzzSafe, int checkCrc, int verbosity, void* dictionaryBase,
                                std::int64_t dictionarySize, void* callback, void* callbackUserData,
                                void* decoderMemory, std::int64_t decoderMemorySize, int threadPhase);

// Installs `function` (null restores the refusing stand-in) and returns the one it replaces.
// Not to be called while another thread decompresses.
DecompressFunction setDecompressor(DecompressFunction function);
// Whether a decompressor is installed.
bool isAvailable();

} // namespace platform::oodle
