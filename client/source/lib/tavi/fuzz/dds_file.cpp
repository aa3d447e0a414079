// Fuzz harness of the DDS reader: the input is a DDS file read from memory. A header that reads is
// valid, and when the writer side can form it again, the written header reads back as the same
// fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "resmgr/file_streamer.hpp"
#include "tavi/textures/dds_header.hpp"

namespace {

const char* const kName = "fuzz.dds";

void checkRoundTrip(const DDSHeader& header) {
    std::array<std::uint8_t, DDS_FILE_HEADER_SIZE_DX10> written{};
    const std::size_t size = header.writeDDSHeader(written);
    if (size == 0)
        return;
    MemoryStreamer streamer(written.data(), size);
    DDSHeader reread;
    if (!reread.initWithFileStream(streamer, "written") || streamer.remaining() != 0 || reread.type_ != header.type_ ||
        reread.format_ != header.format_ || reread.width_ != header.width_ || reread.height_ != header.height_ ||
        reread.depth_ != header.depth_ || reread.getNumArrayElements() != header.getNumArrayElements() ||
        reread.getHQMipsCount() != header.getHQMipsCount() || reread.isBC7Prep_ != header.isBC7Prep_ ||
        (header.mipCount_ > 1 && reread.mipCount_ != header.mipCount_)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* bytes = size != 0 ? data : &kEmpty;
    MemoryStreamer streamer(bytes, size);
    DDSHeader header;
    if (!header.initWithFileStream(streamer, kName))
        return 0;
    if (!header.isValid())
        std::abort();
    checkRoundTrip(header);
    return 0;
}
