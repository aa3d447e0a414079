#include "resmgr/pack_files/pack_file_oodle_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "cstdrq/guard.hpp"
#include "file_system_log.hpp"
#include "pack_decoder_support.hpp"
#include "platform/oodle.hpp"
#include "platform/threads.hpp"
#include "xj/byte_reader.hpp"
#include "xj/memory.hpp"

namespace pfs {
using namespace oodle_format;
using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;

namespace {
constexpr std::size_t BUFFER_ALIGNMENT = 16;
constexpr std::int64_t LENGTH_FIELD_SIZE = 8;
constexpr std::uintptr_t INDEX_MASK = 63;

// The link of the queue installed for tests.
std::mutex s_chunkQueueLock;
// Never destroyed: a thread the exit does not join may still decode through it.
std::shared_ptr<Concurrency::QueueLink>& installedChunkQueue() {
    static std::shared_ptr<Concurrency::QueueLink>& link = *new std::shared_ptr<Concurrency::QueueLink>;
    return link;
}

void logDamagedOodleEntry(std::string_view why) {
    logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Oodle entry is damaged: {}\n", why);
}

// The kit's call with the fixed arguments of a chunk that decodes alone.
std::int64_t decompress(const unsigned char* compressed, std::int64_t compressedLength, unsigned char* raw,
                        std::int64_t rawLength) {
    return platform::oodle::OodleLZ_Decompress(compressed, compressedLength, raw, rawLength, 1, 0, 0, nullptr, 0,
                                               nullptr, nullptr, nullptr, 0, 3);
}

// The link of the queue chunk tasks go to: the one installed for tests, else the "Background
// queue"; null when there is none. Taken once per entry: the tasks go through it, so they reach
// the queue it stands for or, once that has gone, none.
std::shared_ptr<Concurrency::QueueLink> chunkQueue() {
    {
        const std::lock_guard lock(s_chunkQueueLock);
        if (installedChunkQueue())
            return installedChunkQueue();
    }
    return Concurrency::findQueueLink(Concurrency::QueueType::Background);
}

// Whether an entry opened on the calling thread decodes in one call rather than start chunk tasks
// on `queue`: a worker of that queue (or of the "Immediate queue", whose workers the chunk
// queue's may be waiting for) would only tie up workers that might be needed elsewhere.
bool decodesAlone(const std::shared_ptr<Concurrency::QueueLink>& queue) {
    return Concurrency::TaskQueue::isWorkerThreadOf(queue.get()) ||
           Concurrency::TaskQueue::isWorkerThreadOf(
               Concurrency::findQueueLink(Concurrency::QueueType::Immediate).get());
}

struct AlignedFree {
    void operator()(unsigned char* data) const { XJ::Memory::alignedFree(data); }
};
using OwnedBuffer = std::unique_ptr<unsigned char, AlignedFree>;

OwnedBuffer allocateBuffer(std::uint64_t size) {
    return OwnedBuffer(static_cast<unsigned char*>(XJ::Memory::alignedMalloc(size, BUFFER_ALIGNMENT)));
}
} // namespace

// One opened entry: its bytes, its seek table, the decoded file and which chunks have been taken
// (by a task, or by a waiter that decodes them itself). Each chunk is taken once.
struct OodleDecoder::Chunks {
    SmartPointer<IFileRawAccessor> accessor; // keeps the mapped bytes
    OwnedBuffer seekTable;
    OwnedBuffer output;
    const unsigned char* compressed = nullptr;
    std::int64_t compressedLength = 0;
    std::int64_t count = 0;
    std::int64_t chunkSize = 0;
    std::int64_t size = 0;
    std::uint64_t number = 0;
    std::unique_ptr<std::atomic<bool>[]> taken;
    std::atomic<bool> failed{false};

    bool take(std::int64_t index) { return !taken[index].exchange(true, std::memory_order_acq_rel); }

    std::uint32_t chunkLength(std::int64_t index) const {
        return XJ::loadLittleEndian<std::uint32_t>(seekTable.get() + SEEK_TABLE_RECORD_SIZE + 4 * index);
    }

    // Decompresses chunk `index`; false (after an ERROR) when the kit fails or writes another count.
    bool decode(std::int64_t index) {
        std::int64_t compressedOffset = 0;
        for (std::int64_t i = 0; i < index; ++i)
            compressedOffset += chunkLength(i);
        const std::int64_t unpackedOffset = index * chunkSize;
        const std::int64_t unpacked = std::min<std::int64_t>(chunkSize, size - unpackedOffset);
        const std::int64_t got =
            decompress(compressed + compressedOffset, chunkLength(index), output.get() + unpackedOffset, unpacked);
        if (got == unpacked)
            return true;
        logDamagedOodleEntry(fmt::format("chunk {} decompressed to {} of its {} bytes", index, got, unpacked));
        return false;
    }

    // Decodes the chunk when it is still to be taken, noting a failure.
    void decodeIfUntaken(std::int64_t index) {
        if (take(index) && !decode(index))
            failed.store(true, std::memory_order_release);
    }
};

namespace {
// The entries whose chunk tasks may still run, by number: a task holds the entry only while it
// runs, and finds nothing once its decoder is done with the tasks.
struct ChunkRegistry {
    std::mutex lock;
    std::unordered_map<std::uint64_t, std::weak_ptr<OodleDecoder::Chunks>> entries;
    std::uint64_t lastNumber = 0;
};

ChunkRegistry& chunkRegistry() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ChunkRegistry& registry = *new ChunkRegistry();
    return registry;
}
} // namespace

void OodleDecoder::setChunkQueue(std::shared_ptr<Concurrency::QueueLink> queue) {
    const std::lock_guard lock(s_chunkQueueLock);
    installedChunkQueue() = std::move(queue);
}

OodleDecoder::OodleDecoder() = default;

OodleDecoder::~OodleDecoder() { settleChunks(false); }

bool OodleDecoder::open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) {
    ZQ_GUARD;
    settleChunks(false); // the entry is replaced below
    chunks_ = std::make_shared<Chunks>();
    Chunks& chunks = *chunks_;
    chunks.accessor = std::move(accessor);
    uncompressedSize_ = metadata.uncompressedSize;
    position_ = 0;
    decoded_ = false;
    startedTasks_ = 0;

    const std::uint8_t* data = chunks.accessor->data();
    if (data == nullptr) {
        logDamagedOodleEntry("its bytes cannot be mapped");
        return false;
    }
    const std::int64_t stored = chunks.accessor->size();
    const XJ::ByteReader reader(data, static_cast<std::size_t>(stored));
    std::uint64_t tableLength = 0;
    if (!reader.readAt(0, tableLength) || !reader.fits(LENGTH_FIELD_SIZE, tableLength) ||
        tableLength < SEEK_TABLE_RECORD_SIZE) {
        logDamagedOodleEntry(fmt::format("a seek table of {} bytes in an entry of {}", tableLength, stored));
        return false;
    }
    const auto length = static_cast<std::int64_t>(tableLength);
    chunks.seekTable = allocateBuffer(tableLength);
    if (!chunks.seekTable) {
        logDamagedOodleEntry("no memory for its seek table");
        return false;
    }
    std::memcpy(chunks.seekTable.get(), data + LENGTH_FIELD_SIZE, tableLength);
    chunks.count = XJ::loadLittleEndian<std::int32_t>(chunks.seekTable.get() + CHUNK_COUNT_OFFSET);
    chunks.chunkSize = XJ::loadLittleEndian<std::int32_t>(chunks.seekTable.get() + CHUNK_LENGTH_OFFSET);
    chunks.size = static_cast<std::int64_t>(uncompressedSize_);
    chunks.compressed = data + LENGTH_FIELD_SIZE + length;
    chunks.compressedLength = stored - LENGTH_FIELD_SIZE - length;

    // Every chunk unpacks to a part of the file, and their compressed lengths lie in the entry.
    const std::int64_t size = chunks.size;
    const std::int64_t count = chunks.count;
    const std::int64_t chunkSize = chunks.chunkSize;
    if (count <= 0 || chunkSize <= 0 || SEEK_TABLE_RECORD_SIZE + 4 * count > length ||
        (count - 1) * chunkSize >= std::max<std::int64_t>(size, 1) || count * chunkSize < size) {
        logDamagedOodleEntry(fmt::format("{} chunks of {} bytes for a file of {}", count, chunkSize, size));
        return false;
    }
    std::int64_t compressedTotal = 0;
    for (std::int64_t i = 0; i < count; ++i)
        compressedTotal += chunks.chunkLength(i);
    if (compressedTotal > chunks.compressedLength) {
        logDamagedOodleEntry(
            fmt::format("its chunks need {} of its {} compressed bytes", compressedTotal, chunks.compressedLength));
        return false;
    }
    // Without the kit no entry decodes, sound or not: say so rather than call the entry damaged.
    if (!platform::oodle::isAvailable()) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
              "Oodle entry of {} bytes can't be decoded: no Oodle kit is available on this platform\n", size);
        return false;
    }
    const unsigned char* lengths = chunks.seekTable.get() + SEEK_TABLE_RECORD_SIZE;
    std::memcpy(chunks.seekTable.get() + CHUNK_LENGTHS_SLOT_OFFSET, &lengths, sizeof lengths);

    chunks.output = allocateBuffer(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 1)));
    if (!chunks.output) {
        logDamagedOodleEntry(fmt::format("no memory for its {} bytes", size));
        return false;
    }

    const std::shared_ptr<Concurrency::QueueLink> queue = chunkQueue();
    const uint32_t workers = [&queue] {
        const Concurrency::QueueUse use(queue);
        return use ? use->threadCount() : 0u;
    }();
    if (workers > 2 && count != 1 && count <= MAX_PARALLEL_CHUNKS && !decodesAlone(queue)) {
        chunks.taken = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(count));
        {
            ChunkRegistry& registry = chunkRegistry();
            std::lock_guard lock(registry.lock);
            chunks.number = ++registry.lastNumber;
            registry.entries.emplace(chunks.number, chunks_);
        }
        tasks.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uintptr_t argument =
                (static_cast<std::uintptr_t>(chunks.number) << 6) | static_cast<std::uintptr_t>(i);
            tasks.push_back(Concurrency::executeAsync(chunkTask, reinterpret_cast<void*>(argument), queue, true));
            // A queue that is going refuses the task: the chunk is decoded here.
            if (!tasks.back().isValid())
                Concurrency::runOnThisThread(chunkTask, reinterpret_cast<void*>(argument));
        }
        startedTasks_ = static_cast<std::uint32_t>(count);
        return true;
    }
    const std::int64_t got =
        size == 0 ? 0 : decompress(chunks.compressed, chunks.compressedLength, chunks.output.get(), size);
    if (got != size) {
        logDamagedOodleEntry(fmt::format("it decompressed to {} of its {} bytes", got, size));
        return false;
    }
    decoded_ = true;
    return true;
}

void OodleDecoder::chunkTask(Concurrency::TaskContext& context) {
    const auto argument = reinterpret_cast<std::uintptr_t>(context.userData);
    std::shared_ptr<Chunks> chunks;
    {
        ChunkRegistry& registry = chunkRegistry();
        std::lock_guard lock(registry.lock);
        if (const auto found = registry.entries.find(argument >> 6); found != registry.entries.end())
            chunks = found->second.lock();
    }
    if (chunks)
        chunks->decodeIfUntaken(static_cast<std::int64_t>(argument & INDEX_MASK));
}

void OodleDecoder::settleChunks(bool decodeLeft) {
    if (tasks.empty())
        return;
    Chunks& chunks = *chunks_;
    // Every chunk no task has started is taken here first, whichever thread this is: it is done
    // here, or left undone. Only then are the chunks a task took waited for; such a task is
    // running (or done) and waits for nothing of ours, and a queue that closes waits for it
    // before it releases the wait.
    bool undone = false;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (!chunks.take(index))
            continue;
        if (!decodeLeft || !chunks.decode(index))
            undone = true;
        tasks[i] = Concurrency::Promise();
    }
    for (Concurrency::Promise& task : tasks)
        if (task.isValid())
            task.wait(platform::kInfiniteWait);
    tasks.clear();
    {
        ChunkRegistry& registry = chunkRegistry();
        std::lock_guard lock(registry.lock);
        registry.entries.erase(chunks.number);
    }
    decoded_ = !undone && !chunks.failed.load(std::memory_order_acquire);
}

bool OodleDecoder::waitForData() {
    settleChunks(true);
    return decoded_;
}

void OodleDecoder::decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                          const FileMetaData& metadata) {
    ZQ_GUARD;
    out = nullptr;
    if (open(std::move(accessor), metadata) && waitForData()) {
        SmartPointer<BinaryBlock> block = decoder_support::newBlock(metadata.uncompressedSize, "Decoder");
        if (block) {
            const std::int64_t count = std::min<std::int64_t>(block->len(), chunks_->size - position_);
            std::memcpy(block->data(), chunks_->output.get() + position_, static_cast<std::size_t>(count));
            position_ += count;
            if (count == block->len())
                out = std::move(block);
        }
    }
    // The decoded file stays; the entry's bytes are let go.
    if (chunks_ && tasks.empty()) {
        chunks_->compressed = nullptr;
        chunks_->accessor = nullptr;
    }
}

std::int64_t OodleDecoder::stream(void* destination, std::int64_t count) {
    if (!waitForData() || count <= 0)
        return 0;
    const std::int64_t copied = std::clamp<std::int64_t>(chunks_->size - position_, 0, count);
    std::memcpy(destination, chunks_->output.get() + position_, static_cast<std::size_t>(copied));
    position_ += copied;
    return copied;
}

bool OodleDecoder::seek(std::int64_t offset) {
    if (offset > std::int64_t(uncompressedSize_))
        return false;
    position_ = std::max<std::int64_t>(offset, 0);
    return true;
}

MemorySpan OodleDecoder::memorySpan() {
    if (!waitForData())
        return {};
    return {chunks_->output.get(), uncompressedSize_};
}

} // namespace pfs
