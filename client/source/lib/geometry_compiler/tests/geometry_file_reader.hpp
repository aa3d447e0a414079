// A reader of .geometry files for the tests, written from the file's layout alone: it reads the
// file whole, unpacks the image in place, decodes every "ENCD" buffer and checks every mapping
// range against the decoded buffer it names. What it returns is plain copies, so that the tests
// compare values, not pointers into the image.
#pragma once

#include "mesh_data_optimizer/coder.hpp"
#include "red/ppa.hpp"
#include "tavi/merged_geometry_prototype.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace geometry_file {

// One vertex or index buffer, copied out of the image. When the buffer is not encoded, `decoded`
// equals `stored` and headerCount stays 0.
struct Buffer {
    std::string formatName;   // vertex buffers only
    std::uint16_t stride = 0; // bytes per vertex or per index
    // For index buffers, 0 means 16-bit indices and any other value 32-bit ones; read() leaves it
    // at 0 for vertex buffers.
    std::uint16_t primitiveType = 0;
    bool encoded = false;
    std::uint32_t headerCount = 0;     // the "ENCD" header's element count
    std::vector<std::uint8_t> stored;  // the bytes as the file holds them
    std::vector<std::uint8_t> decoded; // the elements
};

struct Model {
    // The image is a local of read(), so these pointers must not be followed once read() has
    // returned.
    Tavi::MergedGeometryPrototype root; // counts only; its pointers point into the image
    std::vector<Tavi::MappingPrototype> vertexMappings;
    std::vector<Tavi::MappingPrototype> indexMappings;
    std::vector<Buffer> vertexBuffers;
    std::vector<Buffer> indexBuffers;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> collisionModels;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> armorModels;
};

// A file that cannot be opened gives an empty vector, the same as a file without bytes, and read()
// reports both as "empty file".
inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The size counts the closing zero, so size 0 is handled apart: subtracting 1 from it would wrap
// around to a huge length.
inline std::string textOf(const red::types::String& s) {
    return s.size == 0 ? std::string() : std::string(s.text, s.size - 1);
}

// Copies the records out one at a time. With a count of 0 `first` is never read, so it may be
// null. Pointers inside the copies still lead into the image.
template <typename Record>
std::vector<Record> loadArray(const Record* first, std::uint32_t count) {
    std::vector<Record> records(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        records[i] = red::ppa::load<Record>(first + i);
    }
    return records;
}

// Fills `decoded` from `stored`. The caller must have set the stride, and for index buffers the
// primitive type, since both steer the decoding and the size check.
inline bool decodeBuffer(Buffer& buffer, bool vertices, std::string& error) {
    buffer.encoded =
        MeshDataOptimizer::EncodedBufferHeader::checkHeaderMagicVal(buffer.stored.data(), buffer.stored.size());
    if (!buffer.encoded) {
        buffer.decoded = buffer.stored;
        return true;
    }
    // The element count sits at byte 4 of the header, and is read only once the header has been
    // recognised.
    buffer.headerCount = red::ppa::load<std::uint32_t>(buffer.stored.data() + 4);
    if (vertices) {
        buffer.decoded = MeshDataOptimizer::decodeVertexData(buffer.stored.data(), buffer.stored.size(), buffer.stride);
    } else if (buffer.primitiveType == 0) {
        buffer.decoded =
            MeshDataOptimizer::decodeIndexData<std::uint16_t>(buffer.stored.data(), buffer.stored.size(), 2);
    } else {
        buffer.decoded =
            MeshDataOptimizer::decodeIndexData<std::uint32_t>(buffer.stored.data(), buffer.stored.size(), 4);
    }
    // Three 16-bit indices must decode to 3 * 2 = 6 bytes. The count is widened first so that the
    // product is not computed in 32 bits, where it could wrap.
    if (buffer.decoded.size() != std::size_t{buffer.headerCount} * buffer.stride) {
        error = "a buffer does not decode to its header's count";
        return false;
    }
    return true;
}

inline bool checkMappings(const std::vector<Tavi::MappingPrototype>& mappings, const std::vector<Buffer>& buffers,
                          std::string& error) {
    for (const Tavi::MappingPrototype& m : mappings) {
        if (m.mergedBufferIndex >= buffers.size()) {
            error = "a mapping names a buffer that is not there";
            return false;
        }
        const Buffer& buffer = buffers[m.mergedBufferIndex];
        // Offsets and counts are in elements, so the decoded size is divided by the stride. With
        // 12 bytes of stride 2 there are 6 elements: offset 3 with count 3 ends at 6 and passes,
        // offset 4 with count 3 ends at 7 and fails. The sum is taken in 64 bits so that it cannot
        // wrap.
        if (std::uint64_t{m.itemsOffset} + m.itemsCount > buffer.decoded.size() / buffer.stride) {
            error = "a mapping range reaches past its buffer";
            return false;
        }
    }
    return true;
}

// Reads and checks one file; false with a reason in `error`.
inline bool read(const std::string& path, Model& model, std::string& error) {
    std::vector<std::uint8_t> image = readBytes(path);
    if (image.empty()) {
        error = "empty file";
        return false;
    }
    red::ppa::Traceback tb;
    // Must come before any record is loaded, because the pointers followed below are usable only
    // in the unpacked image.
    if (!red::ppa::unpack<Tavi::MergedGeometryPrototype>(tb, image.data(), image.size())) {
        error = tb.text();
        return false;
    }
    model.root = red::ppa::load<Tavi::MergedGeometryPrototype>(image.data());
    const auto& root = model.root;
    model.vertexMappings = loadArray(root.verticesMapping, root.verticesMappingCount);
    model.indexMappings = loadArray(root.indicesMapping, root.indicesMappingCount);
    for (const auto& record : loadArray(root.mergedVertices, root.mergedVerticesCount)) {
        // The reference holds for this pass only, as the next emplace_back may move the buffers.
        // After a failure the model keeps what was read so far, so callers should go by the return
        // value.
        Buffer& buffer = model.vertexBuffers.emplace_back();
        buffer.formatName = textOf(record.formatName);
        buffer.stride = record.strideInBytes;
        buffer.stored.assign(record.verticesData, record.verticesData + record.sizeInBytes);
        if (!decodeBuffer(buffer, true, error)) {
            return false;
        }
    }
    for (const auto& record : loadArray(root.mergedIndices, root.mergedIndicesCount)) {
        Buffer& buffer = model.indexBuffers.emplace_back();
        buffer.stride = record.strideInBytes;
        buffer.primitiveType = record.primitiveType;
        buffer.stored.assign(record.indicesData, record.indicesData + record.sizeInBytes);
        // The stride is tested first, so a buffer with the wrong stride is never decoded. The two
        // failures are told apart by whether decodeBuffer left a text, which is why `error` has to
        // be empty when read() is called.
        if (record.strideInBytes != (record.primitiveType == 0 ? 2 : 4) || !decodeBuffer(buffer, false, error)) {
            error = error.empty() ? "an index buffer's stride does not fit its format" : error;
            return false;
        }
    }
    for (const auto& record : loadArray(root.collisionModels, root.collisionModelCount)) {
        model.collisionModels.emplace_back(
            textOf(record.collisionModelName),
            std::vector<std::uint8_t>(record.cmData, record.cmData + record.sizeInBytes));
    }
    for (const auto& record : loadArray(root.armorModels, root.armorModelCount)) {
        model.armorModels.emplace_back(
            textOf(record.armorModelName),
            std::vector<std::uint8_t>(record.armorData, record.armorData + record.sizeInBytes));
    }
    // Mappings are checked last because they are measured against the decoded buffers. If the
    // vertex side fails, the index side is skipped and the first reason stays in `error`.
    return checkMappings(model.vertexMappings, model.vertexBuffers, error) &&
           checkMappings(model.indexMappings, model.indexBuffers, error);
}

} // namespace geometry_file
