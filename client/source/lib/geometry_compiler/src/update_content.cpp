#include "geometry_compiler/update_content.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "math/vector3.hpp"
#include "mesh_data_optimizer/coder.hpp"
#include "platform/file_system.hpp"
#include "platform/pending_output.hpp"
#include "loadable_geometry.hpp"
#include "red/ppa.hpp"
#include "resmgr/binary_block.hpp"
#include "tavi/geometry_data_loader.hpp"
#include "tavi/merged_geometry_prototype.hpp"
#include "tavi/octahedral_tangent.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/vertex_conversion.hpp"
#include "tavi/vertex_format.hpp"
#include "xj/logger.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define UPDATE_LOG(level, ...)                                                                                         \
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, level, __VA_ARGS__)
#define UPDATE_ERROR(...) UPDATE_LOG(ZQ::LogLevel::ERROR, __VA_ARGS__)

namespace {

constexpr OldVertexFormatRule kOldVertexFormatRules[] = {
    {"set3/xyznuvtbpc", "set3/xyznuvtpc", 12, 20, 24},
    {"set3/xyznuv2tbpc", "set3/xyznuv2tpc", 12, 24, 28},
    {"set3/xyznuviiiwwtbpc", "set3/xyznuviiiwwtpc", 12, 28, 32},
    {"set3/xyznuv2iiiwwtbpc", "set3/xyznuv2iiiwwtpc", 12, 32, 36},
    {"set3/xyznuvtbipc", "set3/xyznuvtipc", 12, 20, 24},
    {"set3/xyznuv2tbipc", "set3/xyznuv2tipc", 12, 24, 28},
    {"set3/xyznuvtboi", "set3/xyznuvtoipc", 12, 20, 24},
    {"set3/xyznuv2tboi", "set3/xyznuv2toipc", 12, 24, 28},
};

constexpr std::uint32_t kDirectionWordSize = 4;

// The file name of a path, for the messages that name the file rather than its path.
std::string fileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The element of `usage` (index 0) in the new GPU layout of a rule. The two tables are ours: a
// rule's new format is registered and holds its normal and tangent where the rule puts them.
const ari::VertexElement& newElement(const OldVertexFormatRule& rule, std::uint8_t usage, std::uint32_t offset) {
    const Tavi::PrimitiveVertexFormat* format = Tavi::PrimitiveVertexFormat::findByGPUFormatName(rule.newFormatName);
    RQ_ASSERT(format != nullptr && "the new format of an update rule is registered");
    const auto& elements = format->m_gpuFormat.elements;
    const auto it = std::find_if(elements.begin(), elements.end(), [&](const ari::VertexElement& e) {
        return e.usage_ == usage && e.usageIndex_ == 0 && e.stream_ == 0;
    });
    RQ_ASSERT(it != elements.end() && it->offset_ == offset && "an update rule agrees with its new format");
    return *it;
}

// The three floats of an old direction word (signed 11:11:10), read by the vertex layer's own
// decoding of such words.
Vector3 decodeDirection(Tavi::ConversionFunc decode, const std::uint8_t* word) {
    Vector3 direction;
    decode(&direction, word, sizeof(direction));
    return direction;
}

void storeWord(std::uint8_t* at, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        at[i] = std::uint8_t(word >> (8 * i));
    }
}

// The checks of a rule against a record's stride, before any vertex is read. False after an
// ERROR.
bool checkOldLayout(const OldVertexFormatRule& rule, std::uint32_t stride) {
    const std::uint32_t t = rule.tangentOffset;
    const std::uint32_t b = rule.binormalOffset;
    if (std::uint64_t(stride) < std::uint64_t(b) + kDirectionWordSize) {
        UPDATE_ERROR("stride {} cannot hold the old vertex layout {}: it needs at least {} bytes\n", stride,
                     rule.oldFormatName, std::uint64_t(b) + kDirectionWordSize);
        return false;
    }
    if (t >= b) {
        UPDATE_ERROR("unexpected tangent offset {} and binormal offset {}\n", t, b);
        return false;
    }
    if (t + kDirectionWordSize != b) {
        UPDATE_ERROR("unexpected tangent/binormal offsets\n");
        return false;
    }
    return true;
}

// The vertex bytes of one record: plain, or decoded from an "ENCD" buffer (`encoded` set).
// False after an ERROR.
bool readVertices(const Tavi::MergedVerticesPrototype& record, std::string_view path, bool& encoded,
                  std::vector<std::uint8_t>& decoded, std::span<const std::uint8_t>& vertices) {
    const std::uint8_t* data = record.verticesData;
    const std::size_t size = record.sizeInBytes;
    encoded = size >= sizeof(MeshDataOptimizer::EncodedBufferHeader) &&
              MeshDataOptimizer::EncodedBufferHeader::checkHeaderMagicVal(data, size) &&
              MeshDataOptimizer::EncodedBufferHeader::getElementCount(data, size) != 0;
    if (!encoded) {
        vertices = std::span<const std::uint8_t>(data, size);
        return true;
    }
    UPDATE_LOG(ZQ::LogLevel::INFO, "found encoded vertex data in file {}\n", fileNameOf(path));
    decoded = MeshDataOptimizer::decodeVertexData(data, size, record.strideInBytes);
    if (decoded.empty()) {
        UPDATE_ERROR("failed to decode vertex data, file: {}\n", path);
        return false;
    }
    vertices = decoded;
    return true;
}

// Rewrites one record that has a rule: its vertices go to a new buffer kept in `buffers` until
// the tree is packed, and the record points at it and at the rule's new name.
bool updateRecord(Tavi::MergedVerticesPrototype& record, const OldVertexFormatRule& rule, std::string_view path,
                  std::vector<std::vector<std::uint8_t>>& buffers) {
    const std::uint32_t stride = record.strideInBytes;
    // Refused before any vertex is read: a smaller stride would run past the vertices.
    if (!checkOldLayout(rule, stride)) {
        UPDATE_ERROR("failed to rewrite the vertices of format {}, file: {}\n", rule.oldFormatName, path);
        return false;
    }

    bool encoded = false;
    std::vector<std::uint8_t> decoded;
    std::span<const std::uint8_t> vertices;
    if (!readVertices(record, path, encoded, decoded, vertices)) {
        return false;
    }

    const std::size_t vertexCount = vertices.size() / stride;
    const std::uint32_t newStride = stride - kDirectionWordSize;
    std::vector<std::uint8_t> rewritten;
    rewritten.reserve(vertexCount * newStride);
    if (!rewriteOldVertices(rule, vertices, stride, rewritten)) {
        UPDATE_ERROR("failed to rewrite the vertices of format {}, file: {}\n", rule.oldFormatName, path);
        return false;
    }
    if (rewritten.size() != vertexCount * newStride) {
        UPDATE_ERROR("expected new vertices data size {} but got {} after processing\n", vertexCount * newStride,
                     rewritten.size());
        return false;
    }

    record.formatName.size = std::uint32_t(std::strlen(rule.newFormatName) + 1);
    record.formatName.text = const_cast<char*>(rule.newFormatName); // read only, by the packing pass
    record.strideInBytes = std::uint16_t(newStride);

    // Rewritten plain vertices that begin as an encoded buffer does are encoded, so they read back.
    if (encoded || MeshDataOptimizer::plainDataReadsAsEncoded(rewritten)) {
        std::vector<std::uint8_t> encodedBuffer =
            MeshDataOptimizer::encodeVertexData(rewritten, std::uint32_t(vertexCount), newStride);
        if (encodedBuffer.empty()) {
            UPDATE_ERROR("failed to encode vertex data\n");
            return false;
        }
        if (MeshDataOptimizer::decodeVertexData(encodedBuffer.data(), encodedBuffer.size(), newStride).empty()) {
            UPDATE_ERROR("vertex data decode will fail, file: {}\n", path);
            return false;
        }
        rewritten = std::move(encodedBuffer);
    }
    // An empty buffer (fewer bytes than one vertex) is an empty array: size 0 and no pointer.
    buffers.push_back(std::move(rewritten));
    record.sizeInBytes = std::uint32_t(buffers.back().size());
    record.verticesData = buffers.back().empty() ? nullptr : buffers.back().data();
    return true;
}

std::string tracebackText(const red::ppa::Traceback& tb) {
    char text[red::ppa::kTracebackTextSize];
    return std::string(text, tb.write(text, sizeof(text)));
}

// The file at `path` is opened, written and renamed by that path as the system takes it: it was
// joined from names found in a walk, and no conversion (of '\\' to '/', say) may read it again.

// Reads the whole file into a block named "Geometry"; the image ends after the bytes read.
// Messages name the file `shown`.
bool readImage(std::FILE* input, std::string_view shown, BinaryBlockPtr& block, std::size_t& imageSize) {
    if (input == nullptr) {
        UPDATE_ERROR("failed to open the file {}\n", shown);
        return false;
    }
    std::int64_t size = -1;
    if (platform::fs::seekFile(input, 0, SEEK_END) == 0) {
        size = platform::fs::tellFile(input);
    }
    if (size <= 0 || platform::fs::seekFile(input, 0, SEEK_SET) != 0) {
        std::fclose(input);
        UPDATE_ERROR("failed to get file size\n");
        return false;
    }
    block = BinaryBlockPtr(new BinaryBlock(nullptr, size, "Geometry"));
    if (!block->hasData()) {
        std::fclose(input);
        UPDATE_ERROR("failed to read the file {}\n", shown);
        return false;
    }
    imageSize = std::fread(block->data(), 1, std::size_t(block->len()), input);
    std::fclose(input);
    return true;
}

// Writes `bytes` under a temporary name beside `path` and renames it over `path` (a pending
// output, which an interruption of the process removes), so `path` is either untouched or whole.
// The file is replaced whatever its own permissions (a read-only copy too), and the new one keeps
// them. Messages name the file `shown`.
bool writeAndPublish(platform::fs::PendingOutput& output, std::string_view shown,
                     const geometry_compiler::LoadableGeometry& image) {
    const char* bytes = image.data();
    const std::size_t size = image.size();
    const std::size_t count = std::fwrite(bytes, 1, size, output.stream());
    if (count != size) {
        UPDATE_ERROR("written size {} not equal binary size {}\n", count, size);
        return false;
    }
    if (output.publish(platform::fs::PendingOutput::Publication::ReplacingAFile) != 0) {
        UPDATE_ERROR("failed to write the resulting file {}\n", shown);
        return false;
    }
    return true;
}

// The same for the entry of a checked directory, through its handle: the rename takes the name
// of the entry itself, so a link put there is replaced, never followed.
bool replaceFile(const platform::fs::OutputPlace& place, const geometry_compiler::LoadableGeometry& image) {
    platform::fs::PendingOutput output;
    if (output.create(place.directory, place.name, platform::fs::PendingOutput::Kind::File) != 0) {
        UPDATE_ERROR("failed to write the resulting file {}\n", place.shown);
        return false;
    }
    struct stat original {};
    if (::fstatat(place.directory.descriptor(), place.name.text().c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(original.st_mode)) {
        ::fchmod(output.fileDescriptor(), original.st_mode & 07777);
    }
    return writeAndPublish(output, place.shown, image);
}

} // namespace

std::span<const OldVertexFormatRule> oldVertexFormatRules() { return kOldVertexFormatRules; }

const OldVertexFormatRule* findOldVertexFormatRule(std::string_view formatName) {
    for (const OldVertexFormatRule& rule : kOldVertexFormatRules) {
        if (formatName == rule.oldFormatName) {
            return &rule;
        }
    }
    return nullptr;
}

bool rewriteOldVertices(const OldVertexFormatRule& rule, std::span<const std::uint8_t> vertices, std::uint32_t stride,
                        std::vector<std::uint8_t>& out) {
    ZQ_GUARD;
    using namespace Tavi;
    const std::uint32_t n = rule.normalOffset;
    const std::uint32_t t = rule.tangentOffset;
    const std::uint32_t b = rule.binormalOffset;
    if (!checkOldLayout(rule, stride)) {
        return false;
    }

    const ari::VertexElement& normal = newElement(rule, VertexUsage::NORMAL, n);
    const ari::VertexElement& tangent = newElement(rule, VertexUsage::TANGENT, t);
    const ConversionFunc decode =
        fetchConversionFunc(VertexUsage::NORMAL, VertexType::FLOAT3, VertexType::PACKED_DWORD);
    RQ_ASSERT(decode != nullptr);

    const std::size_t vertexCount = vertices.size() / stride;
    const std::uint32_t newStride = stride - kDirectionWordSize;
    const std::size_t first = out.size();
    out.resize(first + vertexCount * newStride);
    std::uint8_t* target = out.data() + first;
    // The tangents as octahedral words with their handedness, the form the compiler reads from
    // source layouts; the compiler's conversion then writes them in the new format's encoding.
    std::vector<std::uint8_t> octahedral(vertexCount * kDirectionWordSize);

    for (std::size_t i = 0; i < vertexCount; ++i) {
        const std::uint8_t* oldVertex = vertices.data() + i * stride;
        std::uint8_t* newVertex = target + i * newStride;
        std::memcpy(newVertex, oldVertex, t);
        const Vector3 N = decodeDirection(decode, oldVertex + n);
        const Vector3 T = decodeDirection(decode, oldVertex + t);
        const Vector3 B = decodeDirection(decode, oldVertex + b);
        const float w = dot(cross(N, T), B) >= 0.0f ? 1.0f : -1.0f;
        storeWord(octahedral.data() + i * kDirectionWordSize, packFloat4toOctUByte4(T.x, T.y, T.z, w));
        std::memcpy(newVertex + t + kDirectionWordSize, oldVertex + b + kDirectionWordSize,
                    stride - b - kDirectionWordSize);
    }
    if (vertexCount == 0) {
        return true;
    }
    // Both conversions report a value they cannot encode (a normal that is neither of unit
    // length nor zero) themselves.
    return convertElements(VertexUsage::NORMAL, target, normal.type_, n, newStride, vertices.data(),
                           VertexType::PACKED_DWORD, n, stride, vertexCount) &&
           convertElements(VertexUsage::TANGENT, target, tangent.type_, t, newStride, octahedral.data(),
                           VertexType::PACKED_DWORD, 0, kDirectionWordSize, vertexCount);
}

namespace {

// The rewrite of the image read from `input` (null when the file could not be opened, which this
// reports), put in place by `replace` when it changed.
bool updateImage(std::FILE* input, std::string_view shown,
                 const std::function<bool(const geometry_compiler::LoadableGeometry& image)>& replace) {
    ZQ_GUARD;
    using Tavi::MergedGeometryPrototype;
    using Tavi::MergedVerticesPrototype;

    BinaryBlockPtr image;
    std::size_t imageSize = 0;
    if (!readImage(input, shown, image, imageSize)) {
        return false;
    }

    // The file is read with the loader's own check, as a load reads it.
    red::ppa::Traceback unpackTb;
    if (Tavi::geometry_data::unpackGeometryImage(unpackTb, reinterpret_cast<std::uint8_t*>(image->data()), imageSize) ==
        nullptr) {
        UPDATE_ERROR("failed to unpack the data, traceback: {}\n", tracebackText(unpackTb));
        return false;
    }

    auto* rootBytes = reinterpret_cast<std::uint8_t*>(image->data());
    const auto root = red::ppa::load<MergedGeometryPrototype>(rootBytes);
    auto* records = reinterpret_cast<std::uint8_t*>(const_cast<MergedVerticesPrototype*>(root.mergedVertices));
    std::vector<std::vector<std::uint8_t>> buffers;
    bool changed = false;
    for (std::uint32_t i = 0; i < root.mergedVerticesCount; ++i) {
        std::uint8_t* at = records + std::size_t(i) * sizeof(MergedVerticesPrototype);
        auto record = red::ppa::load<MergedVerticesPrototype>(at);
        const red::types::String& name = record.formatName;
        const std::string_view formatName = name.text == nullptr || name.size == 0 || name.text[0] == '\0'
                                                ? std::string_view()
                                                : std::string_view(name.text, name.size - 1);
        const OldVertexFormatRule* rule = findOldVertexFormatRule(formatName);
        if (rule == nullptr) {
            continue;
        }
        if (!updateRecord(record, *rule, shown, buffers)) {
            return false;
        }
        red::ppa::store(at, record);
        changed = true;
    }
    if (!changed) {
        return true;
    }

    red::ppa::Traceback sizeTb;
    const std::uint64_t size = red::ppa::size(sizeTb, rootBytes, Tavi::Ppa::kMergedGeometryType);
    if (sizeTb.hasError()) {
        UPDATE_ERROR("failed to get size of the data, traceback: {}\n", tracebackText(sizeTb));
        return false;
    }
    BinaryBlockPtr packed(new BinaryBlock(nullptr, std::int64_t(size), "mergedGeometryPrototype"));
    if (!packed->hasData()) {
        return false;
    }
    char text[red::ppa::kTracebackTextSize] = {};
    if (red::ppa::pack(packed->data(), std::size_t(packed->len()), rootBytes, Tavi::Ppa::kMergedGeometryType, text,
                       sizeof(text)) == nullptr) {
        UPDATE_ERROR("failed to pack prototype, traceback: {}\n", text);
        return false;
    }

    const std::optional<geometry_compiler::LoadableGeometry> loadable =
        geometry_compiler::LoadableGeometry::check(packed, shown);
    if (!loadable || !replace(*loadable)) {
        return false;
    }
    UPDATE_LOG(ZQ::LogLevel::INFO, "updated the file {}\n", fileNameOf(shown));
    return true;
}

} // namespace

bool updateGeometryFile(std::string_view path) { return updateGeometryFile(path, path); }

bool updateGeometryFile(std::string_view path, std::string_view shown) {
    // The file the path names (through a whole chain of links, as every writer of a path takes
    // it) is read and replaced through its directory's handle: what is read is what is replaced.
    platform::fs::CheckedDirectory directory;
    std::optional<platform::fs::PathComponent> name;
    if (platform::fs::openPlaceOf(std::string(path), platform::fs::AtALink::WriteWhatItNames, directory, name) != 0) {
        // Read as a file that cannot be opened: the same ERROR and the same failure.
        return updateImage(nullptr, shown, [](const geometry_compiler::LoadableGeometry&) { return false; });
    }
    return updateGeometryFile(
        platform::fs::OutputPlace{directory, *name, platform::fs::AtALink::Refuse, std::string(shown)});
}

bool updateGeometryFile(const platform::fs::OutputPlace& place) {
    // Read through the directory's handle, never through a link, and only a regular file (a pipe
    // or a device could hold the read).
    std::FILE* input = nullptr;
    const int fd = place.directory.valid() ? ::openat(place.directory.descriptor(), place.name.text().c_str(),
                                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                           : -1;
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        input = ::fdopen(fd, "rb");
    }
    if (input == nullptr && fd >= 0) {
        ::close(fd);
    }
    return updateImage(input, place.shown,
                       [&](const geometry_compiler::LoadableGeometry& image) { return replaceFile(place, image); });
}
