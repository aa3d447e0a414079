// Fuzz harness of the pack decoders: the input is one entry with its metadata in front
//   byte 0: compression type (modulo 10, so 8 and 9 stand for unknown types)
//   byte 1: compression level
//   bytes 2-5: unpacked size (u32, at most 1 MiB is used)
//   byte 6: bit 0 refuses mapping, bit 1 cuts reads into 7-byte pieces, bit 2 reads the stream
//           in a task of the chunk queue, bit 3 hands blocks and chunks to a task queue that
//           refuses new tasks (as a queue does while it shuts down), so the decoders do the
//           refused work themselves
//   the rest: the entry's stored bytes
// decoded whole, then streamed in pieces with a forward and a backward seek. Oodle entries go
// through a stand-in codec (each byte XOR 0x5A) so that their chunks decode, as tasks of a chunk
// queue of three workers: the stream is opened on this thread, and read either here (waiting for
// the tasks) or by a worker of that queue (decoding the chunks no task has started itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/memory_raw_accessor.hpp"
#include "cstdrq/tasks/task_queue.hpp"
#include "platform/oodle.hpp"
#include "platform/threads.hpp"
#include "resmgr/pack_files/pack_file_block_decoder.hpp"
#include "resmgr/pack_files/pack_file_oodle_decoder.hpp"
#include "resmgr/pack_files/pack_file_decoders.hpp"
#include "resmgr/pack_files/pack_file_streamer.hpp"

namespace {
constexpr std::size_t HEADER = 7;
constexpr std::uint32_t MAX_SIZE = 1u << 20;

std::int64_t xorCodec(const void* compressed, std::int64_t compressedLength, void* raw, std::int64_t rawLength, int,
                      int, int, void*, std::int64_t, void*, void*, void*, std::int64_t, int) {
    if (compressedLength != rawLength)
        return 0;
    for (std::int64_t i = 0; i < rawLength; ++i)
        static_cast<unsigned char*>(raw)[i] = static_cast<const unsigned char*>(compressed)[i] ^ 0x5A;
    return rawLength;
}

SmartPointer<IFileRawAccessor> accessorOf(const std::string& stored, std::uint8_t flags) {
    auto* accessor = new MemoryRawAccessor(stored);
    accessor->mappable = (flags & 1) == 0;
    if ((flags & 2) != 0)
        accessor->piece = 7;
    return SmartPointer<IFileRawAccessor>(accessor);
}

Concurrency::TaskQueue& chunkQueue() {
    static Concurrency::TaskQueue* const queue = [] {
        auto* made = new Concurrency::TaskQueue("fuzz chunk queue", 3, 128);
        made->start();
        pfs::OodleDecoder::setChunkQueue(made->link());
        return made;
    }();
    return *queue;
}

// A queue with workers enough for the decoders to hand work to, whose waiters are released: it
// refuses every new task.
Concurrency::TaskQueue* refusingQueue() {
    static Concurrency::TaskQueue* const queue = [] {
        auto* made = new Concurrency::TaskQueue("fuzz refusing queue", 4, 64);
        made->releaseWaiters();
        return made;
    }();
    return queue;
}

// Reads the whole stream, then after a forward and a backward seek.
void readStream(IFileStreamer& streamer, std::uint64_t size) {
    std::string buffer(70001, '\0');
    std::uint64_t total = 0;
    for (std::uint64_t got = 1; got != 0 && total <= size;) {
        got = streamer.read(buffer.size(), buffer.data());
        total += got;
    }
    if (total > size || streamer.remaining() > size)
        std::abort(); // never more than the file
    if (streamer.setOffset(size / 2))
        streamer.read(buffer.size(), buffer.data());
    if (streamer.setOffset(1))
        streamer.read(100, buffer.data());
    static_cast<void>(streamer.memorySpan());
}

struct StreamRead {
    IFileStreamer* streamer;
    std::uint64_t size;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER)
        return 0;
    static const bool installed = (platform::oodle::setDecompressor(&xorCodec), true);
    static_cast<void>(installed);

    std::uint32_t unpacked = 0;
    std::memcpy(&unpacked, data + 2, sizeof unpacked);
    pfs::FileMetaData metadata;
    metadata.compressionInfo = (std::uint64_t(data[0] % 10) << 32) | data[1];
    metadata.uncompressedSize = unpacked % (MAX_SIZE + 1);
    const std::uint8_t flags = data[6];
    const std::string stored(reinterpret_cast<const char*>(data) + HEADER, size - HEADER);

    Concurrency::TaskQueue& queue = chunkQueue();
    const bool refusing = (flags & 8) != 0;
    pfs::OodleDecoder::setChunkQueue(refusing ? refusingQueue()->link() : queue.link());
    pfs::BlockDecoder::setInflateQueue(refusing ? refusingQueue()->link() : queue.link());
    {
        pfs::Decoder decoder;
        SmartPointer<BinaryBlock> block;
        decoder.decode(block, accessorOf(stored, flags), metadata);
        if (block && block->len() != metadata.uncompressedSize)
            std::abort(); // a decoded file is whole
    }

    SmartPointer<IFileStreamer> streamer = pfs::PFSFileStreamer::create(accessorOf(stored, flags), metadata);
    if (!streamer)
        return 0;
    if ((flags & 4) == 0) {
        readStream(*streamer, metadata.uncompressedSize);
        return 0;
    }
    StreamRead read{streamer.get(), metadata.uncompressedSize};
    Concurrency::Task* task = queue.beginCreateTask(
        [](Concurrency::TaskContext& context) {
            auto& r = *static_cast<StreamRead*>(context.userData);
            readStream(*r.streamer, r.size);
        },
        &read, true);
    queue.finishCreateTask(task);
    if (!queue.wait(task, platform::kInfiniteWait))
        std::abort(); // the read on a worker never finished
    return 0;
}
