/*
 * Turns pack entries back into their raw bytes, either whole into a BinaryBlock or piece by piece
 * after open(). Decoder chooses an implementation from the entry's compression type, builds it
 * inside its own storage_ and forwards calls to it; a further decode() or open() replaces it.
 * Stored entries are copied as they are, deflated ones run through zlib with input fetched from
 * the accessor on demand, and level-0 ones are read directly by computing where their stored
 * blocks lie. In these three, decode() hands out a block only when its full length arrived, and
 * otherwise leaves the result null.
 */
#include "resmgr/pack_files/pack_file_decoders.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "file_system_log.hpp"
#include "pack_decoder_support.hpp"
#include "platform/per_thread.hpp"
#include "resmgr/pack_files/pack_file_block_decoder.hpp"
#include "resmgr/pack_files/pack_file_oodle_decoder.hpp"

namespace pfs {
using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFsPrintf;

// initDecoderImpl() constructs these types by placement new in storage_, so a decoder that
// outgrows STORAGE_SIZE has to stop the build here rather than overwrite what follows the buffer.
static_assert(sizeof(StoreDecoder) <= Decoder::STORAGE_SIZE);
static_assert(sizeof(ZLibDecoder) <= Decoder::STORAGE_SIZE);
static_assert(sizeof(ZeroLevelZLibDecoder) <= Decoder::STORAGE_SIZE);
static_assert(sizeof(BlockDecoder) <= Decoder::STORAGE_SIZE);
static_assert(sizeof(OodleDecoder) <= Decoder::STORAGE_SIZE);

IDecoder::~IDecoder() = default;

// ---- holder -----------------------------------------------------------------------------------

Decoder::~Decoder() { destroy(); }

// The held object came from placement new, so its destructor is called by hand and no memory is
// released. Clearing hasDecoder_ makes a second call do nothing.
void Decoder::destroy() {
    if (!hasDecoder_)
        return;
    held()->~IDecoder();
    hasDecoder_ = false;
}

// The old decoder goes first because the new one is built in the same bytes. hasDecoder_ is set
// only after construction, so after an unsupported type the forwarding methods answer 0, false or
// an empty span instead of reaching into raw storage.
bool Decoder::initDecoderImpl(const FileMetaData& metadata) {
    destroy();
    const std::uint32_t type = compressionType(metadata.compressionInfo);
    if (type == COMPRESSION_STORE)
        new (storage_) StoreDecoder();
    else if (type == COMPRESSION_ZLIB && compressionLevel(metadata.compressionInfo) != 0)
        new (storage_) ZLibDecoder();
    else if (type == COMPRESSION_ZLIB)
        new (storage_) ZeroLevelZLibDecoder();
    else if (type == COMPRESSION_BLOCK)
        new (storage_) BlockDecoder();
    else if (type >= COMPRESSION_OODLE_FIRST && type <= COMPRESSION_OODLE_LAST)
        new (storage_) OodleDecoder();
    else {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Pack entry of unsupported compression type %u\n", type);
        return false;
    }
    hasDecoder_ = true;
    return true;
}

void Decoder::decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                     const FileMetaData& metadata) {
    ZQ_GUARD;
    out = nullptr;
    if (initDecoderImpl(metadata))
        held()->decode(out, std::move(accessor), metadata);
}

bool Decoder::open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) {
    ZQ_GUARD;
    return initDecoderImpl(metadata) && held()->open(std::move(accessor), metadata);
}

// 0 can mean no decoder, the end of the entry or a failed read; the caller can't tell these apart
// from the result.
std::int64_t Decoder::stream(void* destination, std::int64_t count) {
    return hasDecoder_ ? held()->stream(destination, count) : 0;
}

bool Decoder::seek(std::int64_t offset) { return hasDecoder_ && held()->seek(offset); }

std::int64_t Decoder::tell() const { return hasDecoder_ ? held()->tell() : 0; }

bool Decoder::isInMemory() const { return hasDecoder_ && held()->isInMemory(); }

MemorySpan Decoder::memorySpan() { return hasDecoder_ ? held()->memorySpan() : MemorySpan{}; }

// ---- stored -----------------------------------------------------------------------------------

void StoreDecoder::decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                          const FileMetaData& metadata) {
    ZQ_GUARD;
    out = nullptr;
    const std::int64_t stored = accessor->size();
    // The stored length is passed as the upper limit too, since an uncompressed entry can't yield
    // more bytes than it holds.
    if (!decoder_support::canUnpackTo("stored", stored, stored, metadata.uncompressedSize))
        return;
    SmartPointer<BinaryBlock> block = decoder_support::newBlock(metadata.uncompressedSize, "Store Decoder");
    if (!block)
        return;
    const std::int64_t got = accessor->read(block->data(), block->len(), 0);
    // A short or failed read drops the block on return, so the caller sees null rather than a
    // partly filled one.
    if (got != block->len()) {
        decoder_support::logShortEntry("stored", got, block->len());
        return;
    }
    out = std::move(block);
}

bool StoreDecoder::open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData&) {
    accessor_ = std::move(accessor);
    m_size = accessor_->size();
    position_ = 0;
    return true;
}

std::int64_t StoreDecoder::stream(void* destination, std::int64_t count) {
    if (!accessor_)
        return 0;
    const std::int64_t got = accessor_->read(destination, count, position_);
    // A failed read leaves the position alone and is reported as 0, so callers never see a
    // negative count.
    if (got > 0)
        position_ += got;
    return std::max<std::int64_t>(got, 0);
}

// Seeking exactly to the end is allowed, a negative offset becomes the start, and a refused seek
// keeps the old position.
bool StoreDecoder::seek(std::int64_t offset) {
    if (offset > m_size)
        return false;
    position_ = std::max<std::int64_t>(offset, 0);
    return true;
}

// Covers the whole entry whatever position_ is, and is empty when the accessor has no bytes to
// point at.
MemorySpan StoreDecoder::memorySpan() {
    const std::uint8_t* data = accessor_ ? accessor_->data() : nullptr;
    if (data == nullptr)
        return {};
    return {data, static_cast<std::uint64_t>(accessor_->size())};
}

// ---- zlib -------------------------------------------------------------------------------------

struct ZLibDecoder::State {
    // zlib's internal state points back at this z_stream, so it must stay at one address from
    // inflateInit2_ to inflateEnd.
    z_stream stream{};
    unsigned char input[INPUT_SIZE];
};

// State lives on the heap, which keeps its input buffer out of the size checked against
// Decoder::STORAGE_SIZE.
ZLibDecoder::ZLibDecoder() : state_(std::make_unique<State>()) {}

ZLibDecoder::~ZLibDecoder() { free(); }

// Call free() first when a stream is live: the z_stream is overwritten here, and zlib's
// allocations for the old one would leak.
bool ZLibDecoder::init() {
    z_stream& stream = state_->stream;
    stream = z_stream{};
    // Has to come after the reset, which would wipe the hooks, and before inflateInit2_, which
    // already allocates through them.
    decoder_support::setAllocationHooks(stream);
    // Negative window bits select raw deflate with a 32 KB window: no zlib header is expected and
    // no checksum is verified.
    if (inflateInit2_(&stream, -15, "1.2.11", static_cast<int>(sizeof(z_stream))) != Z_OK)
        return false;
    stream.avail_in = 0;
    initialized_ = true;
    failed_ = false;
    return true;
}

void ZLibDecoder::free() {
    if (!initialized_)
        return;
    inflateEnd(&state_->stream);
    initialized_ = false;
}

// Refills only once zlib has consumed the whole buffer. At that moment total_in equals the bytes
// fetched so far, so it doubles as the next read offset. A failed read leaves avail_in at 0, which
// inflate() then reports as Z_BUF_ERROR.
void ZLibDecoder::input(const IFileRawAccessor& accessor) {
    z_stream& stream = state_->stream;
    if (stream.avail_in != 0 || static_cast<std::int64_t>(stream.total_in) == accessor.size())
        return;
    const std::int64_t got = accessor.read(state_->input, INPUT_SIZE, static_cast<std::int64_t>(stream.total_in));
    stream.next_in = state_->input;
    stream.avail_in = ZQ::range_check_cast<uInt>(std::max<std::int64_t>(got, 0));
}

// Returns the bytes written, fewer than `count` at the end of the data or on an error. failed_
// keeps later calls at 0 until init() clears it; Z_BUF_ERROR doesn't set it.
std::int64_t ZLibDecoder::inflateInto(const IFileRawAccessor& accessor, void* destination, std::int64_t count) {
    if (!initialized_ || failed_ || count <= 0)
        return 0;
    z_stream& stream = state_->stream;
    auto* out = static_cast<unsigned char*>(destination);
    std::int64_t produced = 0;
    while (produced < count) {
        // zlib counts room in 32 bits: a larger request goes in pieces.
        const std::int64_t piece = std::min<std::int64_t>(count - produced, std::numeric_limits<uInt>::max());
        stream.next_out = out + produced;
        stream.avail_out = ZQ::range_check_cast<uInt>(piece);
        int result = Z_OK;
        while (stream.avail_out != 0) {
            input(accessor);
            result = inflate(&stream, Z_SYNC_FLUSH);
            if (result == Z_STREAM_END || result == Z_BUF_ERROR)
                break; // the end, or no progress possible with the bytes left
            if (!decoder_support::checkInflateResult(result)) {
                failed_ = true;
                break;
            }
        }
        // Counts what was written even when the piece broke off: with a piece of 100 and 30 bytes
        // of room left, 70 are added.
        produced += piece - static_cast<std::int64_t>(stream.avail_out);
        // Room left over means the inner loop gave up. Without this break a finished stream would
        // return Z_STREAM_END forever and the outer loop would never end.
        if (stream.avail_out != 0)
            break;
    }
    return produced;
}

// Uses the accessor it is handed without keeping it in accessor_, so stream() and seek() depend on
// open(), not on this.
void ZLibDecoder::decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                         const FileMetaData& metadata) {
    ZQ_GUARD;
    out = nullptr;
    free();
    if (!fitsEntry(*accessor, metadata) || !init())
        return;
    SmartPointer<BinaryBlock> block = decoder_support::newBlock(metadata.uncompressedSize, "Zlib Decoder");
    if (!block)
        return;
    const std::int64_t got = inflateInto(*accessor, block->data(), block->len());
    if (got != block->len()) {
        decoder_support::logShortEntry("deflated", got, block->len());
        return;
    }
    out = std::move(block);
}

// Deflate has a highest possible expansion, so a declared size beyond that is refused before
// memory is allocated for it.
bool ZLibDecoder::fitsEntry(const IFileRawAccessor& accessor, const FileMetaData& metadata) {
    const std::int64_t stored = accessor.size();
    return decoder_support::canUnpackTo("deflated", stored, stored * decoder_support::MAX_DEFLATE_EXPANSION,
                                        metadata.uncompressedSize);
}

bool ZLibDecoder::open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) {
    accessor_ = std::move(accessor);
    free();
    return fitsEntry(*accessor_, metadata) && init();
}

std::int64_t ZLibDecoder::stream(void* destination, std::int64_t count) {
    return accessor_ ? inflateInto(*accessor_, destination, count) : 0;
}

bool ZLibDecoder::seek(std::int64_t offset) { return accessor_ && discard(std::max<std::int64_t>(offset, 0)); }

std::int64_t ZLibDecoder::tell() const {
    return initialized_ ? static_cast<std::int64_t>(state_->stream.total_out) : 0;
}

// Deflate can only be decoded forwards. From 5000, going to 7000 inflates and drops 2000 bytes;
// going to 1000 restarts the stream, which resets tell() to 0, and inflates 1000 from the
// beginning.
bool ZLibDecoder::discard(std::int64_t offset) {
    if (offset < tell()) {
        free();
        if (!init())
            return false;
    }
    // The skipped bytes go to a buffer of the thread's own.
    struct Scratch {
        std::unique_ptr<unsigned char[]> bytes = std::make_unique_for_overwrite<unsigned char[]>(INPUT_SIZE);
    };
    constinit static thread_local platform::PerThread<Scratch> t_scratch;
    return t_scratch.with([this, offset](Scratch& scratch) {
        while (tell() < offset) {
            const std::int64_t want = std::min<std::int64_t>(INPUT_SIZE, offset - tell());
            // A short result means the offset lies past the data or the data is bad. The stream
            // then stays where decoding stopped, not where it was before the seek.
            if (inflateInto(*accessor_, scratch.bytes.get(), want) != want)
                return false;
        }
        return true;
    });
}

// ---- zero-level zlib --------------------------------------------------------------------------

namespace {
// The layout is assumed, not read from the entry: a first block of 65531 raw bytes, later ones of
// 32768, each behind a 5-byte stored-block header. The three functions below must agree on it.
constexpr std::int64_t FIRST_BLOCK = 65531;
constexpr std::int64_t LATER_BLOCK = 32768;
constexpr std::int64_t BLOCK_HEADER = 5;
} // namespace

// Adds one header for each block up to and including the one holding `position`. Raw byte 65530 is
// at 65535, while byte 65531 opens the second block and is at 65541, past two headers.
std::int64_t ZeroLevelZLibDecoder::storedOffset(std::int64_t position) {
    if (position < FIRST_BLOCK)
        return position + BLOCK_HEADER;
    return position + BLOCK_HEADER * ((position - FIRST_BLOCK) / LATER_BLOCK + 2);
}

// Raw position just past the block holding `position`: 65531 for byte 0, 98299 for byte 65531.
std::int64_t ZeroLevelZLibDecoder::blockEnd(std::int64_t position) {
    if (position < FIRST_BLOCK)
        return FIRST_BLOCK;
    return FIRST_BLOCK + LATER_BLOCK * ((position - FIRST_BLOCK) / LATER_BLOCK + 1);
}

// Takes the headers off the stored length, rounding the number of later blocks up because a
// partial last block has a header as well. For 65546 stored bytes, 10 lie past the first block, so
// two headers go and 65536 remain.
std::int64_t ZeroLevelZLibDecoder::rawLength(std::int64_t storedLength) {
    if (storedLength <= FIRST_BLOCK + BLOCK_HEADER)
        return std::max<std::int64_t>(storedLength - BLOCK_HEADER, 0);
    const std::int64_t later = storedLength - (FIRST_BLOCK + BLOCK_HEADER);
    return storedLength - BLOCK_HEADER -
           BLOCK_HEADER * ((later + LATER_BLOCK + BLOCK_HEADER - 1) / (LATER_BLOCK + BLOCK_HEADER));
}

bool ZeroLevelZLibDecoder::init(SmartPointer<IFileRawAccessor> accessor) {
    if (m_isInitialized)
        return true; // keeps the entry it was opened on; the accessor handed in goes
    const std::int64_t size = accessor->size();
    if (size == 0) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Zero-level deflate entry without stored bytes\n");
        return false;
    }
    m_isInitialized = true;
    position_ = 0;
    accessor_ = std::move(accessor);
    m_size = size;
    rawLength_ = rawLength(m_size);
    return true;
}

// No read crosses a block end, which keeps headers out of the output. Ten bytes from position
// 65530 become one byte read at 65535 and nine at 65541. A partial read is fine, as the next
// offset is worked out from the advanced position_.
std::int64_t ZeroLevelZLibDecoder::blockRead(std::int64_t count, void* destination) {
    auto* out = static_cast<unsigned char*>(destination);
    std::int64_t done = 0;
    while (count > 0 && position_ < rawLength_) {
        const std::int64_t source = storedOffset(position_);
        const std::int64_t length = std::min({blockEnd(position_) - position_, count, rawLength_ - position_});
        const std::int64_t got = accessor_->read(out + done, length, source);
        if (got <= 0)
            break;
        done += got;
        position_ += got;
        count -= got;
    }
    return done;
}

void ZeroLevelZLibDecoder::decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                                  const FileMetaData& metadata) {
    ZQ_GUARD;
    out = nullptr;
    // init() must run first: it sets m_size and rawLength_, which the size check uses.
    if (!init(std::move(accessor)) ||
        !decoder_support::canUnpackTo("zero-level deflated", m_size, rawLength_, metadata.uncompressedSize))
        return;
    SmartPointer<BinaryBlock> block =
        decoder_support::newBlock(metadata.uncompressedSize, "Zlib Decompression Decoder");
    if (!block)
        return;
    const std::int64_t got = blockRead(block->len(), block->data());
    if (got != block->len()) {
        decoder_support::logShortEntry("zero-level deflated", got, block->len());
        return;
    }
    out = std::move(block);
}

bool ZeroLevelZLibDecoder::open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData&) {
    return init(std::move(accessor));
}

std::int64_t ZeroLevelZLibDecoder::stream(void* destination, std::int64_t count) {
    return m_isInitialized ? blockRead(count, destination) : 0;
}

bool ZeroLevelZLibDecoder::seek(std::int64_t offset) {
    if (!m_isInitialized || offset > m_size)
        return false;
    position_ = std::max<std::int64_t>(offset, 0);
    return true;
}

} // namespace pfs
