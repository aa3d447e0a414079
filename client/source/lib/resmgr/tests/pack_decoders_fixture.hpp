// Shared pieces of the pack decoder tests: compression infos, accessors over test bytes, and a
// stand-in codec for Oodle entries (each byte XOR 0x5A, so a chunk only decodes alone and whole)
// that records its calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "memory_raw_accessor.hpp"
#include "platform/oodle.hpp"
#include "resmgr/pack_files/pack_file_decoders.hpp"

namespace pack_decoders {

// The type goes in the high 32 bits and the level in the low 32, so info(1, 6) is
// 0x0000000100000006 and info(3) is 0x0000000300000000.
constexpr std::uint64_t info(std::uint32_t type, std::uint32_t level = 0) {
    return (static_cast<std::uint64_t>(type) << 32) | level;
}

// The size field holds 32 bits, so an unpackedSize of 4 GiB or more would wrap here; the largest
// one the tests declare is 0xFFFFFFF0.
inline pfs::FileMetaData metadata(std::uint64_t compressionInfo, std::size_t unpackedSize) {
    pfs::FileMetaData meta;
    meta.compressionInfo = compressionInfo;
    meta.uncompressedSize = static_cast<std::uint32_t>(unpackedSize);
    return meta;
}

inline SmartPointer<MemoryRawAccessor> accessorOf(std::string bytes) {
    return SmartPointer<MemoryRawAccessor>(new MemoryRawAccessor(std::move(bytes)));
}

inline std::string xorBytes(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out)
        c = static_cast<char>(c ^ 0x5A);
    return out;
}

// One call of the stand-in codec.
struct CodecCall {
    const void* raw;
    std::int64_t rawLength;
    std::thread::id thread;
};

class FakeOodle {
public:
    // The previous decompressor is kept and put back on destruction, so a test that needs the
    // platform without a codec gets it whichever tests ran before.
    FakeOodle() { previous_ = platform::oodle::setDecompressor(&decompress); }
    ~FakeOodle() {
        platform::oodle::setDecompressor(previous_);
        calls().clear();
    }
    FakeOodle(const FakeOodle&) = delete;
    FakeOodle& operator=(const FakeOodle&) = delete;

    // Returns a copy made under the lock, so a caller can walk the calls while chunk tasks may
    // still add to them.
    static std::vector<CodecCall> recorded() {
        std::lock_guard<std::mutex> lock(mutex());
        return calls();
    }

private:
    static std::int64_t decompress(const void* compressed, std::int64_t compressedLength, void* raw,
                                   std::int64_t rawLength, int, int, int, void*, std::int64_t, void*, void*, void*,
                                   std::int64_t, int) {
        {
            std::lock_guard<std::mutex> lock(mutex());
            // Recorded before the length check, so a chunk that fails to decode counts as a call
            // too. The lock covers only this step, so chunks on several threads decode side by
            // side.
            calls().push_back({raw, rawLength, std::this_thread::get_id()});
        }
        // XOR keeps the length, so the two lengths must agree: one stored byte for a chunk of
        // 65536 gives 0, which the decoder reports as damage.
        if (compressedLength != rawLength)
            return 0;
        const auto* in = static_cast<const unsigned char*>(compressed);
        auto* out = static_cast<unsigned char*>(raw);
        for (std::int64_t i = 0; i < rawLength; ++i)
            out[i] = static_cast<unsigned char>(in[i] ^ 0x5A);
        return rawLength;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<CodecCall>& calls() {
        static std::vector<CodecCall> c;
        return c;
    }

    platform::oodle::DecompressFunction previous_;
};

// The whole unpacked file through a holder's decode; empty when it fails.
inline std::string decodeAll(const std::string& stored, std::uint64_t compressionInfo, std::size_t unpackedSize) {
    pfs::Decoder decoder;
    SmartPointer<BinaryBlock> block;
    decoder.decode(block, accessorOf(stored), metadata(compressionInfo, unpackedSize));
    return block ? std::string(block->data(), static_cast<std::size_t>(block->len())) : std::string();
}

} // namespace pack_decoders
