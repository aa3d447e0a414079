/*
 * Round-trips patterned blocks through encodeBC7Prep, readBC7PrepHeader and decodeBC7Prep, then
 * checks what the last two refuse. An encoded file is a 48-byte header followed by 16 bytes a
 * block, so each test copies the header out with headerOf and passes the bytes from offset 48 as
 * the payload. The counts read from the header size the scratch buffer and the decode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/oodle_texture.hpp"

namespace ot = platform::oodle_texture;

namespace {

// 2,500 blocks: more than one pass through the scratch buffer.
constexpr std::size_t kBlocks = 2500;

// Byte i holds i * 7 + i / 16, cut to 8 bits. Block b therefore starts with 113 * b mod 256 (0,
// 113, 226, 83), so neighbouring blocks differ and a swap of two of them shows.
std::vector<std::uint8_t> patternBlocks(std::size_t count) {
    std::vector<std::uint8_t> blocks(count * 16);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<std::uint8_t>(i * 7 + i / 16);
    return blocks;
}

// Copies the bytes into a real header object instead of casting the vector's storage. The file
// must hold at least sizeof header.bytes bytes, as memcpy checks nothing.
ot::BC7PrepHeader headerOf(const std::vector<std::uint8_t>& file) {
    ot::BC7PrepHeader header;
    std::memcpy(header.bytes, file.data(), sizeof header.bytes);
    return header;
}

} // namespace

TEST(OodleTextureStandIn, EncodedBlocksDecodeToTheSameBytes) {
    const std::vector<std::uint8_t> blocks = patternBlocks(kBlocks);
    const std::vector<std::uint8_t> file = ot::encodeBC7Prep(blocks.data(), kBlocks);
    ASSERT_EQ(file.size(), 48 + blocks.size());
    // The payload is a rearrangement, not a copy.
    EXPECT_NE(0, std::memcmp(file.data() + 48, blocks.data(), blocks.size()));

    const ot::BC7PrepHeader header = headerOf(file);
    std::intptr_t numBlocks = 0;
    std::intptr_t payloadSize = 0;
    ASSERT_EQ(ot::readBC7PrepHeader(&header, &numBlocks, &payloadSize), ot::OodleTexRT_Err_OK);
    EXPECT_EQ(numBlocks, static_cast<std::intptr_t>(kBlocks));
    EXPECT_EQ(payloadSize, static_cast<std::intptr_t>(kBlocks * 16));

    // 2,500 blocks take 40,000 bytes, but the scratch size stops at 1024 blocks, 16,384 bytes;
    // below that it follows the count, so 3 blocks need 48.
    const std::intptr_t scratchSize = ot::minBC7PrepDecodeScratchSize(numBlocks);
    EXPECT_EQ(scratchSize, 1024 * 16);
    EXPECT_EQ(ot::minBC7PrepDecodeScratchSize(3), 48);
    EXPECT_EQ(ot::minBC7PrepDecodeScratchSize(0), 0);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(scratchSize));
    std::vector<std::uint8_t> output(blocks.size());
    // Exactly sized buffers: the sanitizers catch a read or write past any of them.
    const std::vector<std::uint8_t> payload(file.begin() + 48, file.end());
    // Success returns the number of bytes decoded, here 40,000; the refusals below return an error
    // code through the same result.
    EXPECT_EQ(ot::decodeBC7Prep(output.data(), static_cast<std::intptr_t>(output.size()), payload.data(), payloadSize,
                                &header, 0, scratch.data(), scratchSize),
              payloadSize);
    EXPECT_EQ(output, blocks);
}

// A header the runtime does not read gives its error and no counts; a decode refuses it too.
TEST(OodleTextureStandIn, ForeignOrDamagedHeadersAreRefused) {
    const std::vector<std::uint8_t> good = ot::encodeBC7Prep(patternBlocks(4).data(), 4);
    // The returned lambda captures offset and value by copy, because it runs in the loop below,
    // after this call's parameters are gone.
    const auto setU32 = [](std::size_t offset, std::uint32_t value) {
        return [=](std::vector<std::uint8_t>& h) { std::memcpy(h.data() + offset, &value, 4); };
    };
    const auto setU64 = [](std::size_t offset, std::uint64_t value) {
        return [=](std::vector<std::uint8_t>& h) { std::memcpy(h.data() + offset, &value, 8); };
    };
    // Cases with resign false must fail at the checksum itself. The sizes are damaged against four
    // blocks: 65 does not match their 64 payload bytes, and UINT64_MAX / 8 is 2^61 - 1 blocks,
    // whose size at 16 bytes each no longer fits 64 bits.
    const struct {
        std::string name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        bool resign;
        ot::OodleTexRT_Err expected;
    } cases[] = {
        {"another kit's header", [](std::vector<std::uint8_t>& h) { std::fill(h.begin(), h.begin() + 48, 0x11); },
         false, ot::OodleTexRT_Err_BC7PrepHeaderCorrupt},
        {"magic", setU32(0, 0x20534444), true, ot::OodleTexRT_Err_BC7PrepHeaderCorrupt},
        {"checksum", setU32(28, 0), false, ot::OodleTexRT_Err_BC7PrepHeaderCorrupt},
        {"reserved byte", [](std::vector<std::uint8_t>& h) { h[40] = 1; }, true,
         ot::OodleTexRT_Err_BC7PrepHeaderCorrupt},
        {"version", setU32(4, 2), true, ot::OodleTexRT_Err_BC7PrepUnsupported},
        {"transform", setU32(24, 0), true, ot::OodleTexRT_Err_BC7PrepUnsupported},
        {"no blocks", setU64(8, 0), true, ot::OodleTexRT_Err_BC7PrepBadSize},
        {"payload size", setU64(16, 65), true, ot::OodleTexRT_Err_BC7PrepBadSize},
        {"block count past intptr", setU64(8, UINT64_MAX / 8), true, ot::OodleTexRT_Err_BC7PrepBadSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> file = good;
        c.damage(file);
        if (c.resign) {
            // Signs the damaged fields, so the check that follows the checksum is the one tested.
            std::uint32_t hash = 2166136261u;
            // FNV-1a over 44 of the 48 bytes, skipping the checksum's own field at 28 to 31. It
            // must match the reader's hash, or the version, transform and size cases would stop at
            // the checksum with the wrong error.
            for (std::size_t i = 0; i < 48; ++i) {
                if (i < 28 || i >= 32)
                    hash = (hash ^ file[i]) * 16777619u;
            }
            std::memcpy(file.data() + 28, &hash, 4);
        }
        const ot::BC7PrepHeader header = headerOf(file);
        // Starts at -1 so that the zeros expected below prove the reader cleared both counts on
        // failure.
        std::intptr_t numBlocks = -1;
        std::intptr_t payloadSize = -1;
        EXPECT_EQ(ot::readBC7PrepHeader(&header, &numBlocks, &payloadSize), c.expected);
        EXPECT_EQ(numBlocks, 0);
        EXPECT_EQ(payloadSize, 0);
        std::vector<std::uint8_t> out(64);
        std::vector<std::uint8_t> scratch(64);
        // The buffers fit the undamaged four blocks. The header's own error is expected even where
        // its damaged size asks for more than 64 bytes, so the header has to be judged before the
        // buffers.
        EXPECT_EQ(ot::decodeBC7Prep(out.data(), 64, file.data() + 48, 64, &header, 0, scratch.data(), 64), c.expected);
    }
}

// Four blocks need exactly 64 bytes of output, payload and scratch. Each refused call changes one
// argument only: a size of 63, a 1 where the other calls pass 0, or a null header.
TEST(OodleTextureStandIn, DecodeRefusesBuffersSmallerThanTheHeaderNames) {
    const std::vector<std::uint8_t> file = ot::encodeBC7Prep(patternBlocks(4).data(), 4);
    const ot::BC7PrepHeader header = headerOf(file);
    std::vector<std::uint8_t> out(64);
    std::vector<std::uint8_t> scratch(64);
    const std::uint8_t* payload = file.data() + 48;
    EXPECT_EQ(ot::decodeBC7Prep(out.data(), 63, payload, 64, &header, 0, scratch.data(), 64),
              ot::OodleTexRT_Err_BadArgument);
    EXPECT_EQ(ot::decodeBC7Prep(out.data(), 64, payload, 63, &header, 0, scratch.data(), 64),
              ot::OodleTexRT_Err_BadArgument);
    EXPECT_EQ(ot::decodeBC7Prep(out.data(), 64, payload, 64, &header, 0, scratch.data(), 63),
              ot::OodleTexRT_Err_BadArgument);
    EXPECT_EQ(ot::decodeBC7Prep(out.data(), 64, payload, 64, &header, 1, scratch.data(), 64),
              ot::OodleTexRT_Err_BadArgument);
    EXPECT_EQ(ot::decodeBC7Prep(out.data(), 64, payload, 64, nullptr, 0, scratch.data(), 64),
              ot::OodleTexRT_Err_BadArgument);
    // The same call with nothing changed succeeds, so each refusal above came from its one altered
    // argument.
    EXPECT_EQ(ot::decodeBC7Prep(out.data(), 64, payload, 64, &header, 0, scratch.data(), 64), 64);
}
