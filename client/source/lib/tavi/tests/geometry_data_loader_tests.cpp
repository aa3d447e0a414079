// The run-time .geometry loader over a resource root mounted on a temporary directory: files
// written byte by byte by the test writer load in place; missing, empty, unknown and damaged
// files give an empty handle, the damaged ones with the logged traceback; paths that are not
// relative ".geometry" paths stop at the loader's assertions.
#include "tavi/geometry_data_loader.hpp"

#include "red/ppa.hpp"
#include "resmgr/zqresource.hpp"
#include "testing/fatal_text.hpp"
#include "testing/geometry_writer.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace geometry_data_loader_tests {

namespace {

using meshfold::testing::GeometryWriter;
using meshfold::testing::LogCapture;
using Tavi::geometry_data::loadGeometryPrototype;

const std::string kPath = "vehicles/a/hull.geometry";
const std::string kFailure = "ERROR: [Other] unpackBinaryGeometry: Failed to load geometry file '" + kPath + "': ";

// A small model with one of everything: a vertex and an index buffer, their mappings, a
// collision model and an armor model.
GeometryWriter sampleWriter() {
    GeometryWriter w;
    w.verticesMapping.push_back({0x11, 0, 0x3C00, 0, 3});
    w.indicesMapping.push_back({0x12, 0, 0x3C00, 0, 3});
    w.vertices.push_back({"set3/xyznuvpc", 20, std::string(60, '\x7')});
    w.indices.push_back({0, 2, std::string("\0\0\1\0\2\0", 6)});
    w.collisionModels.push_back({"hull", "collision bytes"});
    w.armorModels.push_back({"hull.armor", "armor bytes"});
    return w;
}

template <typename T>
T fieldAt(const std::string& bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

template <typename T>
void patch(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

std::string textOf(const red::types::String& s) {
    return s.size == 0 ? std::string() : std::string(s.text, s.size - 1);
}

class GeometryLoader : public ::testing::Test {
protected:
    // The prototype database holds the paths of the resource ids.
    void SetUp() override {
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{m_dir.path()}));
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    }
    void TearDown() override { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); }

    ResourceID write(const std::string& path, const std::string& bytes) {
        m_dir.writeFile(path, bytes);
        return resmgr::getResourceId(path.c_str(), path.size());
    }

    // Loads `bytes` as the file of kPath; the handle, with the log of the load in m_log.
    Tavi::geometry_data::MergedGeometryPrototypePtr load(const std::string& bytes) {
        const ResourceID id = write(kPath, bytes);
        m_log.clear();
        return loadGeometryPrototype(id);
    }

    meshfold::testing::TempDir m_dir;
    LogCapture m_log;
};

TEST_F(GeometryLoader, LoadsTheImageInPlaceAndTheHandleOwnsTheBlock) {
    auto handle = load(sampleWriter().bytes());
    ASSERT_TRUE(handle) << m_log.text();
    EXPECT_TRUE(m_log.lines().empty());

    // The root is the block's first byte, and the handle holds the block's only reference.
    const BinaryBlockPtr& block = handle.get_deleter().block;
    ASSERT_TRUE(block);
    EXPECT_EQ(static_cast<const void*>(block->data()), static_cast<const void*>(handle.get()));
    EXPECT_EQ(block->refCount(), 1);

    const auto root = red::ppa::load<Tavi::MergedGeometryPrototype>(handle.get());
    ASSERT_EQ(root.mergedVerticesCount, 1u);
    ASSERT_EQ(root.mergedIndicesCount, 1u);
    ASSERT_EQ(root.verticesMappingCount, 1u);
    ASSERT_EQ(root.indicesMappingCount, 1u);
    ASSERT_EQ(root.collisionModelCount, 1u);
    ASSERT_EQ(root.armorModelCount, 1u);
    const auto vertices = red::ppa::load<Tavi::MergedVerticesPrototype>(root.mergedVertices);
    EXPECT_EQ(textOf(vertices.formatName), "set3/xyznuvpc");
    EXPECT_EQ(vertices.strideInBytes, 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vertices.verticesData), vertices.sizeInBytes),
              std::string(60, '\x7'));
    const auto indices = red::ppa::load<Tavi::MergedIndicesPrototype>(root.mergedIndices);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(indices.indicesData), indices.sizeInBytes),
              std::string("\0\0\1\0\2\0", 6));
    EXPECT_EQ(red::ppa::load<Tavi::MappingPrototype>(root.indicesMapping).mappingId.value, 0x12u);
    const auto armor = red::ppa::load<Tavi::ArmorDataPrototype>(root.armorModels);
    EXPECT_EQ(textOf(armor.armorModelName), "hull.armor");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(armor.armorData), armor.sizeInBytes), "armor bytes");

    // Calling the deleter drops the reference, and with it the block.
    BinaryBlock* raw = block.get();
    raw->incRef();
    EXPECT_EQ(raw->refCount(), 2);
    handle.reset();
    EXPECT_EQ(raw->refCount(), 1);
    raw->decRef();
}

// The geometry manager loads on the caller's thread and on task-queue workers: loads running at
// once each get their own block.
TEST_F(GeometryLoader, LoadsRunConcurrentlyFromManyThreads) {
    const ResourceID id = write(kPath, sampleWriter().bytes());
    std::vector<std::thread> threads;
    std::atomic<int> loaded{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const auto handle = loadGeometryPrototype(id);
                if (handle && handle.get_deleter().block->refCount() == 1 &&
                    red::ppa::load<Tavi::MergedGeometryPrototype>(handle.get()).armorModelCount == 1) {
                    ++loaded;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(loaded.load(), 40);
}

TEST_F(GeometryLoader, AModelWithoutArraysLoads) {
    auto handle = load(GeometryWriter{}.bytes());
    ASSERT_TRUE(handle) << m_log.text();
    EXPECT_EQ(red::ppa::load<Tavi::MergedGeometryPrototype>(handle.get()).mergedVerticesCount, 0u);
}

TEST_F(GeometryLoader, AMissingFileIsAnEmptyHandleWithoutAMessage) {
    const std::string path = "vehicles/a/missing.geometry";
    const ResourceID id = resmgr::getResourceId(path.c_str(), path.size());
    m_log.clear();
    const auto handle = loadGeometryPrototype(id);
    EXPECT_FALSE(handle);
    EXPECT_FALSE(handle.get_deleter().block);
    EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
}

// The native file system refuses an empty file itself, with its own ERROR; the loader's own
// "zero length data size" report is for file systems that deliver an empty block.
TEST_F(GeometryLoader, AnEmptyFileIsReported) {
    EXPECT_FALSE(load(""));
    EXPECT_EQ(m_log.lines(), std::vector<std::string>{"ERROR: [ResMgr] WinFileSystem: No data in " + kPath + "\n"});
}

TEST_F(GeometryLoader, AnIdWithoutAPathIsAFailedLoad) {
    m_log.clear();
    EXPECT_FALSE(loadGeometryPrototype(ResourceID{0x0123456789ABCDEFull}));
    EXPECT_EQ(m_log.lines(), std::vector<std::string>{"ERROR: [Other] loadGeometryPrototype: Failed to load "
                                                      "geometry: unknown resource id 0x0123456789abcdef\n"});
}

// Each damaged image gives an empty handle and exactly the logged traceback.
TEST_F(GeometryLoader, DamagedImagesAreRefusedWithTheirTraceback) {
    const GeometryWriter writer = sampleWriter();
    const std::string good = writer.bytes();
    const std::size_t vertexRecord = meshfold::testing::firstVertexRecordOffset(writer);
    const std::size_t vertexName = vertexRecord + offsetof(Tavi::MergedVerticesPrototype, formatName);
    constexpr std::size_t kVerticesMapping = offsetof(Tavi::MergedGeometryPrototype, verticesMapping);
    constexpr std::size_t kMergedVertices = offsetof(Tavi::MergedGeometryPrototype, mergedVertices);
    const std::string mergedVertices0 = "\t-> Tavi::MergedVerticesPrototype::mergedVertices[0]\n";

    const struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string traceback;
    } cases[] = {
        {"an array offset pointing before the block", [&](std::string& b) { patch<int64_t>(b, vertexRecord, -200); },
         "Pointer is referencing outside of bounds\n" + mergedVertices0},
        {"an array offset past the block",
         [&](std::string& b) { patch<int64_t>(b, kVerticesMapping, int64_t(b.size())); },
         "Pointer is referencing outside of bounds\n"},
        {"an array that runs past the block's end",
         [&](std::string& b) { patch<uint32_t>(b, vertexRecord + 24, 1000); },
         "Pointer is referencing outside of bounds\n" + mergedVertices0},
        {"a count far beyond the block",
         [&](std::string& b) {
             patch<uint32_t>(b, offsetof(Tavi::MergedGeometryPrototype, mergedVerticesCount), 0x7FFFFFFFu);
         },
         "Pointer is referencing outside of bounds\n"},
        {"a negative count", // counts of this image are signed 32-bit values
         [&](std::string& b) { patch<uint32_t>(b, offsetof(Tavi::MergedGeometryPrototype, mergedVerticesCount), ~0u); },
         "Negative or zero count on non-zero array\n"},
        {"a count without an array",
         [&](std::string& b) { patch<int64_t>(b, offsetof(Tavi::MergedGeometryPrototype, mergedIndices), 0); },
         "Non-zero count for a null array\n"},
        {"an array without a count",
         [&](std::string& b) { patch<uint32_t>(b, offsetof(Tavi::MergedGeometryPrototype, armorModelCount), 0); },
         "Zero count for a non-null array\n"},
        {"a text that reaches past the block", [&](std::string& b) { patch<uint32_t>(b, vertexName, 1u << 20); },
         "Pointer is referencing outside of bounds\n\t-> red::types::String::formatName\n" + mergedVertices0},
        {"a text without its closing zero byte",
         [&](std::string& b) { patch<uint32_t>(b, vertexName, fieldAt<uint32_t>(b, vertexName) - 1); },
         "Text does not end in its zero byte\n\t-> red::types::String::formatName\n" + mergedVertices0},
        {"an armor name without its closing zero byte", // the armor name is the image's last text
         [&](std::string& b) { b[b.size() - 1] = 'x'; },
         "Text does not end in its zero byte\n\t-> red::types::String::armorModelName\n"
         "\t-> Tavi::ArmorDataPrototype::armorModels[0]\n"},
        {"two arrays over the same bytes",
         [&](std::string& b) { patch<int64_t>(b, kMergedVertices, fieldAt<int64_t>(b, kVerticesMapping)); },
         "Array overlaps another part of the image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(load(bytes));
        EXPECT_EQ(m_log.lines(), std::vector<std::string>{kFailure + c.traceback + "\n"});
    }
}

TEST_F(GeometryLoader, EveryTruncationIsRefused) {
    const std::string good = sampleWriter().bytes();
    for (std::size_t length = 1; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(load(good.substr(0, length)));
        const auto lines = m_log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(kFailure, 0), 0u) << lines[0];
        if (length < sizeof(Tavi::MergedGeometryPrototype)) {
            EXPECT_EQ(lines[0], kFailure + "Image is smaller than its root record\n\n");
        }
    }
}

using GeometryLoaderDeathTest = GeometryLoader;

TEST_F(GeometryLoaderDeathTest, PathsThatAreNotRelativeGeometryPathsAreFatal) {
    const std::string extension =
        "ZQResource::getExtension( resourcePath ) == \"geometry\" && \"file extension should be .geometry\"";
    const std::string relative = "ZQResource::isPathRelative( resourcePath ) && \"path should be relative to the "
                                 "existing filesystem or jit compiler will ignore this resource\"";
    const struct {
        const char* path;
        const std::string& assertion;
    } cases[] = {
        {"vehicles/a/hull.GEOMETRY", extension}, {"vehicles/a/hull.geo", extension},
        {"vehicles/a.geometry/hull", extension}, {"C:/vehicles/hull.geometry", relative},
        {"/vehicles/hull.geometry", relative},   {"\\vehicles\\hull.geometry", relative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ResourceID id = resmgr::getResourceId(c.path, std::strlen(c.path));
        EXPECT_DEATH(
            {
                meshfold::testing::logToStandardError();
                loadGeometryPrototype(id);
            },
            meshfold::testing::literalPattern("ASSERTION FAILED: " + c.assertion));
    }
}

} // namespace

} // namespace geometry_data_loader_tests
