/*
 * Forwards OodleLZ_Decompress calls to a decompressor installed at run time, held in one atomic
 * pointer that the calls, the installer and the availability check share. With none installed, a
 * call returns 0 and leaves the output untouched.
 */
#include "platform/oodle.hpp"

#include <atomic>

namespace platform::oodle {
namespace {
std::atomic<DecompressFunction> s_decompressor{nullptr};
} // namespace

std::int64_t OodleLZ_Decompress(const void* compressed, std::int64_t compressedLength, void* raw,
                                std::int64_t rawLength, int fuzzSafe, int checkCrc, int verbosity, void* dictionaryBase,
                                std::int64_t dictionarySize, void* callback, void* callbackUserData,
                                void* decoderMemory, std::int64_t decoderMemorySize, int threadPhase) {
    // Loaded once, so a swap to null between the check and the call does no harm.
    const DecompressFunction function = s_decompressor.load(std::memory_order_acquire);
    if (function == nullptr)
        return 0;
    return function(compressed, compressedLength, raw, rawLength, fuzzSafe, checkCrc, verbosity, dictionaryBase,
                    dictionarySize, callback, callbackUserData, decoderMemory, decoderMemorySize, threadPhase);
}

// Hands back the function it replaced, so a caller can restore it later; null uninstalls. A call
// already under way may still be running the old one.
DecompressFunction setDecompressor(DecompressFunction function) {
    return s_decompressor.exchange(function, std::memory_order_acq_rel);
}

bool isAvailable() { return s_decompressor.load(std::memory_order_acquire) != nullptr; }

} // namespace platform::oodle
