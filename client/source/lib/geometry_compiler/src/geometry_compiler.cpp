/*
 * Turns the sections of one or more primitives files into merged vertex and index buffers, one
 * buffer per format, and hands them on to be saved. A file is read whole and split into named
 * sections; vertices are converted to their GPU layout, while indices are copied as they stand.
 * Once both halves of a vertex and index pair have arrived, the indices are checked against the
 * vertex count. The merged geometry, the companion models and the string pool are shared by the
 * steps of a compile, and are emptied when the next one starts. Texel densities are computed at
 * saving, while the buffers still hold plain data.
 */
#include "geometry_compiler/geometry_compiler.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "ari/index_buffer_utilities.hpp"
#include "compiler_log.hpp"
#include "mesh_data_optimizer/optimizer.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "resmgr/bin_section.hpp"
#include "section_names.hpp"
#include "tavi/index_format.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/tavi_utils.hpp"
#include "tavi/vertex_conversion.hpp"
#include "tavi/vertex_verifier.hpp"
#include "xj/file_stream.hpp"

namespace {

// Both kinds of section begin with a 64-byte name followed by a 4-byte count, which makes the 68
// below.
constexpr size_t FORMAT_NAME_FIELD = 64;
constexpr size_t SECTION_HEADER_SIZE = 68; // format name and count
// Equal to SECTION_HEADER_SIZE in value, but an offset rather than a length: a "BPVT" section has
// its vertices at 68 + 68 = 136.
constexpr size_t PROCESSED_HEADER_AT = 68; // where the header of a "BPVT" vertex section starts
constexpr size_t INDICES_DATA_AT = 72;     // the indices follow 4 unread bytes after the header

// The NUL-terminated name at the start of a 64-byte field, or nothing when the field holds no NUL.
std::optional<std::string_view> readFormatName(const uint8_t* field) {
    // The caller must have checked that 64 bytes are there. The search stops at the end of the
    // field, and the returned view points into the section's bytes, so it lasts no longer than
    // they do.
    const void* nul = std::memchr(field, 0, FORMAT_NAME_FIELD);
    if (nul == nullptr) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(nul) - field);
}

// Copied rather than read through a cast pointer, because a section may start at an address that
// is not aligned for 32 bits. The value is taken in the machine's byte order.
uint32_t readU32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

// An index size other than 2 is read as 4 bytes. The caller must know that position i exists.
uint32_t readIndex(const uint8_t* indices, size_t indexSize, size_t i) {
    if (indexSize == 2) {
        uint16_t v;
        std::memcpy(&v, indices + i * 2, sizeof(v));
        return v;
    }
    return readU32(indices + i * 4);
}

} // namespace

void GeometryCompiler::DataInfo::setFormatName(std::string_view name) {
    // Every format name comes from the registry or the index format names, all shorter than
    // the field; a longer one would be a broken registration.
    RQ_ASSERT(name.size() < FORMAT_NAME_SIZE && "format name must fit its 64-byte field");
    // Zeroing the whole field first removes the tail of a longer earlier name and leaves the NUL
    // that getFormatName stops at.
    formatName.fill(0);
    std::memcpy(formatName.data(), name.data(), name.size());
}

// The view ends at the first NUL and borrows from this object, so it must not outlive the entry or
// be kept across a setFormatName.
std::string_view GeometryCompiler::DataInfo::getFormatName() const { return std::string_view(formatName.data()); }

// The pooled strings are raw arrays that the pool's own destructor would not free.
GeometryCompiler::~GeometryCompiler() { clear(); }

// Splits the path into a directory and a file name before anything is compiled, so an unusable
// destination fails without reading a model. "out/a.geometry" gives "out" and "a.geometry",
// "a.geometry" gives the directory ".", and "/a.geometry" gives "/".
bool GeometryCompiler::compile(const Request& request, const std::string& destination, bool encode, bool optimize,
                               bool verify) {
    const std::size_t slash = destination.rfind('/');
    platform::fs::CheckedDirectory directory;
    if (platform::fs::CheckedDirectory::open(slash == std::string::npos ? std::string(".")
                                             : slash == 0               ? std::string("/")
                                                                        : destination.substr(0, slash),
                                             directory) != 0) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::writeToFile cannot open file '%s'.\n", destination.c_str());
        return false;
    }
    std::optional<platform::fs::PathComponent> name =
        platform::fs::PathComponent::check(slash == std::string::npos ? destination : destination.substr(slash + 1));
    if (!name) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::writeToFile cannot open file '%s': not a file name.\n",
               destination.c_str());
        return false;
    }
    // The path as the caller wrote it travels along with the opened directory, so that later
    // messages can show it.
    const platform::fs::OutputPlace place{directory, std::move(*name), platform::fs::AtALink::WriteWhatItNames,
                                          destination};
    return compile(request, place, encode, optimize, verify);
}

// An object can be used for several compiles in turn, since what the last one left is cleared
// first. The flags must be set before loading: packVertices reads m_verify, and save reads the
// other two.
bool GeometryCompiler::compile(const Request& request, const platform::fs::OutputPlace& destination, bool encode,
                               bool optimize, bool verify) {
    ZQ_GUARD;
    clear();
    m_encode = encode;
    m_optimize = optimize;
    m_verify = verify;

    if (request.primitives.empty()) {
        return false;
    }

    // The files share one merged geometry, so a section name already taken by an earlier file
    // counts as repeated in a later one. The first file that fails ends the compile.
    for (const std::string& path : request.primitives) {
        if (!loadPrimitives(path)) {
            GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::compile loading '%s' failed.\n", path.c_str());
            return false;
        }
    }

    // The paths are references into the request, which outlives this table. Each message is used
    // as a printf format and takes the path and then the model name.
    const struct {
        const std::string& path;
        const char* message;
    } sideFiles[] = {
        {request.collision, "GeometryCompiler::loading collision model from file: %s for model: %s\n"},
        {request.armor, "GeometryCompiler::loading armor model from file: %s for model: %s\n"},
        {request.armorVisual, "GeometryCompiler::loading visual armor model from file: %s for model: %s\n"},
    };
    // One loader serves the three files: whether a section is a collision or an armour model is
    // decided by its name, not by the file it came from. An empty path means that the request has
    // no such file.
    for (const auto& side : sideFiles) {
        if (side.path.empty()) {
            continue;
        }
        GC_LOG(ZQ::LogLevel::TRACE, side.message, side.path.c_str(), request.modelName.c_str());
        if (!loadCollisionArmorModels(side.path, request.modelName)) {
            // A companion file never makes the compile fail.
            GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::compile loading '%s' failed.\n", side.path.c_str());
        }
    }

    return save(destination);
}

// Frees the text that the records of a prototype point to, so it must not run between building
// those records and packing them.
void GeometryCompiler::clear() {
    ZQ_GUARD;
    m_collisionModels.clear();
    m_armorData.clear();
    m_mergedGeometry.clear();
    // The pool is the one owner of these arrays; copies handed out by makePooledString share the
    // same pointer and dangle from here on.
    for (red::types::String& str : m_stringPool) {
        RQ_ASSERT(str.text != nullptr);
        delete[] str.text;
        str.text = nullptr;
    }
    m_stringPool.clear();
}

// Copies the text into an array owned by the pool and returns a String sharing that pointer. The
// caller must not free it, and may use it until clear runs.
red::types::String GeometryCompiler::makePooledString(std::string_view text) {
    ZQ_GUARD;
    red::types::String str;
    // The size counts the closing NUL, so "list" is stored with size 5.
    str.size = ZQ::range_check_cast<uint32_t>(text.size() + 1);
    str.text = new char[text.size() + 1];
    std::memcpy(str.text, text.data(), text.size());
    str.text[text.size()] = '\0';
    m_stringPool.push_back(str);
    return str;
}

// Cuts the name at the last "_Full", or failing that at the last "_lod", and drops whatever
// follows. The flag is true when neither was found: "tank_lod2" gives "tank" and false, "tank"
// gives "tank" and true. The match is case-sensitive.
std::pair<std::string, bool> GeometryCompiler::splitLodSuffix(std::string_view name) {
    ZQ_GUARD;
    for (const std::string_view suffix : {std::string_view("_Full"), std::string_view("_lod")}) {
        // "_Full" is tried first and ends the search, so "a_lod1_Full" becomes "a_lod1" and keeps
        // its "_lod1".
        const size_t at = name.rfind(suffix);
        if (at != std::string_view::npos) {
            return {std::string(name.substr(0, at)), false};
        }
    }
    return {std::string(name), true};
}

// The BinFile is local and gives up its sections on return, which is why packLOD writes what must
// last into the merged buffers.
bool GeometryCompiler::loadPrimitives(const std::string& path) {
    ZQ_GUARD;
    BinFile binFile;
    if (!readFile(path, binFile)) {
        return false;
    }
    if (!packLOD(binFile)) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::load packLOD failed for '%s'.\n", path.c_str());
        return false;
    }
    return true;
}

// Shared by the primitives files and the companion files. True means that the file was read
// completely, parsed as a container and has at least one section; after false the contents of
// binFile are not to be used.
bool GeometryCompiler::readFile(const std::string& path, BinFile& binFile) const {
    ZQ_GUARD;
    binFile.children.clear();
    binFile.name = path;

    XJ::FileSystem::FileStream stream;
    // The open call reports an error with a true value, so this branch is the failure.
    if (stream.open(path, "rb")) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::load file '%s' failed to open.\n", path.c_str());
        return false;
    }
    const int64_t size = stream.size();
    if (size == 0) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::load file size is 0 for resource '%s'.\n", path.c_str());
        return false;
    }
    if (size < 0) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::load file size cannot be taken for resource '%s'.\n",
               path.c_str());
        return false;
    }

    // With a null source the block makes its own room for size bytes. If its length then differs,
    // the allocation failed: nothing is read, and the count of 0 fails the comparison below.
    SmartPointer<BinaryBlock> block(new BinaryBlock(nullptr, size, "Geometry"));
    const size_t bytesRead = block->len() == size ? stream.read(block->data(), size_t(size)) : 0;
    if (bytesRead != size_t(size)) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::load file read '%d' bytes which is different with filesize '%d' for resource '%s'.\n",
               int64_t(bytesRead), size, path.c_str());
        return false;
    }

    // Each section borrows its bytes from the file's block, which its sections keep alive: the
    // file is read once and its sections are not copied.
    const bool wellFormed = BinSection::visitEntries(block, [&](std::string_view name, std::span<char> bytes) {
        SmartPointer<BinaryBlock> entry(new BinaryBlock(bytes.data(), int64_t(bytes.size()), "", block));
        binFile.children.push_back(
            DataSection::createAppropriateSection(std::string(name), entry, true, BinSection::creator()));
    });
    // Sections found before the damage are already in binFile.children here; both callers drop
    // their local binFile on failure.
    if (!wellFormed) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::load parseBinSectionEntries for resource '%s' failed.\n",
               path.c_str());
        return false;
    }
    if (binFile.children.empty()) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::load binFile.children is empty for '%s'!.\n", path.c_str());
        return false;
    }
    return true;
}

// Takes the sections in file order. A pair's vertices and indices may come in either order,
// because the check is attempted after each of them and does its work once both are present.
bool GeometryCompiler::packLOD(const BinFile& binFile) {
    ZQ_GUARD;
    for (const SmartPointer<DataSection>& section : binFile.children) {
        const std::string name = section->sectionName();
        if (name.empty()) {
            GC_LOG(ZQ::LogLevel::WARNING,
                   "GeometryCompiler::packLOD found a section with the empty name for file '%s'! Ignoring it.\n",
                   binFile.name.c_str());
            continue;
        }

        const std::optional<std::string_view> role = geometry_compiler::roleAfterLastDot(name);
        // "hull.vertices" gives the suffix "vertices" and the prefix "hull.", full stop included,
        // so its partner is "hull.indices". A name without a role is its own suffix with an empty
        // prefix: plain "vertices" is paired with plain "indices".
        const std::string_view suffix = role && !role->empty() ? *role : std::string_view(name);
        const std::string prefix = name.substr(0, name.size() - suffix.size());

        if (suffix == "vertices") {
            if (!packVertices(name, section)) {
                GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::packLOD packVertices for section '%s' failed.\n",
                       name.c_str());
                return false;
            }
            if (!updateCorrespondingBuffers(name, prefix + "indices")) {
                return false;
            }
        } else if (suffix == "indices") {
            if (!packIndices(name, section)) {
                GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::packLOD packIndices for section '%s' failed.\n",
                       name.c_str());
                return false;
            }
            if (!updateCorrespondingBuffers(prefix + "vertices", name)) {
                return false;
            }
        } else if (suffix == "cmodl" || suffix == "armor" || suffix == "stub") {
            // Collision and armor models are read from the companion files only.
        } else {
            GC_LOG(ZQ::LogLevel::WARNING,
                   "GeometryCompiler::packLOD found a section with an unexpected name '%s' for file '%s'! Consider "
                   "removing it because it wastes space. Ignoring it.\n",
                   name.c_str(), binFile.name.c_str());
        }
    }
    // Counted over the whole request so far: every index section needs its vertex section.
    return m_mergedGeometry.m_indicesDataIndex.size() == m_mergedGeometry.m_verticesDataIndex.size();
}

// Reads the header, looks up the format pair, checks the sizes and then converts. The checks come
// before the append, so a section refused by them leaves the merged buffer unchanged.
bool GeometryCompiler::packVertices(const std::string& sectionName, const SmartPointer<DataSection>& section) {
    ZQ_GUARD;
    const SmartPointer<BinaryBlock> data = section->asBinary();
    // A section without a block counts as 0 bytes long, so the length check below refuses it
    // before the null pointer is read.
    const uint8_t* bytes = data ? reinterpret_cast<const uint8_t*>(data->data()) : nullptr;
    const size_t size = data ? size_t(data->len()) : 0;

    size_t headerAt = 0;
    // The length test comes first so that a section shorter than 4 bytes is not read past its end.
    // The real header of such a section lies 68 bytes further on.
    if (size >= 4 && std::memcmp(bytes, "BPVT", 4) == 0) {
        GC_LOG(ZQ::LogLevel::WARNING,
               "GeometryCompiler::getVertexHeader got already processed vertices which is suspicious. \n");
        headerAt = PROCESSED_HEADER_AT;
    }
    if (size < headerAt + SECTION_HEADER_SIZE) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::packVertices section '%s' is shorter than its header (%zu bytes).\n",
               sectionName.c_str(), size);
        return false;
    }
    const std::optional<std::string_view> formatName = readFormatName(bytes + headerAt);
    if (!formatName) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::packVertices the format name of section '%s' is not terminated.\n",
               sectionName.c_str());
        return false;
    }
    // The count is the file's own claim; it is compared with the bytes actually present before the
    // source is read.
    const uint32_t count = readU32(bytes + headerAt + FORMAT_NAME_FIELD);
    const uint8_t* source = bytes + headerAt + SECTION_HEADER_SIZE;
    const size_t sourceBytes = size - headerAt - SECTION_HEADER_SIZE;

    // The name in the file selects the source layout, and the registry entry also holds the GPU
    // layout to convert to. The merged buffer is keyed by the GPU format's name.
    const Tavi::PrimitiveVertexFormat* primFormat = Tavi::PrimitiveVertexFormat::findByFormatName(*formatName);
    if (primFormat == nullptr) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::packVertices unknown source format '%s' for section '%s'\n",
               std::string(*formatName).c_str(), sectionName.c_str());
        return false;
    }
    RQ_ASSERT(primFormat->m_format.streams.size() == 1 && primFormat->m_gpuFormat.streams.size() == 1 &&
              "we support only single stream vertices");

    const uint64_t sourceStride = uint64_t(ari::VertexDeclaration::computeStreamDataSize(
        primFormat->m_format.elements, primFormat->m_format.streams[0].stream_));
    // Multiplied in 64 bits, since 200,000,000 vertices of 32 bytes make 6,400,000,000, which 32
    // bits would wrap to 2,105,032,704 and might let pass. Spare bytes after the last vertex are
    // accepted.
    if (uint64_t(count) * sourceStride > sourceBytes) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::packVertices section '%s' holds %zu bytes of vertices, fewer than %u vertices of "
               "'%s' need.\n",
               sectionName.c_str(), sourceBytes, count, primFormat->m_formatName.c_str());
        return false;
    }

    // The GPU stride can differ from the source stride, so the output size is worked out
    // separately from the input size.
    const uint16_t stride = static_cast<uint16_t>(ari::VertexDeclaration::computeStreamDataSize(
        primFormat->m_gpuFormat.elements, primFormat->m_gpuFormat.streams[0].stream_));
    const uint64_t gpuSize = uint64_t(stride) * count;
    // Section sizes are handed to the merged geometry as 32-bit values, so the casts below must
    // not cut anything off.
    if (gpuSize > std::numeric_limits<uint32_t>::max()) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::packVertices section '%s' is too large: %u vertices of '%s'.\n",
               sectionName.c_str(), count, primFormat->m_gpuFormatName.c_str());
        return false;
    }

    // A section converts straight into its place at the end of its merged buffer. A repeated
    // one is still converted and verified, into a block of its own (a broken one fails the
    // model like any other), and then dropped.
    const bool repeated = m_mergedGeometry.hasVertices(sectionName);
    // Owns the memory behind target for a repeated section, so it has to live until the
    // verification at the end.
    SmartPointer<BinaryBlock> scratch;
    uint8_t* target = nullptr;
    if (repeated) {
        scratch = new BinaryBlock(nullptr, int64_t(gpuSize), "");
        // A shorter length than asked for means that the allocation failed.
        if (uint64_t(scratch->len()) != gpuSize) {
            GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::packVertices cannot allocate %zu bytes for section '%s'.\n",
                   size_t(gpuSize), sectionName.c_str());
            return false;
        }
        target = reinterpret_cast<uint8_t*>(scratch->data());
    } else {
        // On success target points at the new section's place in the merged buffer. It is used
        // within this call only, as a later append may move the buffer.
        if (!m_mergedGeometry.appendVertices(primFormat->m_gpuFormatName, sectionName, uint32_t(gpuSize), stride,
                                             target)) {
            return false;
        }
    }
    // Without vertices there is nothing to convert, and target need not point at anything.
    if (gpuSize > 0) {
        // A GPU byte that no source element fills is zeroed, so that it is the same on every run;
        // the others are all written by the conversion.
        if (!Tavi::convertVerticesWritesEveryByte(primFormat->m_gpuFormat, primFormat->m_format)) {
            std::memset(target, 0, size_t(gpuSize));
        }
        if (!Tavi::convertVertices(target, primFormat->m_gpuFormat, source, primFormat->m_format, count)) {
            GC_LOG_FMT(ZQ::LogLevel::ERROR,
                       "GeometryCompiler::packVertices convertVertices for formats '{}'->'{}' failed.\n",
                       primFormat->m_formatName, primFormat->m_gpuFormatName);
            // Takes back the half-written section appended above. A repeated section appended
            // nothing, so dropping here would remove another section's data.
            if (!repeated) {
                m_mergedGeometry.dropLastVertices();
            }
            return false;
        }
    }

    // The converted GPU bytes are examined, not the source. The findings are logged as warnings
    // and do not change the result.
    if (m_verify) {
        verifyVertices(sectionName, reinterpret_cast<const std::byte*>(target), size_t(gpuSize),
                       primFormat->m_gpuFormat);
    }
    // A repeat is not a failure: the section stored first under this name stays in use.
    if (repeated) {
        MergedGeometry::warnRepeatedVertices(sectionName);
    }
    return true;
}

// Indices need no conversion, so a section passes through as header checks and one copy. A
// repeated section still has its header and length checked, but its bytes are not looked at; the
// pair check that follows uses the section stored first.
bool GeometryCompiler::packIndices(const std::string& sectionName, const SmartPointer<DataSection>& section) {
    ZQ_GUARD;
    if (!section) {
        return false;
    }
    const SmartPointer<BinaryBlock> data = section->asBinary();
    const uint8_t* bytes = data ? reinterpret_cast<const uint8_t*>(data->data()) : nullptr;
    const size_t size = data ? size_t(data->len()) : 0;

    // With at least 72 bytes present, the name and the count can be read, and the subtractions of
    // INDICES_DATA_AT below cannot wrap.
    if (size < INDICES_DATA_AT) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::packIndices section '%s' is shorter than its header (%zu bytes).\n",
               sectionName.c_str(), size);
        return false;
    }
    const std::optional<std::string_view> formatName = readFormatName(bytes);
    if (!formatName) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::packIndices the format name of section '%s' is not terminated.\n",
               sectionName.c_str());
        return false;
    }
    const std::optional<ari::IndexFormat> format = Tavi::getIndexFormatFromName(*formatName);
    if (!format) {
        return false; // packLOD reports it
    }

    const uint32_t count = readU32(bytes + FORMAT_NAME_FIELD);
    // The optimiser and the codec work on whole triangles only.
    if (count % 3 != 0) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::packIndices index count %u of section '%s' is not a multiple of 3.\n", count,
               sectionName.c_str());
        return false;
    }
    // Six 16-bit indices need 12 bytes, so their section must have at least 72 + 12 = 84. The
    // product is taken in 64 bits because the count comes from the file.
    const uint64_t indexBytes = uint64_t(count) * ari::getIndexSize(*format);
    if (indexBytes > size - INDICES_DATA_AT) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::packIndices section '%s' holds %zu bytes of indices, fewer than %u indices need.\n",
               sectionName.c_str(), size - INDICES_DATA_AT, count);
        return false;
    }

    // The indices are copied once, from the file's block straight into their merged buffer.
    if (m_mergedGeometry.hasIndices(sectionName)) {
        MergedGeometry::warnRepeatedIndices(sectionName);
        return true;
    }
    if (indexBytes > std::numeric_limits<uint32_t>::max()) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "MergedGeometry::addIndices section '%s' does not fit into the 4 GiB of its merged buffer.\n",
               sectionName.c_str());
        return false;
    }
    uint8_t* target = nullptr;
    // The format name chooses the merged buffer, so 16-bit and 32-bit indices are kept apart.
    if (!m_mergedGeometry.appendIndices(*formatName, sectionName, uint32_t(indexBytes), target)) {
        return false;
    }
    // For an empty section target may be null, which memcpy must not be given even for a length of
    // 0.
    if (indexBytes > 0) {
        std::memcpy(target, bytes + INDICES_DATA_AT, size_t(indexBytes));
    }
    return true;
}

// Called after either half of a pair is stored. A partner that is not there yet is no error: the
// check runs when it arrives, and packLOD compares the number of vertex and index sections at its
// end.
bool GeometryCompiler::updateCorrespondingBuffers(const std::string& verticesName, const std::string& indicesName) {
    ZQ_GUARD;
    const VerticesData* vertices = m_mergedGeometry.m_verticesDataIndex.find(verticesName);
    const IndicesData* indices = m_mergedGeometry.m_indicesDataIndex.find(indicesName);
    if (vertices == nullptr || indices == nullptr) {
        return true;
    }
    // The pair's texel density is computed on saving (computeTexelDensities), from the same
    // bytes; what comes from the file is checked now.
    return checkPairedIndices(verticesName, *vertices, *indices);
}

// Reads the indices back from their merged buffer, so they must still be plain, neither optimised
// nor encoded.
bool GeometryCompiler::checkPairedIndices(const std::string& verticesName, const VerticesData& vertices,
                                          const IndicesData& indices) const {
    ZQ_GUARD;
    const std::optional<ari::IndexFormat> indexFormat = Tavi::getIndexFormatFromName(indices.info.getFormatName());
    const ByteBuffer* indexBuffer = m_mergedGeometry.m_mergedIndices.find(indices.info.getFormatName());
    if (!indexFormat || indexBuffer == nullptr) {
        return true;
    }
    // The indices come from the file: every one must name a vertex of the paired section, or
    // reading the triangles (for the texel density and in the optimiser) would run past the
    // vertices.
    const size_t indexSize = ari::getIndexSize(*indexFormat);
    // A stride of 0 gives 0 vertices instead of a division by zero, and then every index is out of
    // range. With 96 bytes and a stride of 32 there are 3 vertices: indices 0 to 2 pass and 3 is
    // refused.
    const uint32_t vertexCount = vertices.strideInBytes ? vertices.info.sizeInBytes / vertices.strideInBytes : 0;
    const size_t indexCount = indices.info.sizeInBytes / indexSize;
    // The offset is in bytes, so it is added before the pointer is cast to the index type.
    const uint8_t* rawIndices = indexBuffer->data() + indices.info.offsetInBytes;
    // Merged index buffers keep their sections aligned to the index size.
    const size_t bad = indexSize == 2
                           ? MeshDataOptimizer::firstIndexNotBelow(
                                 std::span(reinterpret_cast<const uint16_t*>(rawIndices), indexCount), vertexCount)
                           : MeshDataOptimizer::firstIndexNotBelow(
                                 std::span(reinterpret_cast<const uint32_t*>(rawIndices), indexCount), vertexCount);
    // The search returns the position of the first bad index, or the number of indices when there
    // is none, so an empty section passes.
    if (bad != indexCount) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::updateTexelDensity index %u at position %zu is out of range for the %u vertices of "
               "section '%s'.\n",
               readIndex(rawIndices, indexSize, bad), bad, vertexCount, verticesName.c_str());
        return false;
    }
    return true;
}

// Must run after the optional optimisation and before the vertices and indices are saved, because
// saving may replace the merged buffers with encoded bytes that can no longer be read as
// triangles. A vertex section without indices is not visited and keeps the density it had.
void GeometryCompiler::computeTexelDensities() {
    ZQ_GUARD;
    for (auto& [indexName, indexEntry] : m_mergedGeometry.m_indicesDataIndex) {
        const std::string verticesName = pairedVerticesName(indexName);
        VerticesData* vertexEntry = m_mergedGeometry.m_verticesDataIndex.find(verticesName);
        if (vertexEntry != nullptr) {
            updateTexelDensity(*vertexEntry, indexEntry);
        }
    }
}

// The vertices have been converted by now, so their format is looked up by its GPU name, not by
// the source name used in packVertices. If a format or buffer is not found, both densities stay as
// they were.
void GeometryCompiler::updateTexelDensity(VerticesData& vertices, IndicesData& indices) {
    ZQ_GUARD;
    const Tavi::PrimitiveVertexFormat* primFormat =
        Tavi::PrimitiveVertexFormat::findByGPUFormatName(vertices.info.getFormatName());
    const std::optional<ari::IndexFormat> indexFormat = Tavi::getIndexFormatFromName(indices.info.getFormatName());
    const ByteBuffer* vertexBuffer = m_mergedGeometry.m_mergedVertices.find(vertices.info.getFormatName());
    const ByteBuffer* indexBuffer = m_mergedGeometry.m_mergedIndices.find(indices.info.getFormatName());
    if (primFormat == nullptr || !indexFormat || vertexBuffer == nullptr || indexBuffer == nullptr) {
        return;
    }
    // The merged buffers hold many sections, so offset and size cut out just this pair's bytes.
    const std::span<const std::byte> vertexBytes(reinterpret_cast<const std::byte*>(vertexBuffer->data()) +
                                                     vertices.info.offsetInBytes,
                                                 vertices.info.sizeInBytes);
    const std::span<const std::byte> indexBytes(
        reinterpret_cast<const std::byte*>(indexBuffer->data()) + indices.info.offsetInBytes, indices.info.sizeInBytes);
    const float density =
        Tavi::Utils::calculateTexelDensity(primFormat->m_gpuFormat, vertexBytes, *indexFormat, indexBytes);
    // Stored on both sides because the vertex and index mapping tables are written separately,
    // each taking the density from its own entries.
    vertices.texelDensity = density;
    indices.texelDensity = density;
}

// Logs at most one warning for each kind of defect and returns nothing, so bad values do not stop
// the compile.
void GeometryCompiler::verifyVertices(const std::string& sectionName, const std::byte* bytes, size_t size,
                                      const Tavi::VertexFormat& format) const {
    ZQ_GUARD;
    Tavi::Verifier verifier;
    verifier.verify(bytes, size, format);
    const struct {
        uint32_t count;
        const char* message;
    } reports[] = {
        {verifier.invalidPositions(), "[Verifier] Found %d vertices with invalid positions in \"%s\".\n"},
        {verifier.invalidNormals(), "[Verifier] Found %d vertices with invalid normals in \"%s\".\n"},
        {verifier.invalidTangents(), "[Verifier] Found %d vertices with invalid tangents in \"%s\".\n"},
        {verifier.invalidUVs(), "[Verifier] Found %d vertices with invalid UVs in \"%s\".\n"},
    };
    for (const auto& report : reports) {
        if (report.count != 0) {
            // The messages print the count with %d, hence the cast from unsigned to int.
            GC_LOG(ZQ::LogLevel::WARNING, report.message, int(report.count), sectionName.c_str());
        }
    }
}
