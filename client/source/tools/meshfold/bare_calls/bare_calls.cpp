// The yardstick of the tool benchmark (scripts/bench-tool.sh): the bare meshoptimizer calls of
// the work the tool does for one model, without the tool around them.
//
//   meshfold_bare_calls <file.primitives>
//
// Reads the model and converts each vertex section to its GPU layout untimed, then times, for
// each pair of vertex and index sections, the calls the tool makes: vertex cache, overdraw
// (threshold 1.0) and vertex fetch optimisation, then the vertex and index codecs, each on
// buffers of the bound size as a plain caller would write it. Prints the seconds those calls
// took. One process per measurement, so that every round starts from a fresh heap like the tool.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <meshoptimizer.h>

#include "resmgr/bin_section.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/vertex_conversion.hpp"

namespace {

constexpr size_t kNameField = 64;
constexpr size_t kVertexHeader = 68; // format name and count
constexpr size_t kIndexData = 72;    // format name, count and 4 unread bytes

struct Pair {
    std::vector<uint8_t> vertices; // GPU layout
    uint32_t stride = 0;
    std::vector<uint8_t> indices; // as stored
    uint32_t indexSize = 0;
};

uint32_t readU32(const char* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

// The sections of a benchmark model are well-formed (the sample maker wrote them): a bad one
// ends this program with a message, there is nothing else to do with it.
bool loadPairs(const char* path, std::vector<Pair>& pairs) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const BinaryBlockPtr block(new BinaryBlock(bytes.data(), static_cast<int64_t>(bytes.size()), "model"));
    std::map<std::string, Pair> byStem;
    bool ok = true;
    const bool read = BinSection::visitEntries(block, [&](std::string_view name, std::span<char> data) {
        const size_t dot = name.rfind('.');
        const std::string stem(name.substr(0, dot == std::string_view::npos ? 0 : dot));
        const std::string_view role = dot == std::string_view::npos ? name : name.substr(dot + 1);
        if (role == "vertices" && data.size() >= kVertexHeader) {
            const Tavi::PrimitiveVertexFormat* format =
                Tavi::PrimitiveVertexFormat::findByFormatName(std::string_view(data.data()));
            const uint32_t count = readU32(data.data() + kNameField);
            if (format == nullptr) {
                ok = false;
                return;
            }
            Pair& pair = byStem[stem];
            pair.stride = uint32_t(ari::VertexDeclaration::computeStreamDataSize(format->m_gpuFormat.elements, 0));
            pair.vertices.assign(size_t(count) * pair.stride, 0);
            ok &= Tavi::convertVertices(pair.vertices.data(), format->m_gpuFormat, data.data() + kVertexHeader,
                                        format->m_format, count);
        } else if (role == "indices" && data.size() >= kIndexData) {
            Pair& pair = byStem[stem];
            pair.indexSize = std::string_view(data.data()) == "list32" ? 4 : 2;
            const size_t size = size_t(readU32(data.data() + kNameField)) * pair.indexSize;
            ok &= size <= data.size() - kIndexData;
            if (ok) {
                pair.indices.assign(data.data() + kIndexData, data.data() + kIndexData + size);
            }
        }
    });
    for (auto& [stem, pair] : byStem) {
        if (pair.stride != 0 && pair.indexSize != 0) {
            pairs.push_back(std::move(pair));
        }
    }
    return read && ok && !pairs.empty();
}

// The calls of one section pair, as the tool makes them for its merged buffers. Kept out of line
// so that an instruction count can be taken of this function alone
// (valgrind --tool=callgrind --toggle-collect='*bareCalls*').
template <typename IndexT>
[[gnu::noinline]] size_t bareCalls(Pair& pair) {
    IndexT* indices = reinterpret_cast<IndexT*>(pair.indices.data());
    const size_t indexCount = pair.indices.size() / sizeof(IndexT);
    const size_t vertexCount = pair.vertices.size() / pair.stride;
    meshopt_optimizeVertexCache(indices, indices, indexCount, vertexCount);
    meshopt_optimizeOverdraw(indices, indices, indexCount, reinterpret_cast<const float*>(pair.vertices.data()),
                             vertexCount, pair.stride, 1.0f);
    std::vector<uint8_t> fetched(pair.vertices.size());
    meshopt_optimizeVertexFetch(fetched.data(), indices, indexCount, pair.vertices.data(), vertexCount, pair.stride);
    std::vector<uint8_t> encodedVertices(meshopt_encodeVertexBufferBound(vertexCount, pair.stride));
    encodedVertices.resize(meshopt_encodeVertexBuffer(encodedVertices.data(), encodedVertices.size(), fetched.data(),
                                                      vertexCount, pair.stride));
    std::vector<uint8_t> encodedIndices(meshopt_encodeIndexBufferBound(indexCount, vertexCount));
    encodedIndices.resize(meshopt_encodeIndexBuffer(encodedIndices.data(), encodedIndices.size(), indices, indexCount));
    return encodedVertices.size() + encodedIndices.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: meshfold_bare_calls <file.primitives>\n");
        return 1;
    }
    Tavi::PrimitiveVertexFormat::init(false);
    std::vector<Pair> pairs;
    const bool loaded = loadPairs(argv[1], pairs);
    Tavi::PrimitiveVertexFormat::fini();
    if (!loaded) {
        std::fprintf(stderr, "cannot read the vertex and index sections of %s\n", argv[1]);
        return 1;
    }
    meshopt_encodeVertexVersion(0);
    meshopt_encodeIndexVersion(0);

    const auto start = std::chrono::steady_clock::now();
    size_t encodedBytes = 0;
    for (Pair& pair : pairs) {
        encodedBytes += pair.indexSize == 2 ? bareCalls<uint16_t>(pair) : bareCalls<uint32_t>(pair);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %zu\n", elapsed.count(), encodedBytes);
    return 0;
}
