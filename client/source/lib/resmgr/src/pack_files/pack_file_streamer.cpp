/*
 * Streams the unpacked bytes of one pack entry through a decoder that holds the current position.
 * The streamer is handed out only once the decoder is open, or at once for an empty entry, which
 * needs none. Reads are cut to the bytes left before m_size, and relative and absolute moves both
 * end in moveTo.
 */
#include "resmgr/pack_files/pack_file_streamer.hpp"

#include <limits>
#include <utility>

#include "cstdrq/range_check_cast.hpp"
#include "file_system_log.hpp"
#include "pack_decoder_support.hpp"

namespace pfs {

SmartPointer<IFileStreamer> PFSFileStreamer::create(SmartPointer<IFileRawAccessor> accessor,
                                                    const FileMetaData& metadata) {
    SmartPointer<PFSFileStreamer> streamer(new PFSFileStreamer(metadata));
    if (streamer->m_size == 0)
        return streamer; // nothing to decode
    if (!streamer->m_decoder.open(std::move(accessor), metadata)) {
        resmgr::fs_detail::logFs(ZQ::LogLevel::ERROR, resmgr::fs_detail::CATEGORY_OTHER, "Could not open decoder!\n");
        return nullptr;
    }
    return streamer;
}

// Never past the unpacked size, whatever the stored bytes hold beyond it.
uint64_t PFSFileStreamer::read(uint64_t n, void* dst) {
    const auto count = static_cast<int64_t>(std::min<uint64_t>(n, remaining()));
    const int64_t got = m_decoder.stream(dst, count);
    // The first short read is logged and the flag silences later ones, so repeated reads at the
    // break do not flood the log.
    if (got < count && !m_shortReported) {
        m_shortReported = true;
        decoder_support::logShortEntry(decoder_support::formName(m_compressionInfo), m_decoder.tell(), m_size);
    }
    return ZQ::range_check_cast<uint64_t>(got);
}

bool PFSFileStreamer::moveTo(int64_t target) {
    // The end itself is a valid target: of 100 unpacked bytes, 100 is passed on and 101 refused.
    if (target > m_size)
        return false;
    if (m_size == 0)
        return target >= 0; // an empty file has only its start
    return m_decoder.seek(target);
}

bool PFSFileStreamer::skip(int64_t delta) {
    const int64_t here = m_decoder.tell();
    // Signed overflow is undefined, so the sum is tested by subtraction before it is formed.
    if (delta > 0 && here > std::numeric_limits<int64_t>::max() - delta)
        return false;
    return moveTo(here + delta);
}

bool PFSFileStreamer::setOffset(uint64_t position) {
    if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    return moveTo(static_cast<int64_t>(position));
}

uint64_t PFSFileStreamer::remaining() {
    const int64_t left = m_size - m_decoder.tell();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

} // namespace pfs
