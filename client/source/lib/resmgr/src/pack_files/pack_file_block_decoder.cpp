#include "resmgr/pack_files/pack_file_block_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/tasks/lockfree_bounded_mpmc_queue.hpp"
#include "cstdrq/tasks/task_graph.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "file_system_log.hpp"
#include "pack_decoder_support.hpp"
#include "platform/per_thread.hpp"
#include "platform/threads.hpp"
#include "xj_memory_mirel/pool_allocator.hpp"

namespace pfs {
using block_format::BLOCK_SIZE;
using block_format::HEADER_SIZE;
using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;

namespace {
constexpr std::int64_t NO_FAILURE = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t POOLED_STREAMS = 16;
constexpr std::size_t BUFFERS_PER_CHUNK = 4;

void initStream(z_stream& stream) {
    stream = z_stream{};
    decoder_support::setAllocationHooks(stream);
    const int result = inflateInit2_(&stream, -15, "1.2.11", static_cast<int>(sizeof(z_stream)));
    RQ_ASSERT(result == Z_OK);
}

// The input and skip buffers of blocks inflated on this thread.
struct ThreadBuffers {
    std::unique_ptr<unsigned char[]> input = std::make_unique_for_overwrite<unsigned char[]>(BLOCK_SIZE);
    std::unique_ptr<unsigned char[]> scratch = std::make_unique_for_overwrite<unsigned char[]>(BLOCK_SIZE);
};
constinit thread_local platform::PerThread<ThreadBuffers> t_buffers;

// Inflates one block from `inputLength` stored bytes: the first `skip` unpacked bytes are
// dropped, up to `room` more go to `destination`. Returns the unpacked count, the skipped bytes
// included, or -1 for damaged data; the stream is reset either way.
std::int64_t inflateBlock(z_stream& stream, const unsigned char* input, std::int64_t inputLength,
                          unsigned char* destination, std::int64_t room, std::int64_t skip) {
    stream.next_in = const_cast<unsigned char*>(input);
    stream.avail_in = static_cast<uInt>(inputLength);
    bool ok = true;
    int result = Z_OK;
    if (skip > 0) {
        result = t_buffers.with([&stream, skip](ThreadBuffers& buffers) {
            stream.next_out = buffers.scratch.get();
            stream.avail_out = static_cast<uInt>(skip);
            return inflate(&stream, Z_SYNC_FLUSH);
        });
        ok = decoder_support::checkInflateResult(result);
    }
    if (ok && result != Z_STREAM_END && room > 0) {
        stream.next_out = destination;
        stream.avail_out = static_cast<uInt>(room);
        ok = decoder_support::checkInflateResult(inflate(&stream, Z_SYNC_FLUSH));
    }
    const auto total = static_cast<std::int64_t>(stream.total_out);
    decoder_support::resetStream(stream);
    return ok ? total : -1;
}

std::uint64_t blockCount(std::int64_t size) { return static_cast<std::uint64_t>((size + BLOCK_SIZE - 1) / BLOCK_SIZE); }

std::int64_t blockSize(std::int64_t size, std::uint64_t block) {
    return std::min<std::int64_t>(BLOCK_SIZE, size - static_cast<std::int64_t>(block) * BLOCK_SIZE);
}

void logDamaged(std::string_view why) {
    logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Block entry is damaged: {}\n", why);
}

// Reads and checks the descriptor table of an entry of `size` unpacked bytes: its N descriptors
// must fit the entry and describe at least every block of the file, and those blocks must be
// stored or deflated, stored ones exactly as long as the block, deflated ones long enough to
// unpack to it, all of them inside the entry's bytes. Keeps the descriptors of the file's own blocks, the ones after
// them are never used.
bool readBlockTable(const IFileRawAccessor& accessor, std::int64_t size, std::vector<std::uint32_t>& table,
                    std::uint32_t& count) {
    const std::int64_t stored = accessor.size();
    std::uint32_t header[2] = {};
    if (decoder_support::readFully(accessor, header, sizeof header, 0) != std::int64_t(sizeof header)) {
        logDamaged("shorter than its header");
        return false;
    }
    count = header[1];
    const std::int64_t dataStart = HEADER_SIZE + 4 * std::int64_t(count);
    if (dataStart > stored) {
        logDamaged(fmt::format("{} descriptors do not fit its {} bytes", count, stored));
        return false;
    }
    const std::uint64_t blocks = blockCount(size);
    if (count < blocks) {
        logDamaged(fmt::format("{} descriptors for {} blocks", count, blocks));
        return false;
    }
    table.resize(static_cast<std::size_t>(blocks));
    const auto tableBytes = static_cast<std::int64_t>(4 * blocks);
    if (decoder_support::readFully(accessor, table.data(), tableBytes, HEADER_SIZE) != tableBytes) {
        logDamaged("descriptors cannot be read");
        return false;
    }
    std::int64_t end = dataStart;
    for (std::uint64_t block = 0; block < blocks; ++block) {
        const std::uint32_t descriptor = table[block];
        const std::uint32_t kind = block_format::kind(descriptor);
        const std::int64_t length = block_format::storedLength(descriptor);
        if (kind != block_format::KIND_STORED && kind != block_format::KIND_DEFLATE) {
            logDamaged(fmt::format("block {} is of kind {}", block, kind));
            return false;
        }
        if (kind == block_format::KIND_STORED && length != blockSize(size, block)) {
            logDamaged(fmt::format("stored block {} holds {} bytes", block, length));
            return false;
        }
        // Checked before the file's memory is allocated: a hostile table cannot make it large.
        if (kind == block_format::KIND_DEFLATE &&
            blockSize(size, block) > length * decoder_support::MAX_DEFLATE_EXPANSION) {
            logDamaged(
                fmt::format("deflate block {} of {} bytes cannot unpack to {}", block, length, blockSize(size, block)));
            return false;
        }
        end += length;
    }
    if (end > stored) {
        logDamaged(fmt::format("its blocks need {} of its {} bytes", end, stored));
        return false;
    }
    return true;
}
} // namespace

// A pooled stream with the block it inflates on another thread.
struct AsyncZStream {
    std::uint64_t skip = 0;
    z_stream stream{};
    unsigned char input[BLOCK_SIZE];
    std::int64_t inputLength = 0;
    unsigned char* destination = nullptr;
    std::int64_t room = 0;
    std::int64_t expected = 0; // the unpacked count of a sound block, skip included
    std::int64_t mark = 0;     // where a failure shows in the caller's output
    ZLibDecompressor* owner = nullptr;
};

// One block handed to the inflate queue: inflated by the task, or by the decoder's waiter when no
// task has started it by then. Whoever inflates it gives its stream back to the pool.
class InflateJob final : public Concurrency::SharedWork {
public:
    explicit InflateJob(AsyncZStream* stream) : m_stream(stream) {}

private:
    void run() override;

    AsyncZStream* const m_stream;
};

// The zlib stream of one decoder, and its blocks being inflated on other threads.
class ZLibDecompressor {
public:
    ZLibDecompressor() { initStream(stream); }
    ~ZLibDecompressor() { inflateEnd(&stream); }
    ZLibDecompressor(const ZLibDecompressor&) = delete;
    ZLibDecompressor& operator=(const ZLibDecompressor&) = delete;

    // Keeps the smallest mark of a failed block.
    void markFailure(std::int64_t mark) {
        std::int64_t current = failedAt.load(std::memory_order_relaxed);
        while (mark < current && !failedAt.compare_exchange_weak(current, mark, std::memory_order_relaxed)) {
        }
    }

    // Inflates here every block no task has started, and waits for those a task is inflating:
    // on return no block of this decompressor is being inflated elsewhere, whatever became of
    // the queue.
    void waitIdle();

    z_stream stream{};
    // The blocks handed to other threads.
    std::vector<std::shared_ptr<InflateJob>> pending;
    std::atomic<std::int64_t> failedAt{NO_FAILURE};
};

namespace {
// The process's 16 pooled streams; taking one never waits.
struct ZStreamPool {
    ZStreamPool() {
        for (AsyncZStream& stream : streams) {
            initStream(stream.stream);
            queue.enqueue(&stream);
        }
    }
    ~ZStreamPool() {
        for (AsyncZStream& stream : streams)
            inflateEnd(&stream.stream);
    }

    std::array<AsyncZStream, POOLED_STREAMS> streams;
    LockfreeBoundedMpmcQueue<AsyncZStream*> queue{POOLED_STREAMS};
};

// The link of the queue installed for tests.
std::mutex s_inflateQueueLock;
// Never destroyed: a thread the exit does not join may still decode through it.
std::shared_ptr<Concurrency::QueueLink>& installedInflateQueue() {
    static std::shared_ptr<Concurrency::QueueLink>& link = *new std::shared_ptr<Concurrency::QueueLink>;
    return link;
}

// The link of the queue blocks are handed to: the one installed for tests, else the task
// manager's "Immediate queue"; null when there is none. Taken once per block and held while it is
// handed over, so the queue it stands for is the one the task goes to (or none, once it went).
std::shared_ptr<Concurrency::QueueLink> inflateQueue() {
    {
        const std::lock_guard lock(s_inflateQueueLock);
        if (installedInflateQueue())
            return installedInflateQueue();
    }
    return Concurrency::findQueueLink(Concurrency::QueueType::Immediate);
}

ZStreamPool& zstreamPool() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ZStreamPool& pool = *new ZStreamPool();
    return pool;
}

} // namespace

void InflateJob::run() {
    AsyncZStream* const job = m_stream;
    ZLibDecompressor* owner = job->owner;
    const std::int64_t total = inflateBlock(job->stream, job->input, job->inputLength, job->destination, job->room,
                                            static_cast<std::int64_t>(job->skip));
    if (total != job->expected)
        owner->markFailure(job->mark);
    zstreamPool().queue.enqueue(job);
}

namespace {
// One block of `length` stored bytes at `dataOffset` (which moves past what was read).
struct BlockJob {
    unsigned char* destination;
    std::int64_t length;
    std::int64_t room;
    std::int64_t skip;
    std::int64_t expected;
    std::int64_t mark;
};

bool inflateSync(ZLibDecompressor& decompressor, const IFileRawAccessor& accessor, std::int64_t& dataOffset,
                 const BlockJob& job) {
    return t_buffers.with([&](ThreadBuffers& buffers) {
        unsigned char* const input = buffers.input.get();
        const std::int64_t got = decoder_support::readFully(accessor, input, job.length, dataOffset);
        dataOffset += got;
        return inflateBlock(decompressor.stream, input, got, job.destination, job.room, job.skip) == job.expected;
    });
}

// Hands the block to the "Immediate queue"; false (nothing read) when the task manager is not
// running or no pooled stream is free. A worker of that queue inflates its blocks itself: were
// it to wait for them, and every worker did the same, no worker would be left to run them.
bool inflateAsync(ZLibDecompressor& decompressor, const IFileRawAccessor& accessor, std::int64_t& dataOffset,
                  const BlockJob& job) {
    const std::shared_ptr<Concurrency::QueueLink> queue = inflateQueue();
    if (queue == nullptr || Concurrency::TaskQueue::isWorkerThreadOf(queue.get()))
        return false;
    AsyncZStream* stream = nullptr;
    if (!zstreamPool().queue.dequeue(stream))
        return false;
    const std::int64_t got = decoder_support::readFully(accessor, stream->input, job.length, dataOffset);
    dataOffset += got;
    stream->inputLength = got;
    stream->skip = static_cast<std::uint64_t>(job.skip);
    stream->destination = job.destination;
    stream->room = job.room;
    stream->expected = job.expected;
    stream->mark = job.mark;
    stream->owner = &decompressor;
    auto inflateJob = std::make_shared<InflateJob>(stream);
    // A queue that is going refuses the task: the block is inflated here.
    if (Concurrency::SharedWork::start(inflateJob, queue))
        decompressor.pending.push_back(std::move(inflateJob));
    else
        inflateJob->finish();
    return true;
}

} // namespace

void ZLibDecompressor::waitIdle() {
    for (const std::shared_ptr<InflateJob>& job : pending)
        job->finish();
    pending.clear();
}

namespace {
bool inflateAnywhere(ZLibDecompressor& decompressor, const IFileRawAccessor& accessor, std::int64_t& dataOffset,
                     const BlockJob& job) {
    return inflateAsync(decompressor, accessor, dataOffset, job) ||
           inflateSync(decompressor, accessor, dataOffset, job);
}
} // namespace

void BlockDecoder::setInflateQueue(std::shared_ptr<Concurrency::QueueLink> queue) {
    const std::lock_guard lock(s_inflateQueueLock);
    installedInflateQueue() = std::move(queue);
}

// ---- buffers ----------------------------------------------------------------------------------

struct BlockBuffer::Pool {
    std::mutex mutex;
    XJ::Memory::Mirel::PoolAllocator allocator{BLOCK_SIZE, BUFFERS_PER_CHUNK};
};

void BlockBuffer::acquire() {
    if (data_ != nullptr)
        return;
    // Each thread's own link to its pool: it ends with its thread, and a buffer still out keeps
    // the pool through its own link.
    struct ThreadPool {
        std::shared_ptr<Pool> pool = std::make_shared<Pool>();
    };
    constinit static thread_local platform::PerThread<ThreadPool> t_pool;
    pool_ = t_pool.with([](const ThreadPool& made) { return made.pool; });
    std::lock_guard<std::mutex> lock(pool_->mutex);
    data_ = static_cast<unsigned char*>(pool_->allocator.allocate(BLOCK_SIZE));
}

void BlockBuffer::reset() {
    if (data_ == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        pool_->allocator.deallocate(data_);
    }
    data_ = nullptr;
    pool_.reset();
}

// ---- decoder ----------------------------------------------------------------------------------

BlockDecoder::BlockDecoder() : decompressor(std::make_unique<ZLibDecompressor>()) {}

BlockDecoder::~BlockDecoder() = default;

void BlockDecoder::decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                          const FileMetaData& metadata) {
    ZQ_GUARD;
    out = nullptr;
    const std::int64_t size = metadata.uncompressedSize;
    std::vector<std::uint32_t> table;
    std::uint32_t count = 0;
    if (!readBlockTable(*accessor, size, table, count))
        return;
    SmartPointer<BinaryBlock> block = decoder_support::newBlock(metadata.uncompressedSize, "Zlib Decoder");
    if (!block)
        return;
    decoder_support::resetStream(decompressor->stream);
    decompressor->failedAt.store(NO_FAILURE, std::memory_order_relaxed);

    auto* data = reinterpret_cast<unsigned char*>(block->data());
    const std::int64_t stored = accessor->size();
    std::int64_t dataOffset = HEADER_SIZE + 4 * static_cast<std::int64_t>(count);
    bool ok = true;
    const std::uint64_t blocks = blockCount(size);
    for (std::uint64_t k = 0; k < blocks && ok; ++k) {
        const std::int64_t room = blockSize(size, k);
        const std::int64_t start = static_cast<std::int64_t>(k) * BLOCK_SIZE;
        const BlockJob job{data + start, block_format::storedLength(table[k]), room, 0, room, start};
        if (block_format::kind(table[k]) == block_format::KIND_STORED) {
            const std::int64_t got = decoder_support::readFully(*accessor, job.destination, job.length, dataOffset);
            dataOffset += got;
            ok = got == room;
        } else if (stored - dataOffset <= BLOCK_SIZE) {
            ok = inflateSync(*decompressor, *accessor, dataOffset, job); // the last block: this thread's own
        } else {
            ok = inflateAnywhere(*decompressor, *accessor, dataOffset, job);
        }
    }
    decompressor->waitIdle();
    if (!ok || decompressor->failedAt.load(std::memory_order_relaxed) != NO_FAILURE) {
        logDamaged("a block does not decode to its size");
        return;
    }
    out = std::move(block);
}

bool BlockDecoder::open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) {
    ZQ_GUARD;
    accessor_ = std::move(accessor);
    m_size = metadata.uncompressedSize;
    position_ = 0;
    offsetInBlock_ = 0;
    currentBlock_ = 0;
    bufferedLength_ = 0;
    if (!readBlockTable(*accessor_, m_size, blockTable_, blockCount_)) {
        blockTable_.clear();
        blockCount_ = 0;
        accessor_ = nullptr;
        return false;
    }
    dataOffset_ = dataStart();
    buffer.acquire();
    return true;
}

std::int64_t BlockDecoder::dataStart() const { return HEADER_SIZE + 4 * static_cast<std::int64_t>(blockCount_); }

void BlockDecoder::moveTo(std::int64_t offset) {
    const auto block = static_cast<std::uint64_t>(offset / BLOCK_SIZE);
    position_ = offset;
    currentBlock_ = block;
    bufferedLength_ = 0;
    dataOffset_ = dataStart();
    for (std::uint64_t k = 0; k < block; ++k)
        dataOffset_ += block_format::storedLength(blockTable_[k]);
    offsetInBlock_ = offset - static_cast<std::int64_t>(block) * BLOCK_SIZE;
}

bool BlockDecoder::seek(std::int64_t offset) {
    if (!accessor_ || offset < 0 || offset > std::int64_t(m_size))
        return false;
    const auto block = static_cast<std::uint64_t>(offset / BLOCK_SIZE);
    if (block >= blockCount_)
        return false;
    if (block != currentBlock_) {
        moveTo(offset);
        return true;
    }
    position_ = offset;
    offsetInBlock_ = offset - static_cast<std::int64_t>(block) * BLOCK_SIZE;
    return true;
}

std::int64_t BlockDecoder::stream(void* destination, std::int64_t count) {
    ZQ_GUARD;
    if (!accessor_ || count <= 0 || position_ >= std::int64_t(m_size))
        return 0;
    const std::int64_t wanted = std::min(count, std::int64_t(m_size) - position_);
    auto* out = static_cast<unsigned char*>(destination);
    const std::uint64_t blocks = blockCount(m_size);
    decompressor->failedAt.store(NO_FAILURE, std::memory_order_relaxed);
    std::int64_t done = 0;
    bool ok = true;
    if (currentBlock_ < blocks) {
        const auto reach = static_cast<std::uint64_t>((offsetInBlock_ + wanted + BLOCK_SIZE - 1) / BLOCK_SIZE);
        const std::uint64_t visits = std::min(blocks - currentBlock_, reach);
        for (std::uint64_t visit = 0; visit < visits && ok; ++visit) {
            const std::uint32_t descriptor = blockTable_[currentBlock_];
            const bool stored = block_format::kind(descriptor) == block_format::KIND_STORED;
            const std::int64_t length = block_format::storedLength(descriptor);
            if (bufferedLength_ == 0 && visit + 1 < visits) {
                // A whole block (from the offset on) straight into the caller's memory.
                const std::int64_t room = BLOCK_SIZE - offsetInBlock_;
                if (stored) {
                    dataOffset_ += offsetInBlock_;
                    const std::int64_t got =
                        decoder_support::readFully(*accessor_, out + done, length - offsetInBlock_, dataOffset_);
                    dataOffset_ += got;
                    ok = got == room;
                } else {
                    ok = inflateAnywhere(*decompressor, *accessor_, dataOffset_,
                                         {out + done, length, room, offsetInBlock_, BLOCK_SIZE, done});
                }
                if (!ok)
                    break;
                done += room;
                offsetInBlock_ = 0;
                ++currentBlock_;
                continue;
            }
            if (bufferedLength_ == 0) {
                // The last block of the call goes whole into the buffer, for the reads that follow.
                const std::int64_t size = blockSize(m_size, currentBlock_);
                if (stored) {
                    const std::int64_t got = decoder_support::readFully(*accessor_, buffer.data(), length, dataOffset_);
                    dataOffset_ += got;
                    ok = got == size;
                } else {
                    ok = inflateSync(*decompressor, *accessor_, dataOffset_,
                                     {buffer.data(), length, BLOCK_SIZE, 0, size, done});
                }
                if (!ok)
                    break;
                bufferedLength_ = size;
            }
            const std::int64_t copied = std::min(bufferedLength_ - offsetInBlock_, wanted - done);
            std::memcpy(out + done, buffer.data() + offsetInBlock_, static_cast<std::size_t>(copied));
            done += copied;
            offsetInBlock_ += copied;
            if (offsetInBlock_ == bufferedLength_) {
                ++currentBlock_;
                bufferedLength_ = 0;
                offsetInBlock_ = 0;
            }
        }
    }
    decompressor->waitIdle();
    const std::int64_t failedAt = decompressor->failedAt.load(std::memory_order_relaxed);
    if (!ok || failedAt != NO_FAILURE) {
        // Only the bytes before the first damaged block count; the reader stands right after them.
        done = std::min(done, failedAt);
        logDamaged(fmt::format("a block at {} does not decode", position_ + done));
        moveTo(position_ + done);
        return done;
    }
    position_ += done;
    return done;
}

} // namespace pfs
