// Test support of the geometry tests: the renderer on the spy device (which keeps the initial
// bytes of every buffer), with its geometry manager and the vertex format registry with its
// declarations; .geometry files are written into the directory the resource root mounts.
// `sampleModel` is a model of one vertex buffer of 4 vertices and one index buffer of 6 indices,
// with one mapping of each named "hull.vertices" and "hull.indices".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "resmgr/zqresource.hpp"
#include "spy_device.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry/geometry_manager.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "testing/geometry_writer.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace geometry_test {

inline const char* const kFormat = "set3/xyznuvpc";
inline const std::string kPath = "vehicles/a/hull.geometry";

template <typename T>
std::string bytesOf(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

inline uint32_t strideOf(const char* format) {
    return Tavi::geometry_data::gpuStrideOf(*Tavi::PrimitiveVertexFormat::findByGPUFormatName(format));
}

// `count` vertices of `stride` bytes, each byte a function of its position.
inline std::string vertexBytes(uint32_t count, uint32_t stride) {
    std::string bytes(size_t{count} * stride, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / stride) & 0xFF);
    }
    return bytes;
}

inline uint32_t stringId(const std::string& name) { return resmgr::makeStringId(name).value().value; }

class GeometryTest : public ::testing::Test {
protected:
    GeometryTest() {
        EXPECT_TRUE(renderer.deviceCreated());
        Tavi::PrimitiveVertexFormat::init(true);
    }
    ~GeometryTest() override { Tavi::PrimitiveVertexFormat::fini(); }

    Singleton<Tavi::GeometryManager>::Borrow manager() { return Singleton<Tavi::GeometryManager>::borrow(); }
    const meshfold::testing::TempDir& dir() { return *renderer.resourceDirectory(); }

    ResourceID write(const std::string& path, const std::string& bytes) {
        dir().writeFile(path, bytes);
        return resmgr::getResourceId(path.c_str(), path.size());
    }
    // The geometry of kPath after writing `writer`'s image there.
    SmartPointer<Tavi::GeometryData> load(const meshfold::testing::GeometryWriter& writer) {
        return manager()->get(write(kPath, writer.bytes()));
    }

    meshfold::testing::GeometryWriter sampleModel() {
        meshfold::testing::GeometryWriter w;
        w.verticesMapping.push_back({stringId("hull.vertices"), 0, 0x3C00, 0, 4});
        w.indicesMapping.push_back({stringId("hull.indices"), 0, 0x3C00, 0, 6});
        w.vertices.push_back({kFormat, static_cast<uint16_t>(strideOf(kFormat)), vertexBytes(4, strideOf(kFormat))});
        w.indices.push_back({0, 2, bytesOf(std::vector<uint16_t>{0, 1, 2, 2, 1, 3})});
        return w;
    }

    // The initial bytes the device got for a buffer; empty when there is none.
    std::string contentsOf(const std::shared_ptr<ari::Buffer>& buffer) {
        return spy.record.contentsOf(buffer.get()).value_or("");
    }

    SpyDeviceFactory spy;
    meshfold::testing::HeadlessRenderer renderer;
    meshfold::testing::LogCapture errors{ZQ::LogLevel::ERROR};
};

} // namespace geometry_test
