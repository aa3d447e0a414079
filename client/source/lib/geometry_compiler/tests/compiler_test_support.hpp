// Shared set-up of the compiler's tests: the vertex format registry, a temporary directory for
// the model files, and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry_compiler/geometry_compiler.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/merged_geometry_prototype.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "testing/container_writer.hpp"
#include "testing/log_capture.hpp"
#include "testing/model_writer.hpp"
#include "testing/temp_dir.hpp"
#include "xj/logger.hpp"

// The private steps of the compiler, for the tests.
struct GeometryCompilerTestAccess {
    static bool saveArmor(GeometryCompiler& c, const std::string& destination, Tavi::MergedGeometryPrototype& root,
                          Tavi::ArmorDataPrototype& record) {
        return c.saveArmor(destination, root, record);
    }
    static void saveCollisionModels(GeometryCompiler& c, Tavi::MergedGeometryPrototype& root,
                                    std::vector<Tavi::CollisionModelDataPrototype>& records) {
        c.saveCollisionModels(root, records);
    }
    static GeometryCompiler::MergedGeometry& mergedGeometry(GeometryCompiler& c) { return c.m_mergedGeometry; }
    // Saves what the compiler holds, with the given flags.
    static bool save(GeometryCompiler& c, const std::string& destination, bool encode, bool optimize) {
        c.m_encode = encode;
        c.m_optimize = optimize;
        const std::filesystem::path path(destination);
        platform::fs::CheckedDirectory directory;
        if (platform::fs::CheckedDirectory::open(path.parent_path().string(), directory) != 0) {
            return false;
        }
        std::optional<platform::fs::PathComponent> name = platform::fs::PathComponent::check(path.filename().string());
        if (!name) {
            return false;
        }
        return c.save(platform::fs::OutputPlace{directory, std::move(*name), platform::fs::AtALink::WriteWhatItNames,
                                                destination});
    }
};

namespace compiler_tests {

using meshfold::testing::LogCapture;

// Every captured line, for failure output.
inline std::string logText(const LogCapture& log) {
    std::string text;
    for (const std::string& line : log.lines()) {
        text += line;
    }
    return text;
}

// The captured lines at one level ("WARNING", "ERROR").
inline size_t countLines(const LogCapture& log, const std::string& level) {
    size_t count = 0;
    for (const std::string& line : log.lines()) {
        count += line.rfind(level + ": ", 0) == 0;
    }
    return count;
}

class CompilerTest : public ::testing::Test {
protected:
    // As the tool does: the resource root (whose prototype database names the mapping entries of
    // a saved file), then the vertex format registry; stopped in the reverse order.
    void SetUp() override {
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{}));
        Tavi::PrimitiveVertexFormat::init(false);
    }
    void TearDown() override {
        Tavi::PrimitiveVertexFormat::fini();
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }

    std::string writeModel(const std::string& name, const meshfold::testing::ContainerWriter& writer) const {
        const std::string path = m_dir.join(name);
        writer.writeFile(path);
        return path;
    }

    // Compiles the given .primitives files (and companions) into the temporary directory.
    // Without optimising or encoding, so that saving leaves the merged buffers as they were read.
    bool compile(GeometryCompiler::Request request, bool verify = true) {
        return m_compiler.compile(request, m_dir.join("out.geometry"), false, false, verify);
    }
    bool compile(const std::vector<std::string>& primitives, bool verify = true) {
        GeometryCompiler::Request request;
        request.primitives = primitives;
        return compile(request, verify);
    }

    const GeometryCompiler::MergedGeometry& merged() const { return m_compiler.mergedGeometry(); }

    meshfold::testing::TempDir m_dir;
    GeometryCompiler m_compiler;
};

// A right triangle of world area 2 with texture coordinates (0,0), (s,0), (0,s): texel density s / 2.
inline std::vector<meshfold::testing::XyznuvVertex> triangle(float s = 1.0f) {
    std::vector<meshfold::testing::XyznuvVertex> v(3);
    v[1].position[0] = 2;
    v[1].uv[0] = s;
    v[2].position[1] = 2;
    v[2].uv[1] = s;
    return v;
}

inline std::vector<meshfold::testing::XyznuvVertex> vertices(size_t count) {
    return std::vector<meshfold::testing::XyznuvVertex>(count);
}

} // namespace compiler_tests
