/*
 * Builds a container file in memory from named byte strings, in one of three layouts, and can
 * write it to disk. The entries' data comes first, then an index with one record per entry in the
 * same order, then the index's length as the last four bytes. The records hold lengths and no
 * offsets, so the order of the calls to add fixes where each entry lies.
 */
#include "testing/container_writer.hpp"

#include <fstream>
#include <stdexcept>

namespace meshfold::testing {

namespace {

constexpr uint32_t kMagic = 0x42A14E65;

// Rounds up to a multiple of four: 5 gives 8, while 4 and 0 stay as they are.
size_t padTo4(size_t n) { return (n + 3) & ~size_t{3}; }

} // namespace

void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Overwrites bytes that exist already and never grows the string; a word that would reach past the
// end throws before any byte is changed.
void putU32(std::string& out, size_t offset, uint32_t value) {
    if (offset + 4 > out.size()) {
        throw std::out_of_range("putU32 past the end of the bytes");
    }
    for (int i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Copies both name and bytes, so the caller's buffers may go away afterwards. Duplicate names are
// kept as separate entries.
ContainerWriter& ContainerWriter::add(std::string_view name, std::string_view bytes) {
    entries_.push_back(Entry{std::string(name), std::string(bytes)});
    return *this;
}

ContainerWriter& ContainerWriter::add(std::string_view name, std::span<const std::byte> bytes) {
    return add(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ContainerWriter::bytes() const {
    const bool magic = layout_ == ContainerLayout::Standard;
    std::string out;
    if (magic) {
        appendU32(out, kMagic);
    }
    for (const Entry& e : entries_) {
        // The data is padded in each layout, but the index records the unpadded length, so whoever
        // walks the data must round up again.
        out += e.bytes;
        out.append(padTo4(e.bytes.size()) - e.bytes.size(), '\0');
    }

    std::string index;
    for (const Entry& e : entries_) {
        const auto dataLength = static_cast<uint32_t>(e.bytes.size());
        const auto nameLength = static_cast<uint32_t>(e.name.size());
        switch (layout_) {
        case ContainerLayout::Standard:
            // In this layout an entry "ab" of 5 bytes takes 8 bytes of data and a record of 4 + 16
            // + 4 + 2 + 2 = 28 bytes, the name being padded too.
            appendU32(index, dataLength);
            index.append(16, '\0');
            appendU32(index, nameLength);
            index += e.name;
            index.append(padTo4(e.name.size()) - e.name.size(), '\0');
            break;
        case ContainerLayout::NoMagicShortRecords:
            appendU32(index, dataLength);
            appendU32(index, nameLength);
            index += e.name;
            break;
        case ContainerLayout::NoMagicLongRecords:
            // The top bit marks the long record, so the data length itself must stay below
            // 0x80000000.
            appendU32(index, dataLength | 0x80000000u);
            index.append(16, '\0');
            appendU32(index, nameLength);
            index += e.name;
            break;
        }
    }
    out += index;
    // The length does not count its own four bytes: the index starts that many bytes before this
    // word.
    appendU32(out, static_cast<uint32_t>(index.size()));
    return out;
}

void ContainerWriter::writeFile(const std::filesystem::path& path) const {
    const std::string data = bytes();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("cannot open fixture file for writing: " + path.string());
    }
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Writes may sit in the stream's buffer until now, so the flush is what brings a failed write
    // to light.
    if (!file.flush()) {
        throw std::runtime_error("cannot write fixture file: " + path.string());
    }
}

} // namespace meshfold::testing
