// Writes model files for the demo and the benchmark through the engine's own binary-section
// writer:
//
//   meshfold_sample_maker samples <directory>        the sample model tree of the repository
//   meshfold_sample_maker grid <file> <triangles>    one model: a grid of at least that many
//                                                    triangles in scrambled order
//   meshfold_sample_maker tree <directory> <models>  that many small models (a box and a
//                                                    cylinder each, one level of detail),
//                                                    a hundred to a folder
//   meshfold_sample_maker sections <file> <count>    one model of that many sections: parts of
//                                                    one triangle each, a vertex and an index
//                                                    section per part
//
// The output is the same bytes on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "resmgr/bin_section.hpp"

namespace fs = std::filesystem;

namespace {

// One vertex of the "xyznuv" source format.
struct Vertex {
    float position[3];
    float normal[3];
    float uv[2];
};
static_assert(sizeof(Vertex) == 32);

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The 64-byte, zero-padded format name field that starts vertex and index sections.
std::string nameField(std::string_view name) {
    std::string field(name);
    field.resize(64, '\0');
    return field;
}

std::string vertexSection(const Mesh& mesh) {
    std::string out = nameField("xyznuv");
    appendU32(out, static_cast<uint32_t>(mesh.vertices.size()));
    out.append(reinterpret_cast<const char*>(mesh.vertices.data()), mesh.vertices.size() * sizeof(Vertex));
    return out;
}

// 16-bit "list" indices when every index fits, 32-bit "list32" otherwise.
std::string indexSection(const Mesh& mesh) {
    const bool wide = mesh.vertices.size() > 0xFFFF;
    std::string out = nameField(wide ? "list32" : "list");
    appendU32(out, static_cast<uint32_t>(mesh.indices.size()));
    appendU32(out, 0);
    for (const uint32_t index : mesh.indices) {
        if (wide) {
            appendU32(out, index);
        } else {
            out.push_back(static_cast<char>(index & 0xFF));
            out.push_back(static_cast<char>(index >> 8));
        }
    }
    return out;
}

// One binary-section container holding the entries in order.
std::string container(const Entries& entries) {
    SmartPointer<BinSection> root(new BinSection("root", BinaryBlockPtr()));
    root->delChildren();
    for (const auto& [name, bytes] : entries) {
        root->newSection(name)->setBinary(
            BinaryBlockPtr(new BinaryBlock(bytes.data(), static_cast<int64_t>(bytes.size()), "sample")));
    }
    const BinaryBlockPtr block = root->recollect();
    if (!block) {
        return {};
    }
    return std::string(block->cdata(), static_cast<size_t>(block->len()));
}

// Writes the file and, when `announce` is set, prints its path.
bool writeFile(const fs::path& path, const std::string& bytes, bool announce = true) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    // Written as every file of the system is: put in place whole when closed.
    std::FILE* out = nullptr;
    bool written = platform::fs::openFile(path.native(), "wb", out) == 0;
    if (written) {
        written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        written = std::fclose(out) == 0 && written;
    }
    if (bytes.empty() || !written) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    if (announce) {
        std::printf("%s\n", path.c_str());
    }
    return true;
}

// A model file with one vertex and one index section per part.
bool writeModel(const fs::path& path, const std::vector<std::pair<std::string, Mesh>>& parts) {
    Entries entries;
    for (const auto& [part, mesh] : parts) {
        entries.emplace_back(part + ".vertices", vertexSection(mesh));
        entries.emplace_back(part + ".indices", indexSection(mesh));
    }
    return writeFile(path, container(entries));
}

// A companion file: a section named after the model holding its collision or armor models,
// opaque bytes to the converter.
bool writeCompanion(const fs::path& path, const std::string& model, const std::vector<std::string>& entries) {
    Entries parts;
    for (const std::string& entry : entries) {
        std::string data = "sample ";
        data.append(entry).append(" data of ").append(model);
        parts.emplace_back(entry, std::move(data));
    }
    return writeFile(path, container({{model, container(parts)}}));
}

void addQuad(Mesh& mesh, const float corner[3], const float edgeU[3], const float edgeV[3], const float normal[3]) {
    const auto base = static_cast<uint32_t>(mesh.vertices.size());
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& t : uv) {
        Vertex v{};
        for (int i = 0; i < 3; ++i) {
            v.position[i] = corner[i] + t[0] * edgeU[i] + t[1] * edgeV[i];
            v.normal[i] = normal[i];
        }
        v.uv[0] = t[0];
        v.uv[1] = t[1];
        mesh.vertices.push_back(v);
    }
    for (const uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) {
        mesh.indices.push_back(base + i);
    }
}

// An axis-aligned box centred on the origin: six faces of two triangles, outward normals.
Mesh box(float size) {
    const float h = size / 2;
    const float s = size;
    Mesh mesh;
    const float faces[6][4][3] = {
        // corner, edge u, edge v, normal
        {{-h, -h, h}, {s, 0, 0}, {0, s, 0}, {0, 0, 1}}, {{h, -h, -h}, {-s, 0, 0}, {0, s, 0}, {0, 0, -1}},
        {{h, -h, h}, {0, 0, -s}, {0, s, 0}, {1, 0, 0}}, {{-h, -h, -h}, {0, 0, s}, {0, s, 0}, {-1, 0, 0}},
        {{-h, h, h}, {s, 0, 0}, {0, 0, -s}, {0, 1, 0}}, {{-h, -h, -h}, {s, 0, 0}, {0, 0, s}, {0, -1, 0}},
    };
    for (const auto& f : faces) {
        addQuad(mesh, f[0], f[1], f[2], f[3]);
    }
    return mesh;
}

// The side of an open cylinder around the y axis with `segments` flat strips.
Mesh cylinder(float radius, float height, uint32_t segments) {
    Mesh mesh;
    const double step = 2.0 * 3.14159265358979323846 / segments;
    for (uint32_t i = 0; i <= segments; ++i) {
        const auto c = static_cast<float>(std::cos(step * (i % segments)));
        const auto s = static_cast<float>(std::sin(step * (i % segments)));
        for (const float y : {0.0f, height}) {
            mesh.vertices.push_back(Vertex{{radius * c, y, radius * s},
                                           {c, 0, s},
                                           {static_cast<float>(i) / static_cast<float>(segments), y / height}});
        }
    }
    for (uint32_t i = 0; i < segments; ++i) {
        const uint32_t a = 2 * i;
        for (const uint32_t k : {a, a + 1, a + 3, a, a + 3, a + 2}) {
            mesh.indices.push_back(k);
        }
    }
    return mesh;
}

// A wavy grid in the xz plane, `columns` by `rows` quads, normals up, whose quads come in a
// scrambled (but fixed) order so that the optimiser has work to do.
Mesh grid(uint32_t columns, uint32_t rows) {
    Mesh mesh;
    mesh.vertices.reserve(size_t(columns + 1) * (rows + 1));
    for (uint32_t r = 0; r <= rows; ++r) {
        for (uint32_t c = 0; c <= columns; ++c) {
            const float height = static_cast<float>((c * 7 + r * 3) % 11) * 0.1f;
            mesh.vertices.push_back(Vertex{{static_cast<float>(c), height, static_cast<float>(r)},
                                           {0, 1, 0},
                                           {static_cast<float>(c) / static_cast<float>(columns),
                                            static_cast<float>(r) / static_cast<float>(rows)}});
        }
    }
    std::vector<uint32_t> quads(size_t(columns) * rows);
    for (uint32_t i = 0; i < quads.size(); ++i) {
        quads[i] = i;
    }
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = quads.size() - 1; i > 0; --i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(quads[i], quads[(state >> 33) % (i + 1)]);
    }
    mesh.indices.reserve(quads.size() * 6);
    for (const uint32_t quad : quads) {
        const uint32_t a = (quad / columns) * (columns + 1) + quad % columns;
        const uint32_t b = a + columns + 1;
        for (const uint32_t k : {a, b, a + 1, a + 1, b, b + 1}) {
            mesh.indices.push_back(k);
        }
    }
    return mesh;
}

bool writeSamples(const fs::path& root) {
    bool ok = true;
    // A crate with every companion kind and two levels of detail.
    ok &= writeModel(root / "crate/crate.primitives", {{"body", box(1.0f)}, {"lid", box(0.5f)}});
    ok &= writeModel(root / "crate/lods/crate_lod1.primitives", {{"body_lod1", box(1.0f)}});
    ok &= writeModel(root / "crate/lods/crate_Full.primitives", {{"body_full", box(1.0f)}, {"lid_full", box(0.5f)}});
    ok &= writeCompanion(root / "crate/crate.collision", "crate", {"hull.cmodl", "hit_locations.cmodl"});
    ok &= writeCompanion(root / "crate/crate.armor", "crate", {"crate.armor"});
    // A barrel one level deeper, with a level of detail and a visual armor model.
    ok &= writeModel(root / "props/barrel/barrel.primitives", {{"staves", cylinder(0.5f, 1.2f, 24)}});
    ok &= writeModel(root / "props/barrel/lods/barrel_lod1.primitives", {{"staves_lod1", cylinder(0.5f, 1.2f, 8)}});
    ok &= writeCompanion(root / "props/barrel/barrel.armorvisual", "barrel", {"barrel.armor"});
    return ok;
}

bool writeGrid(const fs::path& path, uint64_t triangles) {
    const uint32_t columns = 1000;
    const uint64_t rows = (triangles + 2 * columns - 1) / (2 * columns);
    if (triangles == 0 || rows > 100000) {
        std::fprintf(stderr, "triangle count must be between 1 and %u\n", 2 * columns * 100000);
        return false;
    }
    return writeModel(path, {{"grid", grid(columns, static_cast<uint32_t>(rows))}});
}

// A tree of small models, as a content folder holds them: each with two parts and a level of
// detail in its "lods" directory. Only the model count is printed.
bool writeTree(const fs::path& root, uint64_t models) {
    if (models == 0 || models > 100000) {
        std::fprintf(stderr, "model count must be between 1 and 100000\n");
        return false;
    }
    for (uint64_t i = 0; i < models; ++i) {
        const fs::path folder = root / ("group" + std::to_string(i / 100));
        const std::string name = "model" + std::to_string(i);
        const float size = 0.5f + static_cast<float>(i % 7) * 0.25f;
        const uint32_t segments = 8 + static_cast<uint32_t>(i % 5) * 4;
        Entries main;
        Entries lod;
        for (const auto& [part, mesh] : std::vector<std::pair<std::string, Mesh>>{
                 {"body", box(size)}, {"pipe", cylinder(size / 2, size, segments)}}) {
            main.emplace_back(part + ".vertices", vertexSection(mesh));
            main.emplace_back(part + ".indices", indexSection(mesh));
        }
        const Mesh low = box(size);
        lod.emplace_back("body_lod1.vertices", vertexSection(low));
        lod.emplace_back("body_lod1.indices", indexSection(low));
        if (!writeFile(folder / (name + ".primitives"), container(main), false) ||
            !writeFile(folder / "lods" / (name + "_lod1.primitives"), container(lod), false)) {
            return false;
        }
    }
    std::printf("%llu models below %s\n", static_cast<unsigned long long>(models), root.c_str());
    return true;
}

// A model of many small parts, the shape of a model whose cost grows with its section count.
bool writeSections(const fs::path& path, uint64_t sections) {
    if (sections < 2 || sections > 2000000 || sections % 2 != 0) {
        std::fprintf(stderr, "section count must be even and between 2 and 2000000\n");
        return false;
    }
    Entries entries;
    entries.reserve(sections);
    for (uint64_t part = 0; part < sections / 2; ++part) {
        const auto x = static_cast<float>(part % 1000);
        const auto z = static_cast<float>(part / 1000);
        Mesh mesh;
        mesh.vertices = {Vertex{{x, 0, z}, {0, 1, 0}, {0, 0}}, Vertex{{x, 0, z + 1}, {0, 1, 0}, {0, 1}},
                         Vertex{{x + 1, 0, z}, {0, 1, 0}, {1, 0}}};
        mesh.indices = {0, 1, 2};
        const std::string name = "part" + std::to_string(part);
        entries.emplace_back(name + ".vertices", vertexSection(mesh));
        entries.emplace_back(name + ".indices", indexSection(mesh));
    }
    return writeFile(path, container(entries));
}

int usage() {
    std::fprintf(stderr, "usage: meshfold_sample_maker samples <directory>\n"
                         "       meshfold_sample_maker grid <file> <triangles>\n"
                         "       meshfold_sample_maker tree <directory> <models>\n"
                         "       meshfold_sample_maker sections <file> <count>\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "samples") == 0) {
        return writeSamples(argv[2]) ? 0 : 1;
    }
    const bool grid = argc == 4 && std::strcmp(argv[1], "grid") == 0;
    const bool tree = argc == 4 && std::strcmp(argv[1], "tree") == 0;
    const bool sections = argc == 4 && std::strcmp(argv[1], "sections") == 0;
    if (grid || tree || sections) {
        char* end = nullptr;
        const unsigned long long count = std::strtoull(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0') {
            return usage();
        }
        const bool written =
            grid ? writeGrid(argv[2], count) : (tree ? writeTree(argv[2], count) : writeSections(argv[2], count));
        return written ? 0 : 1;
    }
    return usage();
}
