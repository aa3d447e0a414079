// Pack files: the decoder of compression types 3 to 7, whose entries hold data compressed with
// the Oodle Data kit (reached through the platform layer) behind the kit's seek table.
//
// Entry layout (little-endian): u64 L, the seek table of L bytes, then the chunks' compressed
// bytes back to back. The seek table is the kit's 48-byte record (i32 chunk count at 24, i32
// unpacked bytes per chunk at 28, a pointer slot at 32) followed by one u32 compressed length per
// chunk. Chunk i unpacks to position i * chunk length and decompresses on its own.
//
// When the task system's "Background queue" has more than two workers and the file has from 2
// to 64 chunks, open starts one task per chunk there; readers wait for them and copy from the
// decoded file in memory. Otherwise open decompresses the whole file in one call, and so it does
// when the caller is a worker of that queue or of the "Immediate queue" (it would wait for tasks
// that only it, or workers waiting in turn for it, might be left to run).
//
// A reader never depends on which queue it is a worker of, nor on the chunk queue running its
// tasks: when it waits it takes every chunk no task has started and decompresses it itself, and
// waits only for chunks a task is decompressing at that moment. The chunks, the decoded file and
// the entry's bytes are shared by the decoder and its tasks; a task finds them by number, so a
// task that runs after its decoder let go of them (it took over the chunk, or was destroyed)
// does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cstdrq/tasks/task_graph.hpp"
#include "resmgr/pack_files/pack_file_decoders.hpp"

namespace pfs {

namespace oodle_format {
inline constexpr std::int64_t SEEK_TABLE_RECORD_SIZE = 48;
inline constexpr std::int64_t CHUNK_COUNT_OFFSET = 24;
inline constexpr std::int64_t CHUNK_LENGTH_OFFSET = 28;
inline constexpr std::int64_t CHUNK_LENGTHS_SLOT_OFFSET = 32;
inline constexpr std::int64_t MAX_PARALLEL_CHUNKS = 64;
} // namespace oodle_format

class OodleDecoder final : public IDecoder {
public:
    OodleDecoder();
    // Settles the chunk tasks first (chunks no task has started are left undone).
    ~OodleDecoder() override;
    OodleDecoder(const OodleDecoder&) = delete;
    OodleDecoder& operator=(const OodleDecoder&) = delete;

    void decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                const FileMetaData& metadata) override;
    // False (an ERROR) for an entry whose layout does not fit its bytes, or when the one-call
    // decompression fails; a failing chunk task shows later as a short stream.
    bool open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) override;
    std::int64_t stream(void* destination, std::int64_t count) override;
    // Beyond the file: false, the position kept; a negative offset goes to 0.
    bool seek(std::int64_t offset) override;
    std::int64_t tell() const override { return position_; }
    bool isInMemory() const override { return true; }
    // The decoded file once its chunks are done; empty when it did not decode.
    MemorySpan memorySpan() override;

    // Decodes every chunk no task has started and waits for the ones a task is decoding; false
    // when one of them failed.
    bool waitForData();
    // Chunk tasks started by the last open (0 when it decoded in one call).
    std::uint32_t startedTasks() const { return startedTasks_; }

    // The queue of the chunk tasks, by its link: the task manager's "Background queue" when
    // null. Tests install a queue with a known worker count.
    static void setChunkQueue(std::shared_ptr<Concurrency::QueueLink> queue);

    // An opened entry's bytes, decoded file and chunk states, shared with its chunk tasks.
    struct Chunks;

private:
    static void chunkTask(Concurrency::TaskContext& context);
    // Ends the chunk tasks' part: a chunk no task has started is decoded here when `decodeLeft`,
    // and dropped otherwise; the chunks a task took are waited for. Sets decoded_.
    void settleChunks(bool decodeLeft);

    std::shared_ptr<Chunks> chunks_;
    std::int64_t position_ = 0;
    std::uint64_t uncompressedSize_ = 0;
    std::vector<Concurrency::Promise> tasks;
    std::uint32_t startedTasks_ = 0;
    bool decoded_ = false;
};

} // namespace pfs
