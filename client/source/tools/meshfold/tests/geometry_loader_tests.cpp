// What the tool writes, read back by the renderer: every .geometry file made from the sample
// models and from a table of generated models loads as a prototype whose records are exactly what
// the compiler merged and saved, and the geometry manager of a renderer on the null device makes
// of it GPU buffers holding the merged vertices and indices (decoded where encoded) and draw
// ranges equal to the compiler's sections.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../../lib/tavi/tests/spy_device.hpp"
#include "ari/index_buffer_utilities.hpp"
#include "ari/vertex_declaration.hpp"
#include "geometry_compiler/geometry_compiler.hpp"
#include "mesh_data_optimizer/coder.hpp"
#include "meshfold/args.hpp"
#include "meshfold/modes.hpp"
#include "meshfold/tool.hpp"
#include "red/data/hash_map.hpp"
#include "red/ppa.hpp"
#include "resmgr/checked_string_id.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/geometry/geometry_manager.hpp"
#include "tavi/geometry_data_loader.hpp"
#include "tavi/index_format.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/vertex_conversion.hpp"
#include "testing/container_writer.hpp"
#include "testing/geometry_writer.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "testing/model_writer.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using meshfold::testing::ContainerWriter;
using meshfold::testing::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename Record>
Record recordAt(const Record* array, std::size_t index) {
    return red::ppa::load<Record>(reinterpret_cast<const std::uint8_t*>(array) + index * sizeof(Record));
}

Bytes bytesOf(const std::uint8_t* data, std::uint32_t size) { return Bytes(data, data + size); }

std::string textOf(const red::types::String& s) {
    return s.size == 0 ? std::string() : std::string(s.text, s.size - 1);
}

template <typename Buffers>
std::size_t bufferIndex(const Buffers& buffers, std::string_view name) {
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        if (buffers[i].first == name) {
            return i;
        }
    }
    return buffers.size();
}

// The mapping the compiler's entry stands for, counted in elements of `stride` bytes.
template <typename Entry, typename Buffers>
void expectMapping(const Tavi::MappingPrototype& m, const std::pair<std::string, Entry>& entry, const Buffers& buffers,
                   std::uint32_t stride) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(m.mappingId, resmgr::computeStringId(entry.first));
    EXPECT_EQ(m.mergedBufferIndex, bufferIndex(buffers, entry.second.info.getFormatName()));
    EXPECT_EQ(m.packedTexelDensity, Tavi::floatToHalfTruncated(entry.second.texelDensity));
    EXPECT_EQ(m.itemsOffset, entry.second.info.offsetInBytes / stride);
    EXPECT_EQ(m.itemsCount, entry.second.info.sizeInBytes / stride);
}

Bytes sectionBytes(const SmartPointer<DataSection>& section) {
    const SmartPointer<BinaryBlock> block = section->asBinary();
    return block ? Bytes(block->cdata(), block->cdata() + block->len()) : Bytes();
}

// Loads the resource at `path` (relative to the mounted destination) and compares every record
// with the compiler's merged buffers, section entries and companion models.
void expectLoadsAsMerged(const GeometryCompiler& compiler, const std::string& path) {
    SCOPED_TRACE(path);
    const auto handle = Tavi::geometry_data::loadGeometryPrototype(resmgr::getResourceId(path.c_str(), path.size()));
    ASSERT_TRUE(handle);
    const auto root = red::ppa::load<Tavi::MergedGeometryPrototype>(handle.get());
    const GeometryCompiler::MergedGeometry& merged = compiler.mergedGeometry();

    ASSERT_EQ(root.mergedVerticesCount, merged.m_mergedVertices.size());
    for (std::size_t i = 0; i < merged.m_mergedVertices.size(); ++i) {
        const auto record = recordAt(root.mergedVertices, i);
        const auto& [formatName, bytes] = merged.m_mergedVertices[i];
        EXPECT_EQ(textOf(record.formatName), formatName);
        EXPECT_EQ(bytesOf(record.verticesData, record.sizeInBytes), Bytes(bytes.begin(), bytes.end()));
        for (const auto& entry : merged.m_verticesDataIndex) {
            if (entry.second.info.getFormatName() == formatName) {
                EXPECT_EQ(record.strideInBytes, entry.second.strideInBytes);
            }
        }
    }
    ASSERT_EQ(root.mergedIndicesCount, merged.m_mergedIndices.size());
    std::vector<std::uint32_t> indexStrides;
    for (std::size_t i = 0; i < merged.m_mergedIndices.size(); ++i) {
        const auto record = recordAt(root.mergedIndices, i);
        const auto& [formatName, bytes] = merged.m_mergedIndices[i];
        const auto format = Tavi::getIndexFormatFromName(formatName);
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(record.primitiveType, static_cast<std::uint16_t>(*format));
        EXPECT_EQ(record.strideInBytes, ari::getIndexSize(*format));
        EXPECT_EQ(bytesOf(record.indicesData, record.sizeInBytes), Bytes(bytes.begin(), bytes.end()));
        indexStrides.push_back(record.strideInBytes);
    }

    ASSERT_EQ(root.verticesMappingCount, merged.m_verticesDataIndex.size());
    for (std::size_t i = 0; i < merged.m_verticesDataIndex.size(); ++i) {
        const auto& entry = merged.m_verticesDataIndex[i];
        expectMapping(recordAt(root.verticesMapping, i), entry, merged.m_mergedVertices, entry.second.strideInBytes);
    }
    ASSERT_EQ(root.indicesMappingCount, merged.m_indicesDataIndex.size());
    for (std::size_t i = 0; i < merged.m_indicesDataIndex.size(); ++i) {
        const auto& entry = merged.m_indicesDataIndex[i];
        const std::size_t buffer = bufferIndex(merged.m_mergedIndices, entry.second.info.getFormatName());
        ASSERT_LT(buffer, indexStrides.size());
        expectMapping(recordAt(root.indicesMapping, i), entry, merged.m_mergedIndices, indexStrides[buffer]);
    }

    ASSERT_EQ(root.collisionModelCount, compiler.collisionModels().size());
    for (std::size_t i = 0; i < compiler.collisionModels().size(); ++i) {
        const auto record = recordAt(root.collisionModels, i);
        const std::string name = compiler.collisionModels()[i]->sectionName();
        EXPECT_EQ(textOf(record.collisionModelName), name.substr(0, name.rfind('.')));
        EXPECT_EQ(bytesOf(record.cmData, record.sizeInBytes), sectionBytes(compiler.collisionModels()[i]));
    }
    ASSERT_EQ(root.armorModelCount, compiler.armorData().size());
    for (std::size_t i = 0; i < compiler.armorData().size(); ++i) {
        const auto record = recordAt(root.armorModels, i);
        EXPECT_EQ(textOf(record.armorModelName), compiler.armorData()[i]->sectionName());
        EXPECT_EQ(bytesOf(record.armorData, record.sizeInBytes), sectionBytes(compiler.armorData()[i]));
    }
}

// The elements a merged buffer makes: the codec's decoding of an encoded buffer, else its bytes.
Bytes decodedOf(const Bytes& stored, std::uint32_t stride, bool indices) {
    if (!MeshDataOptimizer::EncodedBufferHeader::checkHeaderMagicVal(stored.data(), stored.size())) {
        return stored;
    }
    if (!indices) {
        return MeshDataOptimizer::decodeVertexData(stored.data(), stored.size(), stride);
    }
    return stride == 2 ? MeshDataOptimizer::decodeIndexData<std::uint16_t>(stored.data(), stored.size(), stride)
                       : MeshDataOptimizer::decodeIndexData<std::uint32_t>(stored.data(), stored.size(), stride);
}

// Gets the geometry at `path` from the renderer's geometry manager and compares its GPU buffers
// (as the device received them) and its lookups with the compiler's merged buffers and sections.
void expectGeometryAsMerged(const GeometryCompiler& compiler, const std::string& path, SpyDeviceRecord& device) {
    SCOPED_TRACE(path);
    const SmartPointer<Tavi::GeometryData> geometry = Singleton<Tavi::GeometryManager>::borrow()->get(path);
    ASSERT_TRUE(geometry);
    const GeometryCompiler::MergedGeometry& merged = compiler.mergedGeometry();
    const auto contentsOf = [&device](const std::shared_ptr<ari::Buffer>& buffer) {
        const std::string bytes = device.contentsOf(buffer.get()).value_or("");
        return Bytes(bytes.begin(), bytes.end());
    };

    ASSERT_EQ(geometry->mergedVertices().size(), merged.m_mergedVertices.size());
    for (std::size_t i = 0; i < merged.m_mergedVertices.size(); ++i) {
        const Tavi::Vertices& vertices = geometry->mergedVertices()[i];
        const auto& [formatName, bytes] = merged.m_mergedVertices[i];
        EXPECT_EQ(vertices.formatName(), formatName);
        const std::uint32_t stride = vertices.getStride();
        ASSERT_NE(stride, 0u);
        const Bytes expected = decodedOf(Bytes(bytes.begin(), bytes.end()), stride, false);
        EXPECT_EQ(vertices.getVertexCount(), expected.size() / stride);
        EXPECT_EQ(contentsOf(vertices.getBuffer()), expected);
    }
    ASSERT_EQ(geometry->mergedIndices().size(), merged.m_mergedIndices.size());
    std::vector<std::uint32_t> indexStrides;
    for (std::size_t i = 0; i < merged.m_mergedIndices.size(); ++i) {
        const Tavi::Primitive& primitive = geometry->mergedIndices()[i];
        const auto& [formatName, bytes] = merged.m_mergedIndices[i];
        const auto format = Tavi::getIndexFormatFromName(formatName);
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(primitive.getIndexFormat(), *format);
        const std::uint32_t stride = ari::getIndexSize(*format);
        const Bytes expected = decodedOf(Bytes(bytes.begin(), bytes.end()), stride, true);
        EXPECT_EQ(primitive.getIndicesCount(), expected.size() / stride);
        EXPECT_EQ(contentsOf(primitive.getBuffer()), expected);
        indexStrides.push_back(stride);
    }

    for (const auto& [name, entry] : merged.m_verticesDataIndex) {
        SCOPED_TRACE(name);
        Tavi::GeometryData::PrimitivesInfo info;
        ASSERT_TRUE(geometry->fetchVertices(info, resmgr::computeStringId(name).value));
        const std::size_t buffer = bufferIndex(merged.m_mergedVertices, entry.info.getFormatName());
        ASSERT_LT(buffer, geometry->mergedVertices().size());
        EXPECT_EQ(info.vertices.get(), &geometry->mergedVertices()[buffer]);
        EXPECT_EQ(info.group.startVertex, entry.info.offsetInBytes / entry.strideInBytes);
        EXPECT_EQ(info.group.verticesCount, entry.info.sizeInBytes / entry.strideInBytes);
        EXPECT_EQ(info.texelDensity, Tavi::halfToFloat(Tavi::floatToHalfTruncated(entry.texelDensity)));
    }
    for (const auto& [name, entry] : merged.m_indicesDataIndex) {
        SCOPED_TRACE(name);
        Tavi::GeometryData::PrimitivesInfo info;
        ASSERT_TRUE(geometry->fetchIndices(info, resmgr::computeStringId(name).value));
        const std::size_t buffer = bufferIndex(merged.m_mergedIndices, entry.info.getFormatName());
        ASSERT_LT(buffer, indexStrides.size());
        EXPECT_EQ(info.primitive.get(), &geometry->mergedIndices()[buffer]);
        EXPECT_EQ(info.group.startIndex, entry.info.offsetInBytes / indexStrides[buffer]);
        EXPECT_EQ(info.group.primitivesCount, entry.info.sizeInBytes / indexStrides[buffer] / 3);
    }
}

// As the tool starts: the resource root (here with the destination mounted and the prototype
// database started, so that the loader finds what was written) and the vertex format registry;
// besides, the renderer on the null device (the spy, which keeps the bytes of every buffer it
// makes), whose geometry manager reads what was written, and the registry's declarations.
class ToolOutputLoads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{m_out.path()}));
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
        m_renderer = std::make_unique<meshfold::testing::HeadlessRenderer>();
        ASSERT_TRUE(m_renderer->deviceCreated());
        Tavi::PrimitiveVertexFormat::init(true);
    }
    void TearDown() override {
        Tavi::PrimitiveVertexFormat::fini();
        m_renderer.reset();
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }

    // A compile step for the tool's modes: compiles as the tool does (optimised, verified,
    // encoded unless told otherwise), then loads what it wrote and compares it with what the
    // compiler merged.
    meshfold::CompileFunction compileAndLoad(bool encode = true) {
        return [this, encode](const GeometryCompiler::Request& request, const platform::fs::OutputPlace& place) {
            const std::string& destination = place.shown;
            GeometryCompiler compiler;
            const bool written = compiler.compile(request, place, encode, true, true);
            EXPECT_TRUE(written) << destination;
            if (written) {
                const std::string path = fs::relative(destination, m_out.path()).generic_string();
                expectLoadsAsMerged(compiler, path);
                expectGeometryAsMerged(compiler, path, m_spy.record);
                ++m_loaded;
                m_last = {compiler.mergedGeometry().m_mergedVertices.size(),
                          compiler.mergedGeometry().m_mergedIndices.size(), compiler.collisionModels().size(),
                          compiler.armorData().size()};
            }
            return written;
        };
    }

    TempDir m_in;
    TempDir m_out;
    SpyDeviceFactory m_spy;
    std::unique_ptr<meshfold::testing::HeadlessRenderer> m_renderer;
    int m_loaded = 0;
    // Vertex buffers, index buffers, collision and armor models of the last compiled model.
    std::vector<std::size_t> m_last;
};

TEST_F(ToolOutputLoads, SampleModels) {
    fs::path destination = m_out.path();
    ASSERT_TRUE(meshfold::prepareTreeDestination(MESHFOLD_SAMPLES_DIR, destination));
    ASSERT_TRUE(meshfold::processTree(MESHFOLD_SAMPLES_DIR, destination, compileAndLoad()));
    EXPECT_EQ(m_loaded, 2);
}

// One source vertex of a format: a position on a small grid, a unit normal along z, texture
// coordinates from the position, and fixed tangent, bone and colour values.
void putVertex(std::string& out, const Tavi::VertexFormat& format, std::uint32_t x, std::uint32_t y) {
    namespace U = Tavi::VertexUsage;
    namespace T = Tavi::VertexType;
    std::size_t size = 0;
    for (const ari::VertexElement& e : format.elements) {
        size = std::max<std::size_t>(size, e.offset_ + std::size_t(ari::getVertexDataTypeSize(e.type_)));
    }
    std::string vertex(size, '\0');
    for (const ari::VertexElement& e : format.elements) {
        char* at = vertex.data() + e.offset_;
        const float values[3] = {e.usage_ == U::NORMAL ? 0.0f : float(x) * 0.5f + float(e.usageIndex_),
                                 e.usage_ == U::NORMAL ? 0.0f : float(y) * 0.25f,
                                 e.usage_ == U::NORMAL ? 1.0f : float(x + y) * 0.125f};
        std::uint32_t word = 0;
        switch (e.type_) {
        case T::FLOAT1:
        case T::FLOAT2:
        case T::FLOAT3:
            std::memcpy(at, values, std::size_t(ari::getVertexDataTypeSize(e.type_)));
            continue;
        case T::PACKED_DWORD: // an 11:11:10 normal, or an octahedral tangent along +x
            word = e.usage_ == U::NORMAL ? meshfold::testing::oldDirectionWord(0, 0, 1)
                                         : 0xFFFFu | 0x3FFFu << 16 | 0x80000000u;
            break;
        case T::UBYTE3:
            word = 0x020100u;
            break;
        case T::UBYTE2:
            word = 0x00FFu;
            break;
        default:
            word = 0xFF8040C0u;
            break;
        }
        std::memcpy(at, &word, std::size_t(ari::getVertexDataTypeSize(e.type_)));
    }
    out += vertex;
}

// A side x side grid section pair of a format, with 16- or 32-bit indices.
void addGrid(ContainerWriter& writer, const std::string& stem, const Tavi::PrimitiveVertexFormat& format,
             std::uint32_t side, bool wide) {
    std::string vertices;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            putVertex(vertices, format.m_format, x, y);
        }
    }
    std::vector<std::uint32_t> indices;
    for (std::uint32_t y = 0; y + 1 < side; ++y) {
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const std::uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    }
    writer.add(stem + ".vertices", meshfold::testing::vertexSection(format.m_formatName, side * side, vertices));
    writer.add(stem + ".indices",
               wide ? meshfold::testing::list32Section(indices)
                    : meshfold::testing::listSection(std::vector<std::uint16_t>(indices.begin(), indices.end())));
}

// Runs the tool's default mode on a model "ship" in `in` of two grid parts, "hull" and `part`,
// into the folder `destination`, which it makes empty; answers the tool's exit code.
int runOnHullAnd(const std::string& part, const TempDir& in, const std::string& destination) {
    ContainerWriter main;
    addGrid(main, "hull", Tavi::PrimitiveVertexFormat::formats()[0], 3, false);
    addGrid(main, part, Tavi::PrimitiveVertexFormat::formats()[0], 3, false);
    const std::string source = in.join("ship.primitives");
    main.writeFile(source);
    fs::create_directories(destination);
    meshfold::Args args;
    args.srcPath = std::u16string(source.begin(), source.end());
    args.dstPath = std::u16string(destination.begin(), destination.end());
    return meshfold::run(args);
}

TEST_F(ToolOutputLoads, EveryVertexFormatEncodedAndPlain) {
    const auto& formats = Tavi::PrimitiveVertexFormat::formats();
    ASSERT_EQ(formats.size(), 13u);
    for (std::size_t f = 0; f < formats.size(); ++f) {
        for (const bool encode : {true, false}) {
            const std::string model = "model" + std::to_string(f) + (encode ? "e" : "p");
            SCOPED_TRACE(model);
            // Main file: a 16-bit section of this format and a 32-bit one of the next format;
            // a level-of-detail file; collision and armor companions.
            const auto& next = formats[(f + 1) % formats.size()];
            ContainerWriter main, lod, collisionParts, armorParts, collision, armor;
            addGrid(main, "hull", formats[f], 4, false);
            addGrid(main, "turret", next, 3, true);
            addGrid(lod, "hull_lod1", formats[f], 3, f % 2 == 1);
            fs::create_directories(m_in.join(model + "/lods"));
            main.writeFile(m_in.join(model + "/" + model + ".primitives"));
            lod.writeFile(m_in.join(model + "/lods/" + model + "_lod1.primitives"));
            collisionParts.add("hull.cmodl", "collision of " + model);
            collision.add(model, collisionParts).writeFile(m_in.join(model + "/" + model + ".collision"));
            armorParts.add("hit.cmodl", "hits").add(model + ".armor", "armor of " + model);
            armor.add(model, armorParts).writeFile(m_in.join(model + "/" + model + ".armor"));

            const int loaded = m_loaded;
            ASSERT_TRUE(meshfold::processModel(m_in.join(model + "/" + model + ".primitives"),
                                               m_out.join(model + ".geometry"), compileAndLoad(encode)));
            EXPECT_EQ(m_loaded, loaded + 1);
            const std::size_t vertexBuffers = formats[f].m_gpuFormatName == next.m_gpuFormatName ? 1 : 2;
            EXPECT_EQ(m_last, (std::vector<std::size_t>{vertexBuffers, 2, 2, 1}));
        }
    }
}

// A stem whose name "<stem>.vertices" the resource root's string storage has no room for, found
// as only this process can: the homes of identifiers in the storage's run-time map are keyed with
// the process's secret, so names that share one home are picked for each size class in turn and
// kept until the map, too sparse to grow for them, refuses one. Empty when none is refused.
std::string stemWhoseNameIsNotKept() {
    using TextMap = red::data::_details::HashMapUtils<StringID, unsigned int>;
    std::uint64_t next = 0;
    for (std::int32_t sizeClass = 0; sizeClass < 12; ++sizeClass) {
        const std::int32_t capacity = red::data::getSizeClassCapacity(sizeClass);
        // Twice as many names as a home's neighbourhood holds.
        for (int sharing = 0; sharing < 62;) {
            const std::string stem = "s" + std::to_string(next++);
            const std::string name = stem + ".vertices";
            if (TextMap::homeOf<red::data::Homes::Keyed>(resmgr::computeStringId(name), capacity) != 0) {
                continue;
            }
            ++sharing;
            if (!resmgr::tryMakeStringId(name)) {
                return stem;
            }
        }
    }
    return {};
}

// A run that could not keep what it was given is a failed run: a section name the string storage
// refuses fails the model, with an ERROR naming it, the tool exits with 3 and writes nothing.
TEST_F(ToolOutputLoads, ARunThatCouldNotKeepASectionNameFails) {
    meshfold::testing::LogCapture log;
    const std::string stem = stemWhoseNameIsNotKept();
    ASSERT_FALSE(stem.empty());
    ASSERT_TRUE(log.contains("it is not kept")) << log.text();
    log.clear();

    const std::string destination = m_out.join("ship");
    EXPECT_EQ(runOnHullAnd(stem, m_in, destination), meshfold::kExitFailed);
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] StringStorage: no room for the text '" + stem + ".vertices'"))
        << log.text();
    EXPECT_TRUE(log.contains("GeometryCompiler::save section name '" + stem +
                             ".vertices' is not kept, so its mapping could not be named\n"))
        << log.text();
    EXPECT_TRUE(fs::is_empty(destination));
}

// A part whose name holds a zero byte could not be named back by its mapping: the string storage
// refuses the name, the model fails with an ERROR naming it, the tool exits with 3 and writes
// nothing.
TEST_F(ToolOutputLoads, APartWhoseNameHoldsAZeroByteFailsTheRun) {
    meshfold::testing::LogCapture log;
    const std::string stem("hull\0evil", 9);
    const std::string destination = m_out.join("ship");
    EXPECT_EQ(runOnHullAnd(stem, m_in, destination), meshfold::kExitFailed);
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] StringStorage: the text 'hull' of ")) << log.text();
    EXPECT_TRUE(log.contains(" bytes holds a zero byte, so it could not be given back; it is not kept\n"))
        << log.text();
    EXPECT_TRUE(fs::is_empty(destination));
}

} // namespace
