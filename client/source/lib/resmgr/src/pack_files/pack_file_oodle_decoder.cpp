#include "resmgr/pack_files/pack_file_oodle_decoder.hpp"

#include <algorithm>
#include <cstring>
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
constexpr std::uintptr_t ADDRESS_MASK = (std::uintptr_t(1) << 48) - 1;
constexpr std::uintptr_t INDEX_MASK = 63;

std::atomic<Concurrency::TaskQueue*> s_chunkQueue{nullptr};

void logDamagedOodleEntry(std::string_view why) {
    logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Oodle entry is damaged: {}\n", why);
}

// The kit's call with the fixed arguments of a chunk that decodes alone.
std::int64_t decompress(const unsigned char* compressed, std::int64_t compressedLength, unsigned char* raw,
                        std::int64_t rawLength) {
    return platform::oodle::OodleLZ_Decompress(compressed, compressedLength, raw, rawLength, 1, 0, 0, nullptr, 0,
                                               nullptr, nullptr, nullptr, 0, 3);
}
// Whether the calling thread must decode itself rather than wait for tasks of `queue`: a worker
// of that queue would wait for tasks that only it might be left to run (every worker reading an
// entry, none left for the chunks). Nor does a worker of the "Immediate queue" wait for another
// queue, whose workers may themselves be waiting for block tasks of the immediate one.
bool mustNotWaitFor(const Concurrency::TaskQueue& queue) {
    if (queue.isWorkerThread())
        return true;
    const Concurrency::TaskQueue* immediate = Concurrency::findQueue(Concurrency::QueueType::Immediate);
    return immediate != nullptr && immediate->isWorkerThread();
}
} // namespace

void OodleDecoder::Buffer::operator()(unsigned char* data) const { XJ::Memory::alignedFree(data); }

void OodleDecoder::setChunkQueue(Concurrency::TaskQueue* queue) {
    s_chunkQueue.store(queue, std::memory_order_release);
}

OodleDecoder::OodleDecoder() = default;

OodleDecoder::~OodleDecoder() { waitForData(); }

std::uint32_t OodleDecoder::chunkLength(std::int64_t index) const {
    return XJ::loadLittleEndian<std::uint32_t>(seekTable.get() + SEEK_TABLE_RECORD_SIZE + 4 * index);
}

bool OodleDecoder::open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) {
    ZQ_GUARD;
    waitForData(); // the buffers are replaced below
    accessor_ = std::move(accessor);
    m_metadata = metadata;
    position_ = 0;
    decoded_ = false;
    startedTasks_ = 0;
    chunkFailed_.store(false, std::memory_order_relaxed);
    compressedData_ = nullptr;
    compressedLength_ = 0;

    const std::uint8_t* data = accessor_->data();
    if (data == nullptr) {
        logDamagedOodleEntry("its bytes cannot be mapped");
        return false;
    }
    const std::int64_t stored = accessor_->size();
    const XJ::ByteReader reader(data, static_cast<std::size_t>(stored));
    std::uint64_t tableLength = 0;
    if (!reader.readAt(0, tableLength) || !reader.fits(LENGTH_FIELD_SIZE, tableLength) ||
        tableLength < SEEK_TABLE_RECORD_SIZE) {
        logDamagedOodleEntry(fmt::format("a seek table of {} bytes in an entry of {}", tableLength, stored));
        return false;
    }
    const auto length = static_cast<std::int64_t>(tableLength);
    seekTable.reset(static_cast<unsigned char*>(XJ::Memory::alignedMalloc(tableLength, BUFFER_ALIGNMENT)));
    if (!seekTable) {
        logDamagedOodleEntry("no memory for its seek table");
        return false;
    }
    std::memcpy(seekTable.get(), data + LENGTH_FIELD_SIZE, tableLength);
    numSeekChunks_ = XJ::loadLittleEndian<std::int32_t>(seekTable.get() + CHUNK_COUNT_OFFSET);
    chunkUnpackedLength_ = XJ::loadLittleEndian<std::int32_t>(seekTable.get() + CHUNK_LENGTH_OFFSET);
    compressedData_ = data + LENGTH_FIELD_SIZE + length;
    compressedLength_ = stored - LENGTH_FIELD_SIZE - length;

    // Every chunk unpacks to a part of the file, and their compressed lengths lie in the entry.
    const std::int64_t size = m_metadata.uncompressedSize;
    const std::int64_t chunks = numSeekChunks_;
    const std::int64_t chunkSize = chunkUnpackedLength_;
    if (chunks <= 0 || chunkSize <= 0 || SEEK_TABLE_RECORD_SIZE + 4 * chunks > length ||
        (chunks - 1) * chunkSize >= std::max<std::int64_t>(size, 1) || chunks * chunkSize < size) {
        logDamagedOodleEntry(fmt::format("{} chunks of {} bytes for a file of {}", chunks, chunkSize, size));
        return false;
    }
    std::int64_t compressedTotal = 0;
    for (std::int64_t i = 0; i < chunks; ++i)
        compressedTotal += chunkLength(i);
    if (compressedTotal > compressedLength_) {
        logDamagedOodleEntry(
            fmt::format("its chunks need {} of its {} compressed bytes", compressedTotal, compressedLength_));
        return false;
    }
    // Without the kit no entry decodes, sound or not: say so rather than call the entry damaged.
    if (!platform::oodle::isAvailable()) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
              "Oodle entry of {} bytes can't be decoded: no Oodle kit is available on this platform\n", size);
        return false;
    }
    const unsigned char* lengths = seekTable.get() + SEEK_TABLE_RECORD_SIZE;
    std::memcpy(seekTable.get() + CHUNK_LENGTHS_SLOT_OFFSET, &lengths, sizeof lengths);

    output_.reset(static_cast<unsigned char*>(
        XJ::Memory::alignedMalloc(static_cast<std::size_t>(std::max<std::int64_t>(size, 1)), BUFFER_ALIGNMENT)));
    if (!output_) {
        logDamagedOodleEntry(fmt::format("no memory for its {} bytes", size));
        return false;
    }

    Concurrency::TaskQueue* queue = s_chunkQueue.load(std::memory_order_acquire);
    if (queue == nullptr)
        queue = Concurrency::findQueue(Concurrency::QueueType::Background);
    if (queue != nullptr && queue->threadCount() > 2 && chunks != 1 && chunks <= MAX_PARALLEL_CHUNKS &&
        !mustNotWaitFor(*queue)) {
        tasks.reserve(static_cast<std::size_t>(chunks));
        for (std::int64_t i = 0; i < chunks; ++i) {
            const std::uintptr_t argument =
                ((reinterpret_cast<std::uintptr_t>(this) & ADDRESS_MASK) << 6) | static_cast<std::uintptr_t>(i);
            tasks.push_back(Concurrency::executeAsync(chunkTask, reinterpret_cast<void*>(argument), *queue, true));
        }
        startedTasks_ = static_cast<std::uint32_t>(chunks);
        return true;
    }
    const std::int64_t got = size == 0 ? 0 : decompress(compressedData_, compressedLength_, output_.get(), size);
    if (got != size) {
        logDamagedOodleEntry(fmt::format("it decompressed to {} of its {} bytes", got, size));
        return false;
    }
    decoded_ = true;
    return true;
}

void OodleDecoder::chunkTask(Concurrency::TaskContext& context) {
    const auto argument = reinterpret_cast<std::uintptr_t>(context.userData);
    auto* decoder = reinterpret_cast<OodleDecoder*>(argument >> 6);
    if (!decoder->decodeChunk(static_cast<std::int64_t>(argument & INDEX_MASK)))
        decoder->chunkFailed_.store(true, std::memory_order_release);
}

bool OodleDecoder::decodeChunk(std::int64_t index) {
    std::int64_t compressedOffset = 0;
    for (std::int64_t i = 0; i < index; ++i)
        compressedOffset += chunkLength(i);
    const std::int64_t unpackedOffset = index * chunkUnpackedLength_;
    const std::int64_t unpacked =
        std::min<std::int64_t>(chunkUnpackedLength_, std::int64_t(m_metadata.uncompressedSize) - unpackedOffset);
    const std::int64_t got =
        decompress(compressedData_ + compressedOffset, chunkLength(index), output_.get() + unpackedOffset, unpacked);
    if (got == unpacked)
        return true;
    logDamagedOodleEntry(fmt::format("chunk {} decompressed to {} of its {} bytes", index, got, unpacked));
    return false;
}

bool OodleDecoder::waitForData() {
    if (!tasks.empty()) {
        // A wait fails only when the queue stopped before it ran the chunk: the chunk was dropped.
        bool dropped = false;
        for (Concurrency::Promise& task : tasks)
            if (task.isValid() && !task.wait(platform::kInfiniteWait))
                dropped = true;
        tasks.clear();
        if (dropped)
            logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
                  "Oodle entry can't be decoded: its chunk tasks were dropped when their queue stopped\n");
        decoded_ = !dropped && !chunkFailed_.load(std::memory_order_acquire);
    }
    return decoded_;
}

void OodleDecoder::decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                          const FileMetaData& metadata) {
    ZQ_GUARD;
    out = nullptr;
    if (open(std::move(accessor), metadata) && waitForData()) {
        SmartPointer<BinaryBlock> block = decoder_support::newBlock(metadata.uncompressedSize, "Decoder");
        if (block) {
            const std::int64_t count = std::min<std::int64_t>(block->len(), m_metadata.uncompressedSize - position_);
            std::memcpy(block->data(), output_.get() + position_, static_cast<std::size_t>(count));
            position_ += count;
            if (count == block->len())
                out = std::move(block);
        }
    }
    compressedData_ = nullptr;
    accessor_ = nullptr;
}

std::int64_t OodleDecoder::stream(void* destination, std::int64_t count) {
    if (!waitForData() || count <= 0)
        return 0;
    const std::int64_t copied = std::clamp<std::int64_t>(m_metadata.uncompressedSize - position_, 0, count);
    std::memcpy(destination, output_.get() + position_, static_cast<std::size_t>(copied));
    position_ += copied;
    return copied;
}

bool OodleDecoder::seek(std::int64_t offset) {
    if (offset > std::int64_t(m_metadata.uncompressedSize))
        return false;
    position_ = std::max<std::int64_t>(offset, 0);
    return true;
}

MemorySpan OodleDecoder::memorySpan() {
    if (!waitForData())
        return {};
    return {output_.get(), m_metadata.uncompressedSize};
}

} // namespace pfs
