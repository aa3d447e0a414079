// Writes the seed corpora of the fuzz harnesses (scripts/make-fuzz-seeds.sh): valid inputs made
// by the project's own writers (the container, geometry and effect image fixture writers, the prototype
// database's save, the codec's encoders and the compiler run over the sample models), a few
// kilobytes each. Usage: meshfold_fuzz_seed_maker REPOSITORY_ROOT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_prototype_types.hpp"
#include "geometry_compiler/geometry_compiler.hpp"
#include "mesh_data_optimizer/coder.hpp"
#include "meshfold/modes.hpp"
#include "model_files.hpp"
#include "resmgr/prototype_requests.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "texture_conversion/zq_resil.hpp"
#include "platform/file_system.hpp"
#include "platform/oodle_texture.hpp"
#include "testing/container_writer.hpp"
#include "testing/dds_writer.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/effect_samples.hpp"
#include "testing/geometry_writer.hpp"
#include "testing/image_file_writer.hpp"
#include "testing/model_writer.hpp"
#include "testing/pack_entry_writer.hpp"
#include "testing/prototype_samples.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.native());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeSeed(const fs::path& corpus, const std::string& name, const std::string& bytes) {
    fs::create_directories(corpus);
    // Written as every file of the system is: put in place whole when closed.
    std::FILE* out = nullptr;
    bool written = platform::fs::openFile((corpus / name).native(), "wb", out) == 0;
    if (written) {
        written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        written = std::fclose(out) == 0 && written;
    }
    if (!written) {
        throw std::runtime_error("cannot write " + (corpus / name).native());
    }
    std::printf("%s (%zu bytes)\n", (corpus / name).c_str(), bytes.size());
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string u16le(std::uint32_t value) { return {char(value & 0xFF), char((value >> 8) & 0xFF)}; }

// Containers in the layouts the reader accepts, and a container holding containers.
void binSectionSeeds(const fs::path& corpus) {
    using meshfold::testing::ContainerLayout;
    using meshfold::testing::ContainerWriter;
    for (const auto& [layout, name] : {std::pair{ContainerLayout::NoMagicShortRecords, "no_magic_short_records"},
                                       std::pair{ContainerLayout::NoMagicLongRecords, "no_magic_long_records"}}) {
        ContainerWriter writer(layout);
        writer.add("first", "abc").add("second.entry", std::string(9, '\x5a')).add("", "");
        writeSeed(corpus, name, writer.bytes());
    }
    ContainerWriter inner;
    inner.add("leaf", "leaf bytes").add("empty", "");
    ContainerWriter middle;
    middle.add("inner", inner).add("plain", "xyz");
    ContainerWriter outer;
    outer.add("middle", middle).add("inner", inner);
    writeSeed(corpus, "nested", outer.bytes());
}

// Databases saved by the database itself: an empty one; one with texts, paths and the records
// that requests loaded or failed to load; and the next process's, whose reload of a loaded
// record failed and which carries the other loaded records on.
void prototypeDatabaseSeeds(const fs::path& corpus) {
    using fuzz_prototypes::kPaths;
    using fuzz_prototypes::Record;
    fuzz_prototypes::registerTypes();
    meshfold::testing::TempDir temp;
    temp.makeDir("content");
    for (std::size_t i = 0; i < fuzz_prototypes::kPresent; ++i) {
        fs::create_directories((fs::path(temp.path()) / kPaths[i]).parent_path());
        temp.writeFile(kPaths[i], std::to_string(i + 1));
    }
    const auto idOf = [](const char* path) { return resmgr::getResourceId(path, std::strlen(path)); };
    const auto saveAfter = [&](const char* name, const std::function<void()>& use) {
        if (!ZQResource::init(std::vector<std::string>{temp.path()}) ||
            !ZQResource::borrow()->initPrototypeDatabase(true)) {
            throw std::runtime_error("cannot start the resource root");
        }
        use();
        if (!ZQResource::borrow()->savePrototypeDatabase("")) {
            throw std::runtime_error("cannot save the prototype database");
        }
        if (ZQResource::fini() != StepAnswer::DONE) {
            throw std::runtime_error("cannot end the resource root");
        }
        writeSeed(corpus, name, readFile(fs::path(temp.path()) / resmgr::PrototypeDatabase::databaseFileName()));
    };
    saveAfter("empty.bin", [] {});
    saveAfter("filled.bin", [&] {
        for (const char* text : fuzz_prototypes::kTexts) {
            if (!resmgr::makeStringId(text)) {
                throw std::runtime_error("cannot keep a text");
            }
        }
        for (std::size_t i = 0; i < std::size(kPaths); ++i) {
            if (i % 2 == 0) {
                resmgr::withPrototype<Record<0>>(idOf(kPaths[i]), false, [](const Record<0>*) {});
            } else {
                resmgr::withPrototype<Record<1>>(idOf(kPaths[i]), false, [](const Record<1>*) {});
            }
        }
    });
    saveAfter("carried.bin", [&] {
        fs::remove(fs::path(temp.path()) / kPaths[0]);
        ZQResource::purgeAll();
        resmgr::withPrototype<Record<0>>(idOf(kPaths[0]), true, [](const Record<0>*) {});
    });
}

// Encoded vertex and index buffers behind the harness's road byte and claimed size.
void codecSeeds(const fs::path& corpus) {
    std::vector<std::uint8_t> vertices(24 * 16);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = static_cast<std::uint8_t>((i * 7) ^ (i / 24));
    }
    const std::vector<std::uint16_t> indices16{0, 1, 2, 2, 1, 3, 3, 1, 4, 4, 5, 3, 0, 2, 6, 6, 2, 7};
    const std::vector<std::uint32_t> indices32(indices16.begin(), indices16.end());
    writeSeed(corpus, "vertices_24",
              std::string(1, '\0') + u16le(24) + text(MeshDataOptimizer::encodeVertexData(vertices, 16, 24)));
    writeSeed(corpus, "indices_16",
              std::string(1, '\1') + u16le(2) +
                  text(MeshDataOptimizer::encodeIndexData<std::uint16_t>(indices16, 8, 18)));
    writeSeed(corpus, "indices_32",
              std::string(1, '\2') + u16le(4) +
                  text(MeshDataOptimizer::encodeIndexData<std::uint32_t>(indices32, 8, 18)));
    writeSeed(corpus, "round_trip_vertices", std::string(1, '\4') + u16le(24) + text(vertices));
    writeSeed(corpus, "round_trip_indices",
              std::string(1, '\5') + u16le(2) +
                  std::string(reinterpret_cast<const char*>(indices16.data()), indices16.size() * 2));
}

// One model's files as the model compile harness takes them.
model_files::ModelFiles sampleModel(const fs::path& directory, const std::string& name) {
    model_files::ModelFiles files;
    files.main = readFile(directory / (name + ".primitives"));
    for (int lod = 1; fs::exists(directory / "lods" / (name + "_lod" + std::to_string(lod) + ".primitives")); ++lod) {
        files.lods.push_back(readFile(directory / "lods" / (name + "_lod" + std::to_string(lod) + ".primitives")));
    }
    const auto optional = [&](const fs::path& path) {
        return fs::exists(path) ? std::optional<std::string>(readFile(path)) : std::nullopt;
    };
    files.full = optional(directory / "lods" / (name + "_Full.primitives"));
    files.collision = optional(directory / (name + ".collision"));
    files.armor = optional(directory / (name + ".armor"));
    files.armorVisual = optional(directory / (name + ".armorvisual"));
    return files;
}

// A `.geometry` image in an old layout ("set3/xyznuvtbpc": normal, tangent and binormal words),
// plain or encoded, with its index buffer and mappings.
std::string oldLayoutImage(bool encoded) {
    constexpr std::uint32_t kStride = 28;
    constexpr std::uint32_t kCount = 4;
    std::string vertices(kStride * kCount, '\0');
    for (std::uint32_t v = 0; v < kCount; ++v) {
        char* at = vertices.data() + v * kStride;
        const float position[3] = {float(v & 1), float(v >> 1), 0.0f};
        std::memcpy(at, position, sizeof position);
        const std::uint32_t words[3] = {meshfold::testing::oldDirectionWord(0, 0, 1),
                                        meshfold::testing::oldDirectionWord(1, 0, 0),
                                        meshfold::testing::oldDirectionWord(0, v % 2 == 0 ? 1.0f : -1.0f, 0)};
        std::memcpy(at + 12, words, sizeof words);
    }
    meshfold::testing::GeometryWriter writer;
    if (encoded) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(vertices.data());
        vertices = text(MeshDataOptimizer::encodeVertexData(std::span(bytes, vertices.size()), kCount, kStride));
    }
    writer.vertices.push_back({"set3/xyznuvtbpc", kStride, vertices});
    const std::uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    writer.indices.push_back({0, 2, std::string(reinterpret_cast<const char*>(indices), sizeof indices)});
    writer.verticesMapping.push_back({0x1234, 0, 0x3c00, 0, kCount});
    writer.indicesMapping.push_back({0x1235, 0, 0x3c00, 0, 6});
    writer.collisionModels.push_back({"quad", "collision bytes"});
    return writer.bytes();
}

// The sample models compiled by the tool's own road, encoded and plain, and old-layout images;
// the image, the loader and the geometry data harnesses get the same seeds.
void geometrySeeds(const fs::path& root) {
    const fs::path geometryCorpus = root / "client/source/lib/tavi/fuzz/corpus/geometry_image";
    const fs::path loaderCorpus = root / "client/source/lib/tavi/fuzz/corpus/geometry_loader";
    const fs::path dataCorpus = root / "client/source/lib/tavi/fuzz/corpus/geometry_data";
    const fs::path updateCorpus = root / "client/source/lib/geometry_compiler/fuzz/corpus/update_content";
    const fs::path compileCorpus = root / "client/source/tools/meshfold/fuzz/corpus/model_compile";
    if (!ZQResource::init(std::vector<std::string>{})) {
        throw std::runtime_error("cannot start the resource root");
    }
    Tavi::PrimitiveVertexFormat::init(false);
    meshfold::testing::TempDir temp;
    const std::pair<fs::path, std::string> models[] = {{root / "samples/crate", "crate"},
                                                       {root / "samples/props/barrel", "barrel"}};
    for (const auto& [directory, name] : models) {
        writeSeed(compileCorpus, name, model_files::encode(sampleModel(directory, name)));
        for (const bool encode : {true, false}) {
            const fs::path destination = fs::path(temp.path()) / (name + (encode ? "" : "_plain") + ".geometry");
            const bool compiled = meshfold::processModel(
                directory / (name + ".primitives"), destination,
                [encode](const GeometryCompiler::Request& request, const platform::fs::OutputPlace& to) {
                    GeometryCompiler compiler;
                    return compiler.compile(request, to, encode, true, true);
                });
            if (!compiled) {
                throw std::runtime_error("cannot compile " + name);
            }
            writeSeed(geometryCorpus, destination.filename().native(), readFile(destination));
            writeSeed(loaderCorpus, destination.filename().native(), readFile(destination));
            writeSeed(dataCorpus, destination.filename().native(), readFile(destination));
        }
    }
    writeSeed(updateCorpus, "crate.geometry", readFile(fs::path(temp.path()) / "crate.geometry"));
    writeSeed(updateCorpus, "old_layout_plain.geometry", oldLayoutImage(false));
    writeSeed(updateCorpus, "old_layout_encoded.geometry", oldLayoutImage(true));
    writeSeed(geometryCorpus, "old_layout_plain.geometry", oldLayoutImage(false));
    writeSeed(loaderCorpus, "old_layout_plain.geometry", oldLayoutImage(false));
    writeSeed(dataCorpus, "old_layout_plain.geometry", oldLayoutImage(false));
    writeSeed(dataCorpus, "old_layout_encoded.geometry", oldLayoutImage(true));
    Tavi::PrimitiveVertexFormat::fini();
    if (ZQResource::fini() != StepAnswer::DONE) {
        throw std::runtime_error("cannot end the resource root");
    }
}

template <typename T>
std::string prototypeImage(char typeByte, std::vector<T> records) {
    const std::vector<std::uint8_t> image = meshfold::testing::packPrototypes(records);
    return std::string(1, typeByte) + std::string(image.begin(), image.end());
}

// Packed images of the renderer's prototype types, behind the harness's type byte.
void prototypeImageSeeds(const fs::path& corpus) {
    const meshfold::testing::SampleMaterial material;
    writeSeed(corpus, "materials", prototypeImage('\0', std::vector{Tavi::MaterialPrototype{}, material.record}));
    const meshfold::testing::SampleSkeleton skeleton(3, 2);
    writeSeed(corpus, "skeletons", prototypeImage('\1', std::vector{skeleton.record}));
    const meshfold::testing::SampleVisual visual;
    writeSeed(corpus, "visuals", prototypeImage('\2', std::vector{Tavi::VisualPrototype{}, visual.record}));
    writeSeed(corpus, "empty", prototypeImage('\2', std::vector<Tavi::VisualPrototype>{}));
}

// Pack entries of every stored form behind the decoder harness's metadata (type, level, unpacked
// size, flags); Oodle chunks with the harness's stand-in codec (each byte XOR 0x5A).
void packDecoderSeeds(const fs::path& corpus) {
    const std::string file = meshfold::testing::patternBytes(66000);
    auto seed = [&](const char* name, char type, char level, const std::string& stored) {
        std::string bytes = {type, level};
        bytes += u16le(file.size() & 0xFFFF) + u16le(std::uint32_t(file.size() >> 16));
        bytes += '\0';
        writeSeed(corpus, name, bytes + stored);
    };
    auto xorChunk = [](std::string_view chunk) {
        std::string out(chunk);
        for (char& c : out)
            c = static_cast<char>(c ^ 0x5A);
        return out;
    };
    seed("stored", 0, 0, file);
    seed("deflated", 1, 6, meshfold::testing::deflateRaw(file));
    seed("zero_level", 1, 0, meshfold::testing::zeroLevelEntry(file));
    seed("blocks", 2, 0, meshfold::testing::blockEntry(file, {1, 0}).bytes);
    seed("oodle", 3, 0, meshfold::testing::oodleEntry(file, 16384, xorChunk));
}

} // namespace

// Compiled effect images behind the harness's switch byte (1: make the checksum good): the sample
// effect using every section (also with a vertex input signature), one with every section absent, one of techniques and
// passes only, one of selection programs and one of typed parameters and annotations; the sample effect also as it is
// (0).
void effectImageSeeds(const fs::path& corpus) {
    using meshfold::testing::EffectImageWriter;
    const std::string sample = meshfold::testing::richEffect().bytes();
    writeSeed(corpus, "sample_effect", "\x01" + sample);
    writeSeed(corpus, "sample_effect_as_is", std::string(1, '\0') + sample);
    // The sample effect whose vertex shader carries a compiled-shader container with an input
    // signature that a registered vertex format fits.
    EffectImageWriter withSignature = meshfold::testing::richEffect();
    meshfold::testing::ShaderContainerWriter container;
    container.inputs = {{"POSITION", 0, 3, 0x7}, {"NORMAL", 0, 1, 0xF}, {"TEXCOORD", 0, 3, 0x3}};
    withSignature.shaders[0] += container.bytes();
    writeSeed(corpus, "vertex_input_signature", "\x01" + withSignature.bytes());
    writeSeed(corpus, "empty_effect", "\x01" + EffectImageWriter().bytes());
    EffectImageWriter techniques;
    techniques.techniques = {{"b", -1, {{"p0"}, {"p1"}}}, {"a", -1, {{"p0"}}}};
    writeSeed(corpus, "techniques", "\x01" + techniques.bytes());
    // Two selection variables (values 1 and 3 in the "$Selection" defaults) and a program of two
    // pairs choosing the render state of a pass among eight.
    using meshfold::testing::u32s;
    EffectImageWriter selection;
    selection.types = {{"uint", 2, 1, 1, 1, 4, {}}};
    selection.uniformBuffers = {{0, "$Selection", -1, {{0, "a", {}, 0, 0}, {0, "b", {}, 0, 4}}, u32s({1, 3})}};
    selection.selectionVariables = {{0, 4, 0, u32s({0, 1})}, {4, 4, 1, u32s({0, 1, 2, 3})}};
    selection.selectionPrograms = u32s({24, 0xAABBCCDD, 0, 4, 0, 1, 1});
    selection.selectionTables = u32s({0, 1, 2, 3, 4, 5, 6, 7});
    for (int i = 0; i < 8; ++i)
        selection.renderStates.push_back(std::string(32, static_cast<char>(0x11 * i)));
    selection.resourceLists.renderStates = {0x10000, 7};
    meshfold::testing::EffectPass pass{"p0"};
    pass.renderState = 0;
    selection.techniques = {{"t", -1, {pass}}};
    writeSeed(corpus, "selection_effect", "\x01" + selection.bytes());
    // Typed parameters (a strided array, a struct, one whose stride passes its buffer) and
    // annotations of every value type, bound and written through.
    writeSeed(corpus, "parameter_effect", "\x01" + meshfold::testing::parameterEffect().bytes());
    // Images whose faults showed only when a pass was drawn: the selection draw effect as it is and
    // changed into what the reader now refuses, or into passes whose stages resolve to nothing and
    // a selection variable fed by a shared constant longer than itself.
    using meshfold::testing::KIND_SAMPLER;
    using meshfold::testing::KIND_UNIFORM_BUFFER;
    using meshfold::testing::ShaderBlobWriter;
    const auto blob = [](std::vector<meshfold::testing::ShaderBlobBinding> bindings) {
        ShaderBlobWriter writer;
        writer.bindings = std::move(bindings);
        return writer.bytes();
    };
    const std::pair<const char*, std::function<void(EffectImageWriter&)>> drawFaults[] = {
        {"draw_effect", [](EffectImageWriter&) {}},
        {"draw_sampler_binding_without_sampler",
         [&](EffectImageWriter& w) {
             w.shaders[1] = blob({{KIND_SAMPLER, -1, 0}});
         }},
        {"draw_selection_bound_as_uniform_buffer",
         [&](EffectImageWriter& w) {
             w.shaders[0] = blob({{KIND_UNIFORM_BUFFER, 0, 0}});
         }},
        {"draw_32_uniform_buffer_bindings",
         [&](EffectImageWriter& w) {
             std::vector<meshfold::testing::ShaderBlobBinding> bindings;
             for (uint32_t slot = 0; slot < 32; ++slot)
                 bindings.push_back({KIND_UNIFORM_BUFFER, 1, slot});
             w.shaders[0] = blob(bindings);
         }},
        {"draw_two_selection_buffers",
         [](EffectImageWriter& w) {
             w.uniformBuffers.push_back({0, "$Selection", -1, {{0, "sel2", {}, 1, 0}}, std::string(16, '\0')});
         }},
        {"draw_technique_without_passes", [](EffectImageWriter& w) { w.techniques[2].passes.clear(); }},
        {"draw_selection_tables_at_minus_2", [](EffectImageWriter& w) { w.headerOverrides[76] = 0xFFFFFFFE; }},
        {"draw_domain_without_hull", [](EffectImageWriter& w) { w.techniques[3].passes[0].hullShader = -1; }},
        {"draw_pass_without_vertex_shader", [](EffectImageWriter& w) { w.techniques[1].passes[0].vertexShader = -1; }},
        {"draw_compute_shader_by_program", [](EffectImageWriter& w) { w.techniques[2].passes[0].computeShader = 5; }},
        {"draw_selection_fed_past_its_buffer",
         [](EffectImageWriter& w) {
             w.uniformBuffers[0].variables = {{0, "sel", "ViewProjection", 1, 12}};
             w.selectionVariables[0].offset = 12;
         }},
    };
    for (const auto& [name, change] : drawFaults) {
        EffectImageWriter w = meshfold::testing::selectionDrawEffect();
        change(w);
        writeSeed(corpus, name, "\x01" + w.bytes());
    }
}

// Image files for the image-library wrapper: PNG and TGA from the fixture writers, and the same
// picture saved by the library as BMP, run-length TGA and JPEG (which the library refuses to
// load, a seed of its refusal). Forms other programs write: PNG colour keys on RGB and grey,
// 16-bit PNG samples, a grey TGA a byte short of its pixels and a run-length BMP (refused),
// palettes shorter than their pixels' indexes, BMPs stored top row first, a right-to-left TGA.
void imageFileSeeds(const fs::path& corpus) {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 5 * 4; ++i) {
        rgb.insert(rgb.end(), {std::uint8_t(i * 12), std::uint8_t(255 - i * 9), std::uint8_t(i * 5)});
        rgba.insert(rgba.end(),
                    {std::uint8_t(i * 12), std::uint8_t(255 - i * 9), std::uint8_t(i * 5), std::uint8_t(i * 13)});
    }
    using meshfold::testing::TgaRows;
    writeSeed(corpus, "rgb.png", meshfold::testing::pngFile(5, 4, 3, rgb));
    writeSeed(corpus, "rgba.png", meshfold::testing::pngFile(5, 4, 4, rgba));
    writeSeed(corpus, "rgb_bottom_up.tga", meshfold::testing::tgaFile(5, 4, 3, rgb, TgaRows::BottomUp));
    writeSeed(corpus, "rgba_top_down.tga", meshfold::testing::tgaFile(5, 4, 4, rgba, TgaRows::TopDown));
    ZQ::ResILInterface resil;
    const std::string png = meshfold::testing::pngFile(5, 4, 4, rgba);
    ZQ::ResILImagePtr image = resil.createImage();
    if (!image || !image->loadImage(png.data(), png.size()))
        throw std::runtime_error("image seeds: the PNG does not load");
    const auto save = [&](const char* name, std::uint32_t type) {
        const SmartPointer<BinaryBlock> block = image->saveImageToBinaryBlock(type);
        if (!block)
            throw std::runtime_error(std::string("image seeds: cannot save ") + name);
        writeSeed(corpus, name, std::string(block->data(), static_cast<std::size_t>(block->len())));
    };
    save("rgba.bmp", ZQ::ResILFileType::BMP);
    save("rgba_rle.tga", ZQ::ResILFileType::TGA);
    save("rgba.jpg", ZQ::ResILFileType::JPEG);
    image->setFormat(ari::ResourceFormat::R8G8B8);
    save("rgb.bmp", ZQ::ResILFileType::BMP);

    const std::vector<std::uint16_t> rgbSamples(rgb.begin(), rgb.end());
    writeSeed(corpus, "rgb_colour_key.png",
              meshfold::testing::pngFileOfSamples(5, 4, 3, 8, rgbSamples, {rgb[3], rgb[4], rgb[5]}));
    std::vector<std::uint16_t> grey;
    std::vector<std::uint16_t> wide;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        if (i % 3 == 0)
            grey.push_back(rgb[i]);
        wide.push_back(static_cast<std::uint16_t>(rgb[i] * 257 + (i % 2 == 0 ? 0x7F : 0x80)));
    }
    writeSeed(corpus, "grey_colour_key.png", meshfold::testing::pngFileOfSamples(5, 4, 1, 8, grey, {grey[2]}));
    writeSeed(corpus, "rgb16.png", meshfold::testing::pngFileOfSamples(5, 4, 3, 16, wide));
    // 300 x 2 grey pixels, rows longer than the decoder's buffer, the last byte missing.
    std::string greyTga =
        meshfold::testing::tgaFile(300, 2, 3, std::vector<std::uint8_t>(300 * 2 * 3, 0x40), TgaRows::TopDown);
    greyTga = greyTga.substr(0, 18) + std::string(300 * 2 - 1, '\x40');
    greyTga[2] = 3;  // grey
    greyTga[16] = 8; // 8 bits a pixel
    writeSeed(corpus, "grey_short.tga", greyTga);
    const SmartPointer<BinaryBlock> bmp = image->saveImageToBinaryBlock(ZQ::ResILFileType::BMP);
    if (!bmp)
        throw std::runtime_error("image seeds: cannot save rgb_rle8.bmp");
    std::string rle(bmp->data(), static_cast<std::size_t>(bmp->len()));
    rle[30] = 1; // compression: run-length, 8 bits
    writeSeed(corpus, "rgb_rle8.bmp", rle);

    // Palette files whose pixels point past the palette they store, BMPs stored top row first,
    // and a TGA stored right to left.
    std::vector<std::uint8_t> indexes;
    std::vector<std::uint32_t> wideIndexes;
    for (int i = 0; i < 5 * 4; ++i) {
        indexes.push_back(static_cast<std::uint8_t>(i * 13));
        wideIndexes.push_back(static_cast<std::uint32_t>(i * 13));
    }
    const std::vector<std::uint8_t> palette(rgb.begin(), rgb.begin() + 3 * 6);
    writeSeed(corpus, "palette_short.png", meshfold::testing::pngFileOfIndexes(5, 4, 8, palette, indexes, {9, 200}));
    using meshfold::testing::BmpRows;
    writeSeed(corpus, "palette_short_top_down.bmp",
              meshfold::testing::bmpFile(5, 4, 8, wideIndexes, BmpRows::TopDown, palette));
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 5 * 4; ++i)
        words.push_back(static_cast<std::uint32_t>(i * 3271));
    writeSeed(corpus, "rgb565_top_down.bmp", meshfold::testing::bmpFile(5, 4, 16, words, BmpRows::TopDown));
    std::string mirrored = meshfold::testing::tgaFile(5, 4, 3, rgb, TgaRows::BottomUp);
    mirrored[17] = static_cast<char>(mirrored[17] | 0x10); // rows stored right to left
    writeSeed(corpus, "rgb_right_to_left.tga", mirrored);
}

// DDS files of every kind the reader loads, from the fixture writer: 2D with mips, arrays, a
// 24-bit cube, a volume, BC4 levels, a main file with high-quality side files, and a BC7Prep side
// file in the platform stand-in's form.
void ddsSeeds(const fs::path& corpus) {
    using meshfold::testing::DdsKind;
    namespace DdsFormats = meshfold::testing::DdsFormats;
    const auto seed = [&](const char* name, const meshfold::testing::DdsTexture& texture) {
        writeSeed(corpus, name, meshfold::testing::ddsFile(texture).bytes());
    };
    seed("bc1_mips.dds", {DdsKind::Texture2D, DdsFormats::BC1, 32, 16, 1, 6});
    seed("argb_mips.dds", {DdsKind::Texture2D, DdsFormats::A8R8G8B8, 16, 16, 1, 5});
    seed("array.dds", {DdsKind::Texture2D, DdsFormats::DX10_BC1, 16, 8, 1, 5, 3});
    seed("rgb_cube.dds", {DdsKind::Cube, DdsFormats::R8G8B8, 4, 4, 1, 3});
    seed("volume.dds", {DdsKind::Volume, DdsFormats::R32F, 4, 4, 4, 3});
    seed("bc4.dds", {DdsKind::Texture2D, DdsFormats::BC4, 16, 16, 1, 5});
    seed("hq_main.dds", {DdsKind::Texture2D, DdsFormats::L8, 8, 8, 1, 4, 1, 2});
    // Another program's tag in the reserved words that hold the engine's count, signature and flag.
    meshfold::testing::DdsFile tagged = meshfold::testing::ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 16, 16, 1, 5});
    tagged.header[meshfold::testing::kDdsHqMipsCount] = meshfold::testing::ddsFourCC("IMAG");
    tagged.header[meshfold::testing::kDdsHqSignature] = meshfold::testing::ddsFourCC("EMAG");
    tagged.header[meshfold::testing::kDdsBC7Prep] = meshfold::testing::ddsFourCC("ICK\0");
    writeSeed(corpus, "other_program_tag.dds", tagged.bytes());
    meshfold::testing::DdsFile prepared = meshfold::testing::ddsFile({DdsKind::Texture2D, DdsFormats::DX10_BC7, 8, 8});
    const std::vector<std::uint8_t> encoded =
        platform::oodle_texture::encodeBC7Prep(prepared.payload.data(), prepared.payload.size() / 16);
    prepared.header[meshfold::testing::kDdsBC7Prep] = 1;
    prepared.payload.assign(encoded.begin(), encoded.end());
    writeSeed(corpus, "bc7prep.dd0", prepared.bytes());
}

// Compiled-shader containers as the device part of a shader blob: an input signature of the
// usual vertex inputs and an instance id, one behind other chunks and other bytes, one without
// elements and one without an input signature.
void shaderSignatureSeeds(const fs::path& corpus) {
    using meshfold::testing::ShaderContainerWriter;
    ShaderContainerWriter inputs;
    inputs.inputs = {{"POSITION", 0, 3, 0x7},     {"NORMAL", 0, 1, 0xF},   {"TEXCOORD", 0, 3, 0x3},
                     {"BLENDINDICES", 0, 3, 0xF}, {"TEXCOORD", 4, 3, 0xF}, {"SV_InstanceID", 0, 1, 0x1, 8}};
    writeSeed(corpus, "input_signature", inputs.bytes());
    ShaderContainerWriter behind = inputs;
    behind.chunksBefore = {{"RDEF", std::string(24, '\x5a')}, {"OSGN", std::string(8, '\0')}};
    writeSeed(corpus, "behind_other_chunks", "code" + behind.bytes());
    writeSeed(corpus, "no_elements", ShaderContainerWriter().bytes());
    ShaderContainerWriter none;
    none.withInputSignature = false;
    none.chunksBefore = {{"SHEX", "code"}};
    writeSeed(corpus, "no_input_signature", none.bytes());
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REPOSITORY_ROOT\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    try {
        binSectionSeeds(root / "client/source/lib/resmgr/fuzz/corpus/bin_section");
        prototypeDatabaseSeeds(root / "client/source/lib/resmgr/fuzz/corpus/prototype_database");
        codecSeeds(root / "client/source/lib/mesh_data_optimizer/fuzz/corpus/codec");
        geometrySeeds(root);
        prototypeImageSeeds(root / "client/source/lib/tavi/fuzz/corpus/prototype_images");
        packDecoderSeeds(root / "client/source/lib/resmgr/fuzz/corpus/pack_decoders");
        effectImageSeeds(root / "client/source/lib/xjfx/fuzz/corpus/effect_image");
        shaderSignatureSeeds(root / "client/source/lib/xjfx/fuzz/corpus/shader_signature");
        effectImageSeeds(root / "client/source/lib/tavi/fuzz/corpus/managed_effect");
        imageFileSeeds(root / "client/source/lib/texture_conversion/fuzz/corpus/image_file");
        ddsSeeds(root / "client/source/lib/tavi/fuzz/corpus/dds_file");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
